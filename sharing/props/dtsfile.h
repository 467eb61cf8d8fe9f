#pragma once

#include "sharing/props/basefile.h"

#include <cstdint>
#include <string>

// DTS coherent acoustics streams: sample rate and bit rate of the first frame header.
class TDTS : public TBasefile {
  public:
    // Raises EFOpenError when the file cannot be opened.
    bool ReadFromFile(const std::string& path) override;
    std::string GetFileType() override { return "audio"; }
    std::int32_t GetFileSize() override { return static_cast<std::int32_t>(fileSize_); }
    // kbit/s; the table's last three entries mark an open (0), variable (65535) or lossless (1)
    // rate.
    std::int32_t GetBitRate() override { return bitRate_; }
    std::int64_t GetDuration() override;
    std::int32_t GetSampleRate() override { return sampleRate_; }

  private:
    std::int64_t fileSize_ = 0;
    std::int32_t sampleRate_ = 0;
    std::int32_t bitRate_ = 0;
};

// The frame header's tables: the 4-bit SFREQ field in Hz and the 5-bit RATE field in kbit/s
// (0 for values the table leaves free). Program streams use them for their DTS sub-streams.
std::int32_t DTSSampleRate(std::uint32_t sfreq);
std::int32_t DTSBitRate(std::uint32_t rate);
// The two fields taken from bytes 8 and 9 of a frame (counted from the sync word).
inline std::uint32_t DTSFrequencyField(std::uint8_t byte8) {
    return (byte8 >> 2) & 0xF;
}
inline std::uint32_t DTSRateField(std::uint8_t byte8, std::uint8_t byte9) {
    return (byte8 & 3u) << 3 | byte9 >> 5;
}
