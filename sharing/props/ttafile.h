/*
 * Declares a reader whose ReadFromFile fills the fields that the getters then report, so it has to
 * run first; until then numbers are 0.
 */
#pragma once

#include "sharing/props/basefile.h"
#include "sharing/props/tagset.h"

#include <cstdint>
#include <string>

// True Audio (".tta") files: the "TTA1" header; texts from the APE, ID3v2 and ID3v1 tags.
class TTTA : public TBasefile {
  public:
    // Four bytes of mark, three 16-bit and three 32-bit values: 4 + 6 + 12 = 22.
    static constexpr std::size_t kHeaderSize = 22;

    // Raises EFOpenError when the file cannot be opened.
    bool ReadFromFile(const std::string& path) override;
    std::string GetFileType() override { return "audio"; }
    std::int32_t GetFileSize() override { return static_cast<std::int32_t>(fileSize_); }
    // bit/s.
    std::int32_t GetBitRate() override;
    std::int64_t GetDuration() override;
    std::int32_t GetSampleRate() override { return static_cast<std::int32_t>(sampleRate_); }
    std::string GetTitle() override { return tags_.Title(); }
    std::string GetArtist() override { return tags_.Artist(); }
    std::string GetAlbum() override { return tags_.Album(); }
    std::int32_t GetYear() override { return tags_.Year(); }

    std::int32_t Channels() const { return channels_; }
    std::int32_t BitsPerSample() const { return bits_; }
    std::uint32_t Samples() const { return samples_; }

  private:
    // Supplies the texts and also the offset at which the header starts.
    TTagSet tags_;
    std::int64_t fileSize_ = 0;
    std::int32_t channels_ = 0;
    std::int32_t bits_ = 0;
    // Zero means no usable header was read, and duration and bit rate then report 0 instead of
    // dividing by it.
    std::uint32_t sampleRate_ = 0;
    std::uint32_t samples_ = 0;
};
