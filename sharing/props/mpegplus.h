/*
 * Describes a Musepack file through the common property interface, joining values of the stream
 * header with texts from its tags. ReadFromFile has to run before the getters, which otherwise
 * return their zero defaults.
 */
#pragma once

#include "sharing/props/basefile.h"
#include "sharing/props/tagset.h"

#include <cstdint>
#include <string>

// Musepack streams of stream versions 4 to 7.1; texts from the APE, ID3v2 and ID3v1 tags.
class TMPEGplus : public TBasefile {
  public:
    // Fewer bytes than this after the ID3v2 tag make ReadFromFile fail.
    static constexpr std::size_t kHeaderSize = 32;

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

    // 4, 5, 6, 7 or 71 (for 7.1); 0 when the stream is not recognised.
    int StreamVersion() const { return version_; }
    std::uint32_t Frames() const { return frames_; }

  private:
    void ResetData();

    TTagSet tags_;
    std::int64_t fileSize_ = 0;
    int version_ = 0;
    std::int32_t sampleRate_ = 0;
    std::uint32_t frames_ = 0;
    // kbit/s, set for versions 4 and 5; 0 makes GetBitRate work out an average from the file size.
    std::int32_t headerBitRate_ = 0;
};
