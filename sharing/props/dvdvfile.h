#pragma once

#include "sharing/props/basefile.h"

#include <cstdint>
#include <string>

// ".ifo": a DVD video information file. A title set's file gives the picture size of its video and
// the sample rate of its first audio stream; the video manager's file only its type.
class TDVDvFile : public TBasefile {
  public:
    static constexpr std::size_t kHeadSize = 0x40000;
    // Where the title set's video attributes, audio stream count and audio attributes lie.
    static constexpr std::size_t kVideoAttributesAt = 512;
    static constexpr std::size_t kAudioCountAt = 514;
    static constexpr std::size_t kAudioAttributesAt = 516;

    bool ReadFromFile(const std::string& path) override;
    std::string GetFileType() override { return "video"; }
    std::int32_t GetFileSize() override { return static_cast<std::int32_t>(fileSize_); }
    std::int32_t GetWidth() override { return width_; }
    std::int32_t GetHeight() override { return height_; }
    std::int32_t GetSampleRate() override { return sampleRate_; }

  private:
    std::int64_t fileSize_ = 0;
    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
    std::int32_t sampleRate_ = 0;
};
