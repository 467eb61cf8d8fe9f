#pragma once

#include "sharing/props/basefile.h"
#include "sharing/props/tagset.h"

#include <cstdint>
#include <string>

// OptimFROG files: the "OFR " header's sample count and rate; texts from the APE, ID3v2 and ID3v1
// tags.
class TOptimFrog : public TBasefile {
  public:
    static constexpr std::size_t kHeaderSize = 23;

    // Raises EFOpenError when the file cannot be opened.
    bool ReadFromFile(const std::string& path) override;
    std::string GetFileType() override { return "audio"; }
    std::int32_t GetFileSize() override { return static_cast<std::int32_t>(fileSize_); }
    // kbit/s.
    std::int32_t GetBitRate() override;
    std::int64_t GetDuration() override;
    std::int32_t GetSampleRate() override { return sampleRate_; }
    std::string GetTitle() override { return tags_.Title(); }
    std::string GetArtist() override { return tags_.Artist(); }
    std::string GetAlbum() override { return tags_.Album(); }
    std::int32_t GetYear() override { return tags_.Year(); }

    std::int64_t Samples() const { return samples_; }

  private:
    TTagSet tags_;
    std::int64_t fileSize_ = 0;
    std::int32_t sampleRate_ = 0;
    std::int64_t samples_ = 0;
};
