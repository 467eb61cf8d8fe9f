#pragma once

#include "sharing/props/basefile.h"

#include <cstdint>
#include <string>
#include <string_view>

// ".wav", ".avi", ".divx": the head of a RIFF file. WAVE files give their audio format; AVI files
// their main header, the first video stream's size and frame rate and the audio stream's format,
// and a duration from the frame count.
class TRiffFile : public TBasefile {
  public:
    // Only the head of the file is read.
    static constexpr std::size_t kHeadSize = 0x40000;
    // The file is refused when its head is shorter than this.
    static constexpr std::size_t kMinHead = 512;
    // Bit 17 of the AVI main header's flags: the content is protected.
    static constexpr std::uint32_t kAviFlagCopyrighted = 0x20000;

    bool ReadFromFile(const std::string& path) override;
    // "audio" for WAVE, "video" for AVI.
    std::string GetFileType() override { return isVideo_ ? "video" : "audio"; }
    std::int32_t GetFileSize() override { return static_cast<std::int32_t>(fileSize_); }
    // bit/s.
    std::int32_t GetBitRate() override { return bitRate_; }
    std::int64_t GetDuration() override { return duration_; }
    std::int32_t GetSampleRate() override { return sampleRate_; }
    std::int32_t GetWidth() override { return width_; }
    std::int32_t GetHeight() override { return height_; }
    bool GetIsProtected() override { return protected_; }

    std::int32_t Channels() const { return channels_; }
    std::int32_t FormatTag() const { return formatTag_; }
    std::uint32_t TotalFrames() const { return totalFrames_; }
    double FramesPerSecond() const { return framesPerSecond_; }

  private:
    void ResetData();
    // A wave format: tag, channels, sample rate and bit rate.
    void ReadWaveFormat(std::string_view head, std::size_t at, std::size_t end);
    void WalkHeaderList(std::string_view head, std::size_t from, std::size_t end);
    void WalkStreamList(std::string_view head, std::size_t from, std::size_t end);

    bool isVideo_ = false;
    std::int64_t fileSize_ = 0;
    std::int32_t formatTag_ = 0;
    std::int32_t channels_ = 0;
    std::int32_t sampleRate_ = 0;
    std::int32_t bitRate_ = 0;
    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
    std::uint32_t totalFrames_ = 0;
    double framesPerSecond_ = 0;
    std::int64_t duration_ = 0;
    bool protected_ = false;
};
