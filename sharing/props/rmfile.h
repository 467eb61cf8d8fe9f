#pragma once

#include "sharing/props/basefile.h"

#include <cstdint>
#include <string>
#include <string_view>

// ".rm", ".rv", ".rmvb", ".ra": a RealMedia file's properties, media and content headers.
class TRMFile : public TBasefile {
  public:
    static constexpr std::size_t kHeadSize = 0x40000;
    static constexpr std::size_t kMinHead = 128;

    bool ReadFromFile(const std::string& path) override;
    // "video" when a video stream exists, else "audio".
    std::string GetFileType() override { return hasVideo_ ? "video" : "audio"; }
    std::int32_t GetFileSize() override { return static_cast<std::int32_t>(fileSize_); }
    // The audio stream's average, bit/s.
    std::int32_t GetBitRate() override { return bitRate_; }
    std::int64_t GetDuration() override { return duration_; }
    std::string GetTitle() override { return title_; }
    std::string GetAuthor() override { return author_; }

  private:
    void ResetData();

    std::int64_t fileSize_ = 0;
    bool hasVideo_ = false;
    std::int32_t bitRate_ = 0;
    std::int64_t duration_ = 0;
    std::string title_;
    std::string author_;
};
