/*
 * Finds the Musepack header behind a leading ID3v2 tag and takes the version, sample rate and
 * frame count from it. ReadFromFile stores these, and GetBitRate and GetDuration calculate from
 * them on demand. An unrecognised version still returns true, but leaves StreamVersion at 0 and
 * the ID3v1 and APE tags unread.
 */
#include "sharing/props/mpegplus.h"

#include "sharing/props/readerio.h"

namespace {

// The first header word of stream versions 7 and 7.1: "MP+" and the version byte.
constexpr std::uint32_t kVersion7 = 0x072B504D;
constexpr std::uint32_t kVersion71 = 0x172B504D;

int StreamVersionOf(const std::string& header) {
    const std::uint32_t word = LE32(header, 0);
    if (word == kVersion7)
        return 7;
    if (word == kVersion71)
        return 71;
    // Halving drops the lowest bit, so 6 and 7 both mean version 4, and 22 and 23 version 6.
    switch ((Byte(header, 1) & 0x1F) / 2) {
    case 3:
        return 4;
    case 7:
        return 5;
    case 11:
        return 6;
    default:
        return 0;
    }
}

} // namespace

void TMPEGplus::ResetData() {
    tags_.Reset();
    fileSize_ = 0;
    version_ = 0;
    sampleRate_ = 0;
    frames_ = 0;
    headerBitRate_ = 0;
}

bool TMPEGplus::ReadFromFile(const std::string& path) {
    ResetData();
    try {
        std::int64_t start = 0;
        if (tags_.id3v2.ReadFromFile(path))
            start = tags_.ID3v2Size();
        TReaderFile file(path);
        const std::string header = file.ReadAt(start, kHeaderSize);
        if (header.size() < kHeaderSize)
            return false;
        fileSize_ = file.Size();
        const int version = StreamVersionOf(header);
        if (fileSize_ == 0 || version == 0)
            return true;
        version_ = version;
        static const std::int32_t rates[4] = {44100, 48000, 37800, 32000};
        sampleRate_ = rates[Byte(header, 10) & 3];
        const std::uint32_t first = LE32(header, 0);
        const std::uint32_t second = LE32(header, 4);
        // Version 4 keeps its frame count in the upper 16 bits of the word.
        frames_ = version_ == 4 ? second >> 16 : second;
        if (version_ == 4 || version_ == 5)
            headerBitRate_ = static_cast<std::int32_t>(first >> 23);
        tags_.id3v1.ReadFromFile(path);
        tags_.apeTag.ReadFromFile(path);
        return true;
    } catch (const Exception&) {
        return false;
    }
}

std::int32_t TMPEGplus::GetBitRate() {
    if (headerBitRate_ != 0)
        return headerBitRate_;
    if (frames_ == 0)
        return 0;
    std::int64_t audioSize =
        fileSize_ - tags_.ID3v2Size() - (tags_.apeTag.Exists() ? tags_.apeTag.Size() : 0);
    if (tags_.id3v1.Exists())
        audioSize -= TID3v1::kTagSize;
    // Bits times kHz over samples gives kbit/s: 512000 bytes, 1225 frames at 44100 Hz yield 128.
    return RoundHalfEven(static_cast<double>(audioSize) * 8 * (sampleRate_ / 1000.0) / frames_ / 1152);
}

std::int64_t TMPEGplus::GetDuration() {
    if (sampleRate_ <= 0)
        return 0;
    // A frame holds 1152 samples, so 1225 frames at 44100 Hz last 32000 ms.
    return static_cast<std::int64_t>(frames_) * 1152000 / sampleRate_;
}
