#include "sharing/props/aacfile.h"

#include "sharing/props/readerio.h"

#include <cmath>

namespace {

// The ADTS header without its check word; a frame cannot be shorter than that.
constexpr std::uint32_t kADTSHeaderSize = 7;
// Frames walked at most in a variable-rate stream: hours of audio at the highest rates, yet a file
// of nothing but tiny frames cannot keep the reader busy for long.
constexpr std::int64_t kMaxADTSFrames = 4000000;

// A field of up to 25 bits at a bit offset counted from the start of the file, big-endian. Bytes
// beyond the end of the file read as zero.
std::uint32_t ReadBits(const TReaderFile& file, std::int64_t bitOffset, int width) {
    std::string bytes = file.ReadAt(bitOffset / 8, 4);
    bytes.resize(4, '\0');
    const std::uint32_t word = BE32(bytes, 0);
    const int shift = static_cast<int>(bitOffset % 8);
    return (word << shift) >> (32 - width);
}

} // namespace

std::int32_t AACSampleRate(std::uint32_t index) {
    static const std::int32_t rates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                           16000, 12000, 11025, 8000,  0,     0,     0,     0};
    return rates[index & 0xF];
}

void TAACfile::ResetData() {
    tags_.Reset();
    fileSize_ = 0;
    header_ = THeader::None;
    variable_ = false;
    frames_ = 0;
    sampleRate_ = 0;
    bitRate_ = 0;
}

bool TAACfile::ReadFromFile(const std::string& path) {
    ResetData();
    try {
        if (!tags_.Read(path))
            return false;
        TReaderFile file(path);
        fileSize_ = file.Size();
        const std::int64_t start = tags_.ID3v2Size();
        const std::string head = file.ReadAt(start, 4);
        if (head == "ADIF")
            header_ = THeader::ADIF;
        else if (head.size() >= 2 && Byte(head, 0) == 0xFF && (Byte(head, 1) & 0xF0) == 0xF0)
            header_ = THeader::ADTS;
        if (header_ == THeader::ADIF) {
            std::int64_t p = start * 8;
            // An id-present flag is followed by a 72-bit copyright id.
            p += ReadBits(file, p + 32, 1) ? 107 : 35;
            variable_ = ReadBits(file, p, 1) == 1;
            bitRate_ = static_cast<std::int32_t>(ReadBits(file, p + 1, 23));
            p += variable_ ? 32 : 52;
            sampleRate_ = AACSampleRate(ReadBits(file, p + 2, 4));
        } else if (header_ == THeader::ADTS) {
            std::int64_t frameStart = start;
            std::int64_t total = 0;
            for (;;) {
                const std::int64_t p = frameStart * 8;
                // Only frames that are there count: a tag or garbage after the last frame does
                // not lower the rate.
                if (ReadBits(file, p, 12) != 0xFFF)
                    break;
                ++frames_;
                sampleRate_ = AACSampleRate(ReadBits(file, p + 18, 4));
                // The frame length follows the sampling index (4 bits), private bit, channel
                // configuration (3), originality, home and the two copyright bits: bit 30 in
                // MPEG-2 and MPEG-4 headers alike (the MPEG-4 header has no emphasis field).
                const std::int64_t lengthAt = p + 30;
                const std::uint32_t length = ReadBits(file, lengthAt, 13);
                variable_ = ReadBits(file, lengthAt + 13, 11) == 2047;
                total += length;
                // A frame shorter than its own header is corrupt: walking on by it would read
                // the rest of the file a few bytes at a time.
                if (!variable_ || length < kADTSHeaderSize)
                    break;
                frameStart += length;
                if (frameStart >= fileSize_ || frames_ >= kMaxADTSFrames)
                    break;
            }
            if (frames_ > 0) {
                const double perFrame = static_cast<double>(total) * 8 / 1024 / static_cast<double>(frames_);
                bitRate_ = RoundHalfEven(sampleRate_ * perFrame);
            }
        }
        return true;
    } catch (const Exception&) {
        return false;
    }
}

std::int64_t TAACfile::GetDuration() {
    if (bitRate_ <= 0)
        return 0;
    return (fileSize_ - tags_.ID3v2Size()) * 8000 / bitRate_;
}
