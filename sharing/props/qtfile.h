#pragma once

#include "sharing/props/basefile.h"

class TReaderFile;

#include <cstdint>
#include <string>
#include <string_view>

// ".qt", ".mov": a QuickTime movie whose movie header comes first (a "moov" or "free" atom, the
// header possibly compressed with zlib), or that starts with a file type atom ("ftyp", as every
// movie today's tools make), whose movie header is then found among the top-level atoms. The sample
// descriptions give the picture size or the sample rate, the media headers the duration, and the user data at
// the end of the file the title.
class TQTFile : public TBasefile {
  public:
    static constexpr std::size_t kHeadSize = 0x40000;
    static constexpr std::size_t kTailSize = 0x40000;
    static constexpr std::size_t kMinHead = 128;
    // A compressed movie header is inflated to at most this many bytes.
    static constexpr std::uint32_t kMaxInflated = 16 * 1024 * 1024;
    // Top-level atoms walked at most in search of the movie header.
    static constexpr int kMaxTopAtoms = 4096;

    bool ReadFromFile(const std::string& path) override;
    // "video" when any sample description was taken as video, else "audio".
    std::string GetFileType() override { return hasVideo_ ? "video" : "audio"; }
    std::int32_t GetFileSize() override { return static_cast<std::int32_t>(fileSize_); }
    std::int32_t GetWidth() override { return width_; }
    std::int32_t GetHeight() override { return height_; }
    std::int32_t GetSampleRate() override { return sampleRate_; }
    // The longest media, in milliseconds.
    std::int64_t GetDuration() override { return duration_; }
    std::string GetTitle() override { return title_; }

  private:
    void ResetData();
    void ScanMovieHeader(std::string_view movie);
    // The start of the "moov" atom (at most kHeadSize bytes of it); false when there is none.
    bool FindMovieAtom(const TReaderFile& file, std::string& movie) const;
    void ScanUserData(std::string_view tail);

    std::int64_t fileSize_ = 0;
    bool hasVideo_ = false;
    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
    std::int32_t sampleRate_ = 0;
    std::int64_t duration_ = 0;
    std::string title_;
};
