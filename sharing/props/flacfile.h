#pragma once

#include "sharing/props/audiotags.h"
#include "sharing/props/basefile.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// FLAC files: STREAMINFO and the comment block of the metadata, behind an optional ID3v2 tag
// whose texts stand in for missing comment fields.
class TFLACfile : public TBasefile {
  public:
    // The marker and the first metadata block (STREAMINFO) with its header.
    static constexpr std::size_t kHeadSize = 42;
    // Metadata blocks looked at before the walk gives up, and comments kept from one block.
    static constexpr int kMaxBlocks = 1024;
    static constexpr std::uint32_t kMaxComments = 4096;

    // Raises EFOpenError when the file cannot be opened.
    bool ReadFromFile(const std::string& path) override;
    std::string GetFileType() override { return "audio"; }
    std::int32_t GetFileSize() override { return static_cast<std::int32_t>(fileSize_); }
    // kbit/s.
    std::int32_t GetBitRate() override { return bitRate_; }
    std::int64_t GetDuration() override { return duration_; }
    std::int32_t GetSampleRate() override { return sampleRate_; }
    std::string GetTitle() override;
    std::string GetArtist() override;
    std::string GetAlbum() override;
    std::int32_t GetYear() override;

    // A known comment field by its upper-case name (first occurrence); empty when absent.
    std::string Field(const std::string& name) const;
    // Fields of other names and repeated known ones, in file order.
    const std::vector<std::pair<std::string, std::string>>& Extra() const { return extra_; }
    std::int32_t Channels() const { return channels_; }
    std::int32_t BitsPerSample() const { return bitsPerSample_; }
    std::int64_t AudioStart() const { return audioStart_; }

  private:
    void ResetData();
    void ReadComments(const std::string& block);

    TID3v2 id3v2_;
    std::int64_t fileSize_ = 0;
    std::int32_t sampleRate_ = 0;
    std::int32_t channels_ = 0;
    std::int32_t bitsPerSample_ = 0;
    std::uint32_t samples_ = 0;
    std::int64_t audioStart_ = 0;
    std::int64_t duration_ = 0;
    std::int32_t bitRate_ = 0;
    std::vector<std::pair<std::string, std::string>> fields_;
    std::vector<std::pair<std::string, std::string>> extra_;
};

// UTF-8 bytes up to the first malformed sequence.
std::string ValidUtf8Prefix(const std::string& bytes);
