#pragma once

#include "sharing/props/basefile.h"

#include <cstdint>
#include <string>

// AC-3 (ATSC A/52) streams: sample rate and bit rate of the first sync frame.
class TAC3File : public TBasefile {
  public:
    // Raises EFOpenError when the file cannot be opened.
    bool ReadFromFile(const std::string& path) override;
    std::string GetFileType() override { return "audio"; }
    // kbit/s.
    std::int32_t GetBitRate() override { return bitRate_; }
    std::int64_t GetDuration() override;
    std::int32_t GetSampleRate() override { return sampleRate_; }

    std::int64_t FileSize() const { return fileSize_; }

  private:
    std::int64_t fileSize_ = 0;
    std::int32_t sampleRate_ = 0;
    std::int32_t bitRate_ = 0;
};

// The tables of the rate byte (the fifth byte of a sync frame): its top two bits give the sample
// rate in Hz, its frame-size code the bit rate in kbit/s; 0 for reserved values. Program streams
// use them for their AC-3 sub-streams.
std::int32_t AC3SampleRate(std::uint8_t rateByte);
std::int32_t AC3BitRate(std::uint8_t rateByte);
