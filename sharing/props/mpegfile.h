#pragma once

#include "sharing/props/basefile.h"

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

// The first MPEG video sequence header (00 00 01 B3) of a buffer.
struct TSequenceHeader {
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    // bit/s; 0 for a variable rate (all 18 bits of the field set).
    std::int32_t BitRate = 0;
    double FramesPerSecond = 0;
};
// True when a header was found and describes a picture of at least 10 x 10.
bool ParseSequenceHeader(std::string_view buffer, TSequenceHeader& header);
// Frames per second of the 4-bit frame-rate code; 0 for codes without a rate.
double FrameRateOfCode(int code);

// ".mpgv", ".mpv", ".m1v", ".m2v": an MPEG video elementary stream.
class TMPegVFile : public TBasefile {
  public:
    static constexpr std::size_t kHeadSize = 0x40000;

    bool ReadFromFile(const std::string& path) override;
    std::string GetFileType() override { return "video"; }
    std::int32_t GetFileSize() override { return static_cast<std::int32_t>(fileSize_); }
    std::int32_t GetWidth() override { return header_.Width; }
    std::int32_t GetHeight() override { return header_.Height; }
    // bit/s.
    std::int32_t GetBitRate() override { return header_.BitRate; }

  private:
    std::int64_t fileSize_ = 0;
    TSequenceHeader header_;
};

// ".mpeg", ".mpg", ".vob" and the like: an MPEG-1 or MPEG-2 program stream. The first packet of
// each stream in the head describes it; the group-of-pictures time codes of the head and the tail
// give the duration.
class TMPegFile : public TBasefile {
  public:
    static constexpr std::size_t kHeadSize = 0x40000;
    static constexpr std::size_t kTailSize = 0x40000;
    // Scans stop this far before the end of a buffer.
    static constexpr std::size_t kMargin = 128;
    // An MPEG-1 packet's payload is taken as this long.
    static constexpr std::size_t kMpeg1Payload = 1000;
    // Payload bytes examined in all before the packet scan gives up.
    static constexpr std::size_t kScanBudget = 8 * 1024 * 1024;

    enum TSystemVersion { kUnknown = 0, kMpeg1 = 1, kMpeg2 = 2 };

    bool ReadFromFile(const std::string& path) override;
    // "video" when a video stream's sequence header was read, else "audio".
    std::string GetFileType() override { return hasVideo_ ? "video" : "audio"; }
    std::int32_t GetFileSize() override { return static_cast<std::int32_t>(fileSize_); }
    std::int32_t GetWidth() override { return width_; }
    std::int32_t GetHeight() override { return height_; }
    std::int32_t GetSampleRate() override { return sampleRate_; }
    // The audio stream's, bit/s.
    std::int32_t GetBitRate() override { return bitRate_; }
    std::int64_t GetDuration() override { return duration_; }

    TSystemVersion Version() const { return version_; }
    double FramesPerSecond() const { return framesPerSecond_; }

  private:
    void ResetData();
    // Reads one packet's payload for its stream; true when the stream was described.
    bool ReadPacket(int streamId, int subStream, std::string_view payload);
    // A group-of-pictures time code at p, in milliseconds.
    std::int64_t TimeCodeAt(std::string_view buffer, std::size_t p) const;

    std::int64_t fileSize_ = 0;
    TSystemVersion version_ = kUnknown;
    bool hasVideo_ = false;
    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
    double framesPerSecond_ = 0;
    std::int32_t sampleRate_ = 0;
    std::int32_t bitRate_ = 0;
    std::int64_t duration_ = 0;
    // Streams already described (the start code, with the sub-stream for private stream 1).
    std::set<int> done_;
};
