#pragma once

#include "sharing/props/basefile.h"
#include "sharing/props/tagset.h"

#include <cstdint>
#include <string>

// Monkey's Audio files, with the old header (versions before 3.98) or the descriptor and header
// of later versions; texts from the APE, ID3v2 and ID3v1 tags.
class TMonkey : public TBasefile {
  public:
    static constexpr std::size_t kDescriptorSize = 52;
    static constexpr std::size_t kHeaderSize = 24;

    bool ReadFromFile(const std::string& path) override;
    std::string GetFileType() override { return "audio"; }
    std::int32_t GetFileSize() override { return static_cast<std::int32_t>(fileSize_); }
    // bit/s; 0 for files shorter than one second.
    std::int32_t GetBitRate() override { return bitRate_; }
    std::int64_t GetDuration() override { return duration_; }
    std::int32_t GetSampleRate() override { return sampleRate_; }
    std::string GetTitle() override { return tags_.Title(); }
    std::string GetArtist() override { return tags_.Artist(); }
    std::string GetAlbum() override { return tags_.Album(); }
    std::int32_t GetYear() override { return tags_.Year(); }

    std::int32_t Version() const { return version_; }
    std::int64_t Samples() const { return samples_; }
    std::int32_t Channels() const { return channels_; }
    std::int32_t BitsPerSample() const { return bits_; }

  private:
    void ResetData();

    TTagSet tags_;
    std::int64_t fileSize_ = 0;
    std::int32_t version_ = 0;
    std::int32_t channels_ = 0;
    std::int32_t bits_ = 0;
    std::int32_t sampleRate_ = 0;
    std::int64_t samples_ = 0;
    std::int64_t duration_ = 0;
    std::int32_t bitRate_ = 0;
};
