#pragma once

#include "sharing/props/audiotags.h"
#include "sharing/props/basefile.h"

#include <cstdint>
#include <string>
#include <string_view>

// The decoded fields of one MPEG audio frame header (four bytes).
struct TMPEGFrameHeader {
    int VersionId = 0;       // 0 MPEG-2.5, 1 reserved, 2 MPEG-2, 3 MPEG-1
    int LayerId = 0;         // 1 layer III, 2 layer II, 3 layer I
    int BitRateIndex = 0;    // 4 bits
    int SampleRateIndex = 0; // 2 bits
    bool Padding = false;
    int ChannelMode = 0; // 3: single channel
};

inline constexpr int kMPEGVersion25 = 0;
inline constexpr int kMPEGVersion2 = 2;
inline constexpr int kMPEGVersion1 = 3;
inline constexpr int kMPEGLayer3 = 1;
inline constexpr int kMPEGLayer2 = 2;
inline constexpr int kMPEGLayer1 = 3;

// Frame helpers, also used for the audio stream of MPEG program streams. The header is the four
// bytes at the start of the view (which must hold at least four).
bool IsFrameHeader(std::string_view bytes);
TMPEGFrameHeader DecodeFrameHeader(std::string_view bytes);
// kbit/s and Hz from the standard tables; 0 for reserved entries.
int FrameBitRate(const TMPEGFrameHeader& frame);
int FrameSampleRate(const TMPEGFrameHeader& frame);
int FrameCoefficient(const TMPEGFrameHeader& frame);
int FramePadding(const TMPEGFrameHeader& frame);
// The frame's length in bytes; 0 when its sample rate is reserved.
int FrameLength(const TMPEGFrameHeader& frame);
// Where a Xing or VBRI header starts, counted from the frame start.
int VBRHeaderOffset(const TMPEGFrameHeader& frame);

// MPEG-1, 2 and 2.5 audio of layers I to III: the first frame behind the ID3v2 tag, its VBR header
// when there is one, and the texts of the ID3v2 and ID3v1 tags.
class TMPEGaudio : public TBasefile {
  public:
    // The file is searched in blocks of this size; frame starts are tried in the first half.
    static constexpr std::size_t kBlockSize = 3458;
    static constexpr std::size_t kSearchPositions = 1730;

    struct TVBRData {
        bool Found = false;
        std::string Id; // "Xing" or "VBRI"
        std::uint32_t Frames = 0;
        std::uint32_t Bytes = 0;
    };
    struct TFrameData {
        bool Found = false;
        std::int64_t Position = 0; // file offset of the first frame
        int Size = 0;
        TMPEGFrameHeader Header;
    };

    TMPEGaudio() = default;

    bool ReadFromFile(const std::string& path) override;
    std::string GetFileType() override { return "audio"; }
    std::int32_t GetFileSize() override { return static_cast<std::int32_t>(fileSize_); }
    // kbit/s.
    std::int32_t GetBitRate() override;
    std::int64_t GetDuration() override;
    std::int32_t GetSampleRate() override;
    std::string GetTitle() override;
    std::string GetArtist() override;
    std::string GetAlbum() override;
    std::int32_t GetYear() override;

    const TVBRData& VBR() const { return vbr_; }
    const TFrameData& Frame() const { return frame_; }
    std::int64_t AudioStart() const { return audioStart_; }
    std::int64_t AudioEnd() const { return audioEnd_; }
    const TID3v1& ID3v1() const { return id3v1_; }
    const TID3v2& ID3v2() const { return id3v2_; }

  private:
    void ResetData();
    // Looks for a frame followed by a second one in a block read from the file.
    bool FindFrame(std::string_view block);
    void FindVBRHeader(std::string_view block, std::size_t offset);

    TID3v1 id3v1_;
    TID3v2 id3v2_;
    std::int64_t fileSize_ = 0;
    TVBRData vbr_;
    TFrameData frame_;
    std::int64_t audioStart_ = 0;
    std::int64_t audioEnd_ = 0;
};
