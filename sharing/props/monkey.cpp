/*
 * Reads the tags of a Monkey's Audio file, then its technical header, and derives sample count,
 * duration and bit rate. The tags come first because the size of the ID3v2 tag tells where the
 * "MAC " signature starts. The version behind the signature selects one of two header layouts,
 * which fill the same fields. ReadFromFile starts with a reset, so a failed read keeps nothing of
 * an earlier file, though it may leave fields of the current one filled.
 */
#include "sharing/props/monkey.h"

#include "sharing/props/readerio.h"

#include <algorithm>

namespace {

constexpr std::size_t kOldHeaderSize = 26;
constexpr std::int32_t kDescriptorVersion = 3980;
constexpr std::uint32_t kFlag8Bit = 0x01;
constexpr std::uint32_t kFlag24Bit = 0x08;
constexpr std::uint32_t kCompressionExtraHigh = 4000;
// More samples than any file holds; keeps the duration within 64 bits.
constexpr std::int64_t kMaxSamples = std::int64_t{1} << 50;

// The 32-bit or 16-bit number at an offset of a header that may have been read short: what lies
// beyond it reads as zero.
std::uint32_t LE32Or0(const std::string& b, std::size_t at) {
    return Fits(b, at, 4) ? LE32(b, at) : 0;
}
std::uint32_t LE16Or0(const std::string& b, std::size_t at) {
    return Fits(b, at, 2) ? LE16(b, at) : 0;
}

} // namespace

void TMonkey::ResetData() {
    tags_.Reset();
    fileSize_ = 0;
    version_ = 0;
    channels_ = 0;
    bits_ = 0;
    sampleRate_ = 0;
    samples_ = 0;
    duration_ = 0;
    bitRate_ = 0;
}

bool TMonkey::ReadFromFile(const std::string& path) {
    ResetData();
    try {
        tags_.Read(path);
        // Bytes taken up by tags are no sound and are left out of the bit rate.
        const std::int64_t tagTotal = (tags_.id3v1.Exists() ? TID3v1::kTagSize : 0) + tags_.ID3v2Size() +
                                      (tags_.apeTag.Exists() ? tags_.apeTag.Size() : 0);
        TReaderFile file(path);
        fileSize_ = file.Size();
        const std::int64_t start = tags_.ID3v2Size();
        const std::string id = file.ReadAt(start, 6);
        if (id.size() < 6 || id.compare(0, 4, "MAC ") != 0)
            return false;
        version_ = static_cast<std::int32_t>(LE16(id, 4));
        std::uint32_t frames = 0, blocksPerFrame = 0, finalBlocks = 0;
        if (version_ < kDescriptorVersion) {
            const std::string h = file.ReadAt(start + 6, kOldHeaderSize);
            if (h.size() < kOldHeaderSize)
                return false;
            const std::uint32_t level = LE16(h, 0);
            const std::uint32_t flags = LE16(h, 2);
            channels_ = static_cast<std::int32_t>(LE16(h, 4));
            sampleRate_ = static_cast<std::int32_t>(LE32(h, 6));
            frames = LE32(h, 18);
            finalBlocks = LE32(h, 22);
            bits_ = (flags & kFlag8Bit) ? 8 : (flags & kFlag24Bit) ? 24 : 16;
            if (version_ >= 3950)
                blocksPerFrame = 73728 * 4;
            else if (version_ >= 3900 || (version_ >= 3800 && level == kCompressionExtraHigh))
                blocksPerFrame = 73728;
            else
                blocksPerFrame = 9216;
        } else {
            const std::string d = file.ReadAt(start + 6, kDescriptorSize - 6);
            if (d.size() < kDescriptorSize - 6)
                return false;
            // Lengths counted from "MAC ": the descriptor's own at 8, the header's at 12.
            const std::uint32_t descriptorLength = LE32(d, 2);
            const std::uint32_t headerLength = std::min<std::uint32_t>(LE32(d, 6), kHeaderSize);
            std::int64_t at = start + static_cast<std::int64_t>(kDescriptorSize);
            // A descriptor of 60 bytes moves the header 8 bytes further; a length below 52 counts
            // as 52.
            if (descriptorLength > kDescriptorSize)
                at += descriptorLength - kDescriptorSize;
            const std::string h = file.ReadAt(at, headerLength);
            blocksPerFrame = LE32Or0(h, 4);
            finalBlocks = LE32Or0(h, 8);
            frames = LE32Or0(h, 12);
            bits_ = static_cast<std::int32_t>(LE16Or0(h, 16));
            channels_ = static_cast<std::int32_t>(LE16Or0(h, 18));
            sampleRate_ = static_cast<std::int32_t>(LE32Or0(h, 20));
        }
        // Header fields of 32 bits each: the products are taken wide enough not to overflow.
        if (frames != 0) {
            // Every frame but the last is full: 11 frames of 73728 blocks with 1000 in the last
            // give 10 * 73728 + 1000 = 738280. Zero frames are kept out because frames - 1 would
            // wrap.
            const unsigned __int128 samples =
                static_cast<unsigned __int128>(frames - 1) * blocksPerFrame + finalBlocks;
            samples_ = static_cast<std::int64_t>(std::min<unsigned __int128>(samples, kMaxSamples));
        }
        if (sampleRate_ > 0) {
            // In milliseconds: 738280 samples at 44100 Hz give 16741. The cap on samples_ keeps
            // the product within 64 bits.
            duration_ = samples_ * 1000 / sampleRate_;
            // The bit rate uses whole seconds, 16 for 16741 ms.
            if (const std::int64_t seconds = duration_ / 1000; seconds > 0)
                bitRate_ = static_cast<std::int32_t>(
                    std::min<std::int64_t>((fileSize_ - tagTotal) * 8 / seconds, INT32_MAX));
        }
        // Fields missing from a header that was cut short were read as zero and fail here.
        return bits_ > 0 && sampleRate_ > 0 && samples_ > 0 && channels_ > 0;
    } catch (const Exception&) {
        return false;
    }
}
