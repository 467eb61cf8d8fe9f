#pragma once

#include "sharing/props/basefile.h"
#include "sharing/props/tagset.h"

#include <cstdint>
#include <string>

// AAC streams of either header kind: ADIF (one header at the start) or ADTS (a header per frame),
// behind an optional ID3v2 tag; texts from the APE, ID3v2 and ID3v1 tags.
class TAACfile : public TBasefile {
  public:
    enum class THeader { None, ADIF, ADTS };

    bool ReadFromFile(const std::string& path) override;
    std::string GetFileType() override { return "audio"; }
    std::int32_t GetFileSize() override { return static_cast<std::int32_t>(fileSize_); }
    // bit/s.
    std::int32_t GetBitRate() override { return bitRate_; }
    std::int64_t GetDuration() override;
    std::int32_t GetSampleRate() override { return sampleRate_; }
    std::string GetTitle() override { return tags_.Title(); }
    std::string GetArtist() override { return tags_.Artist(); }
    std::string GetAlbum() override { return tags_.Album(); }
    std::int32_t GetYear() override { return tags_.Year(); }

    THeader Header() const { return header_; }
    bool VariableBitRate() const { return variable_; }
    std::int64_t Frames() const { return frames_; }

  private:
    void ResetData();

    TTagSet tags_;
    std::int64_t fileSize_ = 0;
    THeader header_ = THeader::None;
    bool variable_ = false;
    std::int64_t frames_ = 0;
    std::int32_t sampleRate_ = 0;
    std::int32_t bitRate_ = 0;
};

// The sampling frequency of a 4-bit index (ISO/IEC 14496-3); 0 for the reserved indexes.
std::int32_t AACSampleRate(std::uint32_t index);
