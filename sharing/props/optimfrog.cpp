#include "sharing/props/optimfrog.h"

#include "sharing/props/readerio.h"

bool TOptimFrog::ReadFromFile(const std::string& path) {
    tags_.Reset();
    fileSize_ = 0;
    sampleRate_ = 0;
    samples_ = 0;
    tags_.Read(path);
    TReaderFile file(path);
    fileSize_ = file.Size();
    const std::string h = file.ReadAt(tags_.ID3v2Size(), kHeaderSize);
    if (h.size() < kHeaderSize || h.compare(0, 4, "OFR ") != 0)
        return false;
    // The stored count covers every channel: the channel configuration (0 mono, 1 stereo) is the
    // shift that gives samples per channel. Each half is shifted on its own.
    const std::uint32_t shift = Byte(h, 15);
    const std::uint64_t low = shift < 32 ? LE32(h, 8) >> shift : 0;
    const std::uint64_t high = shift < 16 ? LE16(h, 12) >> shift : 0;
    samples_ = static_cast<std::int64_t>(high << 32 | low);
    sampleRate_ = static_cast<std::int32_t>(LE32(h, 16));
    return true;
}

std::int64_t TOptimFrog::GetDuration() {
    if (sampleRate_ <= 0)
        return 0;
    return samples_ * 1000 / sampleRate_;
}

std::int32_t TOptimFrog::GetBitRate() {
    if (sampleRate_ <= 0 || samples_ <= 0)
        return 0;
    const double milliseconds = static_cast<double>(samples_) / sampleRate_ * 1000;
    return RoundHalfEven(static_cast<double>(fileSize_) * 8 / milliseconds);
}
