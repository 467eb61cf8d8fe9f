#pragma once

#include "sharing/props/basefile.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The vendor text and the comments ("NAME=value") of a Vorbis comment packet.
class TVorbisComment {
  public:
    // At most this many comments are kept, each cut to this length.
    static constexpr std::size_t kMaxComments = 1024;
    static constexpr std::size_t kMaxCommentLength = 65535;

    void Clear();
    // Reads the list from the packet (without its "\x03vorbis" signature); what lies inside the
    // packet is kept when the list runs past its end.
    void Parse(std::string_view packet);

    const std::string& Vendor() const { return vendor_; }
    const std::vector<std::string>& Comments() const { return comments_; }

  private:
    std::string vendor_;
    std::vector<std::string> comments_;
};

// ".spx": Speex (and Vorbis) in Ogg: the identification header's sample rate and channels, the
// comment packet, and the duration from the last page's granule position.
class TSpeex : public TBasefile {
  public:
    static constexpr std::size_t kPageHeader = 27;
    // The comment packet is read over at most this many pages and bytes.
    static constexpr int kMaxCommentPages = 64;
    static constexpr std::size_t kMaxCommentPacket = 1024 * 1024;
    // The end of the file is searched for the last page in windows of this size and step.
    static constexpr std::int64_t kWindow = 251;
    static constexpr std::int64_t kWindowStep = 241;
    static constexpr int kMaxWindows = 50;

    bool ReadFromFile(const std::string& path) override;
    std::string GetFileType() override { return "audio"; }
    std::int32_t GetFileSize() override { return static_cast<std::int32_t>(fileSize_); }
    std::int32_t GetSampleRate() override { return sampleRate_; }
    // kbit/s, from the file size and the duration.
    std::int32_t GetBitRate() override;
    std::int64_t GetDuration() override;

    std::int32_t Channels() const { return channels_; }
    std::int32_t Samples() const { return samples_; }
    const std::string& Version() const { return version_; }
    const TVorbisComment& Comment() const { return comment_; }

  private:
    void ResetData();
    std::int32_t LastGranule(const class TReaderFile& file) const;

    std::int64_t fileSize_ = 0;
    std::int32_t sampleRate_ = 0;
    std::int32_t channels_ = 0;
    std::int32_t nominalBitRate_ = 0; // kbit/s, Vorbis headers only
    std::int32_t samples_ = 0;
    std::string version_;
    TVorbisComment comment_;
};
