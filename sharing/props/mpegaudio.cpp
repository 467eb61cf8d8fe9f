/*
 * Finds the first MPEG audio frame of a file and derives bit rate, sample rate and duration from
 * its four header bytes. Free functions check and decode a header and compute a frame's length,
 * which the search needs to see whether a second header follows. ReadFromFile reads the ID3 tags,
 * then scans block by block and stores the frame, any VBR header and the audio bounds. The getters
 * work from that stored state, so they give zero or empty values until a frame has been found.
 */
#include "sharing/props/mpegaudio.h"

#include "sharing/props/readerio.h"

#include <algorithm>

namespace {

// kbit/s by version row (MPEG-1, MPEG-2 and 2.5), layer and index.
constexpr int kBitRates[2][3][16] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}}};

// Hz by version id and index.
constexpr int kSampleRates[4][4] = {
    {11025, 12000, 8000, 0}, {0, 0, 0, 0}, {22050, 24000, 16000, 0}, {44100, 48000, 32000, 0}};

} // namespace

// Tests the 11 sync bits and refuses the reserved version, layer, sample rate and emphasis codes.
// Bit rate indexes 0 and 15 are refused too, so an accepted header has a non-zero bit rate and
// sample rate; GetBitRate and GetDuration divide by values that rest on this.
bool IsFrameHeader(std::string_view b) {
    if (b.size() < 4)
        return false;
    const std::uint32_t b1 = Byte(b, 0), b2 = Byte(b, 1), b3 = Byte(b, 2), b4 = Byte(b, 3);
    return b1 == 0xFF && b2 >= 0xE0 && ((b2 >> 3) & 3) != 1 && ((b2 >> 1) & 3) != 0 && b3 < 0xF0 &&
           b3 > 0x0F && ((b3 >> 2) & 3) != 3 && (b4 & 3) != 2;
}

// Only unpacks bits and checks nothing. FF FB 90 00 gives version 3, layer 1, bit rate index 9 and
// sample rate index 0: MPEG-1 layer III, 128 kbit/s, 44100 Hz.
TMPEGFrameHeader DecodeFrameHeader(std::string_view b) {
    TMPEGFrameHeader h;
    const std::uint32_t b2 = Byte(b, 1), b3 = Byte(b, 2), b4 = Byte(b, 3);
    h.VersionId = static_cast<int>((b2 >> 3) & 3);
    h.LayerId = static_cast<int>((b2 >> 1) & 3);
    h.BitRateIndex = static_cast<int>(b3 >> 4);
    h.SampleRateIndex = static_cast<int>((b3 >> 2) & 3);
    h.Padding = ((b3 >> 1) & 1) != 0;
    h.ChannelMode = static_cast<int>(b4 >> 6);
    return h;
}

int FrameBitRate(const TMPEGFrameHeader& f) {
    if (f.VersionId == 1 || f.LayerId < 1 || f.LayerId > 3 || f.BitRateIndex < 0 || f.BitRateIndex > 15)
        return 0;
    const int row = f.VersionId == kMPEGVersion1 ? 0 : 1;
    return kBitRates[row][3 - f.LayerId][f.BitRateIndex];
}

int FrameSampleRate(const TMPEGFrameHeader& f) {
    if (f.VersionId < 0 || f.VersionId > 3 || f.SampleRateIndex < 0 || f.SampleRateIndex > 3)
        return 0;
    return kSampleRates[f.VersionId][f.SampleRateIndex];
}

int FrameCoefficient(const TMPEGFrameHeader& f) {
    if (f.VersionId == kMPEGVersion1)
        return f.LayerId == kMPEGLayer1 ? 48 : 144;
    if (f.LayerId == kMPEGLayer1)
        return 24;
    // Layer II keeps 1152 samples a frame, and 1152 / 8 is 144; layer III carries 576 here, hence
    // 72.
    return f.LayerId == kMPEGLayer2 ? 144 : 72;
}

int FramePadding(const TMPEGFrameHeader& f) {
    if (!f.Padding)
        return 0;
    return f.LayerId == kMPEGLayer1 ? 4 : 1;
}

int FrameLength(const TMPEGFrameHeader& f) {
    const int rate = FrameSampleRate(f);
    if (rate == 0)
        return 0;
    // For 128 kbit/s at 44100 Hz in MPEG-1 layer III, 144 * 128 * 1000 / 44100 truncates to 417
    // bytes, or 418 with padding.
    return static_cast<int>(static_cast<std::int64_t>(FrameCoefficient(f)) * FrameBitRate(f) * 1000 / rate) +
           FramePadding(f);
}

// The offset covers the four header bytes plus the layer III side information: 4 + 32 for MPEG-1
// stereo, 4 + 17 for mono.
int VBRHeaderOffset(const TMPEGFrameHeader& f) {
    const bool mono = f.ChannelMode == 3;
    if (f.VersionId == kMPEGVersion1)
        return mono ? 21 : 36;
    return mono ? 13 : 21;
}

void TMPEGaudio::ResetData() {
    id3v1_.ResetData();
    id3v2_.ResetData();
    fileSize_ = 0;
    vbr_ = TVBRData();
    frame_ = TFrameData();
    audioStart_ = 0;
    audioEnd_ = 0;
}

void TMPEGaudio::FindVBRHeader(std::string_view block, std::size_t offset) {
    // Cleared first, so a frame without a VBR header leaves Found false.
    vbr_ = TVBRData();
    if (!Fits(block, offset, 4))
        return;
    const std::string_view id = block.substr(offset, 4);
    // Fixed places: the Xing flags word is not consulted.
    if (id == "Xing" && Fits(block, offset, 16)) {
        vbr_.Found = true;
        vbr_.Id = "Xing";
        vbr_.Frames = BE32(block, offset + 8);
        vbr_.Bytes = BE32(block, offset + 12);
    } else if (id == "VBRI" && Fits(block, offset, 18)) {
        vbr_.Found = true;
        vbr_.Id = "VBRI";
        vbr_.Bytes = BE32(block, offset + 10);
        vbr_.Frames = BE32(block, offset + 14);
    }
}

bool TMPEGaudio::FindFrame(std::string_view block) {
    for (std::size_t pos = 0; pos < kSearchPositions && pos + 4 <= block.size(); ++pos) {
        if (!IsFrameHeader(block.substr(pos, 4)))
            continue;
        const TMPEGFrameHeader header = DecodeFrameHeader(block.substr(pos, 4));
        const auto length = static_cast<std::size_t>(FrameLength(header));
        // A second frame must follow where the first one ends, inside the block.
        if (length == 0 || pos + length > kBlockSize - 1 || !Fits(block, pos + length, 4) ||
            !IsFrameHeader(block.substr(pos + length, 4)))
            continue;
        frame_.Found = true;
        // Relative to the block here; ReadFromFile adds the block's file offset.
        frame_.Position = static_cast<std::int64_t>(pos);
        frame_.Size = static_cast<int>(length);
        frame_.Header = header;
        FindVBRHeader(block, pos + static_cast<std::size_t>(VBRHeaderOffset(header)));
        return true;
    }
    return false;
}

bool TMPEGaudio::ReadFromFile(const std::string& path) {
    ResetData();
    bool result = false;
    try {
        TReaderFile file(path);
        // Both tags are read before the search: the ID3v2 size sets where it starts, and the ID3v1
        // reader's total tag size is taken off the end of the audio.
        if (id3v2_.ReadFromFile(path) && id3v1_.ReadFromFile(path)) {
            fileSize_ = file.Size();
            std::int64_t offset = id3v2_.Size();
            for (;;) {
                const std::string block = file.ReadAt(offset, kBlockSize);
                if (FindFrame(block)) {
                    frame_.Position += offset;
                    audioStart_ = frame_.Position;
                    audioEnd_ = fileSize_ - id3v1_.TotalTagSize();
                    break;
                }
                // A short block is the last one, so the search ends without a frame.
                if (block.size() < kBlockSize)
                    break;
                offset += static_cast<std::int64_t>(kBlockSize);
            }
            result = true;
        }
    } catch (const Exception&) {
        result = false;
    }
    // Without a frame the file is not taken as audio of this kind: its tags are dropped as well.
    if (!frame_.Found)
        ResetData();
    // A file that was read but holds no frame still returns true; Frame().Found tells the two
    // cases apart.
    return result;
}

std::int32_t TMPEGaudio::GetSampleRate() {
    return frame_.Found ? FrameSampleRate(frame_.Header) : 0;
}

std::int32_t TMPEGaudio::GetBitRate() {
    if (!frame_.Found)
        return 0;
    if (vbr_.Found && vbr_.Frames > 0) {
        // FrameLength solved for the bit rate, using the mean frame size and the first frame's
        // padding. With 4180000 bytes in 10000 frames, padded, 417 * 44100 / 144 / 1000 is 127.7,
        // rounded to 128.
        const double perFrame = static_cast<double>(vbr_.Bytes) / vbr_.Frames - FramePadding(frame_.Header);
        return RoundHalfEven(perFrame * FrameSampleRate(frame_.Header) / FrameCoefficient(frame_.Header) /
                             1000);
    }
    return FrameBitRate(frame_.Header);
}

// The result is in milliseconds. With a VBR frame count, 10000 MPEG-1 layer III frames at 44100 Hz
// hold 1152 samples each and give 261224. A zero count falls back to the audio's byte length.
std::int64_t TMPEGaudio::GetDuration() {
    if (!frame_.Found)
        return 0;
    const std::int64_t rate = FrameSampleRate(frame_.Header);
    if (vbr_.Found && vbr_.Frames > 0)
        return static_cast<std::int64_t>(vbr_.Frames) * FrameCoefficient(frame_.Header) * 8 * 1000 / rate;
    // Tags that overlap the audio (a corrupt Lyrics3 size, a frame inside the ID3v1 tag) give no
    // negative length.
    const std::int64_t bytes = std::max<std::int64_t>(audioEnd_ - audioStart_, 0);
    // Bits divided by kbit/s are milliseconds: 4000000 bytes at 128 kbit/s give 250000.
    return bytes * 8 / FrameBitRate(frame_.Header);
}

// The fallback is made for each field separately, so the title may come from ID3v2 while the
// artist comes from ID3v1.
std::string TMPEGaudio::GetTitle() {
    if (id3v2_.Exists() && !id3v2_.Title().empty())
        return id3v2_.Title();
    return id3v1_.Exists() ? id3v1_.Title() : std::string();
}

std::string TMPEGaudio::GetArtist() {
    if (id3v2_.Exists() && !id3v2_.Artist().empty())
        return id3v2_.Artist();
    return id3v1_.Exists() ? id3v1_.Artist() : std::string();
}

std::string TMPEGaudio::GetAlbum() {
    if (id3v2_.Exists() && !id3v2_.Album().empty())
        return id3v2_.Album();
    return id3v1_.Exists() ? id3v1_.Album() : std::string();
}

std::int32_t TMPEGaudio::GetYear() {
    if (id3v2_.Exists()) {
        // An ID3v2 year that converts to 0 counts as absent, and the ID3v1 year is tried.
        if (const std::int32_t year = StrToIntDef(id3v2_.Year(), 0); year != 0)
            return year;
    }
    return id3v1_.Exists() ? StrToIntDef(id3v1_.Year(), 0) : 0;
}
