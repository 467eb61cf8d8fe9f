#pragma once

#include "sharing/props/basefile.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// ".ogg", ".ogm": Ogg Vorbis files and Ogg media files with video, audio and text streams. The
// stream headers and comments come from the pages of the head; the duration from the granule
// position of the first stream's last page in the tail.
class TOggFile : public TBasefile {
  public:
    static constexpr std::size_t kHeadSize = 0x40000;
    static constexpr std::size_t kTailSize = 0x40000;
    static constexpr std::size_t kMinHead = 128;
    // Page walks stop this far before the end of a buffer.
    static constexpr std::size_t kMargin = 100;
    static constexpr std::size_t kMaxStreams = 10;
    // Longer comments are cut; the comment walk stops past this offset of the head.
    static constexpr std::uint32_t kMaxComment = 65535;
    static constexpr std::size_t kCommentLimit = 65536;

    enum TStreamKind { kVideo, kAudio, kText };
    struct TStream {
        std::uint8_t Serial = 0; // the serial number's low byte
        TStreamKind Kind = kAudio;
    };

    bool ReadFromFile(const std::string& path) override;
    // "video" when a video stream was seen, else "audio".
    std::string GetFileType() override { return hasVideo_ ? "video" : "audio"; }
    std::int32_t GetFileSize() override { return static_cast<std::int32_t>(fileSize_); }
    std::string GetTitle() override { return title_; }
    std::string GetArtist() override { return artist_; }
    std::string GetAuthor() override { return artist_; }
    std::string GetAlbum() override { return album_; }
    std::int32_t GetYear() override;
    // True when the file carries a copyright comment.
    bool GetIsProtected() override { return hasCopyright_; }
    std::int32_t GetWidth() override { return width_; }
    std::int32_t GetHeight() override { return height_; }
    std::int32_t GetSampleRate() override { return sampleRate_; }
    // bit/s.
    std::int32_t GetBitRate() override { return bitRate_; }
    std::int64_t GetDuration() override { return duration_; }

    const std::vector<TStream>& Streams() const { return streams_; }

  private:
    void ResetData();
    void ReadStreamHeader(std::string_view head, std::size_t page, std::size_t packet);
    // False when the comment header does not fit in the head.
    bool ReadComments(std::string_view head, std::size_t packet);
    void SetComment(const std::string& name, const std::string& value);

    std::int64_t fileSize_ = 0;
    bool hasVideo_ = false;
    std::vector<TStream> streams_;
    double framesPerSecond_ = 0;
    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
    std::int32_t sampleRate_ = 0;
    std::int32_t bitRate_ = 0;
    std::int64_t duration_ = 0;
    std::string title_, artist_, album_, year_, copyright_;
    bool hasCopyright_ = false;
};
