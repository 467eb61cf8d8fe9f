/*
 * Reads the fixed header that follows any ID3v2 tag and derives duration and average bit rate from
 * its sample count and rate.
 */
#include "sharing/props/ttafile.h"

#include "sharing/props/readerio.h"

#include <cmath>

bool TTTA::ReadFromFile(const std::string& path) {
    tags_.Reset();
    fileSize_ = 0;
    channels_ = 0;
    bits_ = 0;
    sampleRate_ = 0;
    samples_ = 0;
    // The tags must be read before the header, because the ID3v2 size gives its offset.
    tags_.Read(path);
    TReaderFile file(path);
    fileSize_ = file.Size();
    // "TTA1", audio format, channels, bits per sample (16-bit each), sample rate, samples and the
    // header check word (32-bit each), little-endian.
    const std::string h = file.ReadAt(tags_.ID3v2Size(), kHeaderSize);
    if (h.size() < 4 || h.compare(0, 4, "TTA1") != 0)
        return false;
    // A cut-off header with the right mark is still accepted; its numbers stay 0.
    if (h.size() == kHeaderSize) {
        channels_ = static_cast<std::int32_t>(LE16(h, 6));
        bits_ = static_cast<std::int32_t>(LE16(h, 8));
        sampleRate_ = LE32(h, 10);
        samples_ = LE32(h, 14);
    }
    return true;
}

std::int64_t TTTA::GetDuration() {
    if (sampleRate_ == 0)
        return 0;
    // 441000 samples at 44100 per second give 10000 ms.
    return RoundHalfEven(static_cast<double>(samples_) / sampleRate_ * 1000);
}

std::int32_t TTTA::GetBitRate() {
    if (sampleRate_ == 0 || samples_ == 0)
        return 0;
    // 1,000,000 bytes over 10 seconds give 800000 bit/s, tags included.
    const double seconds = static_cast<double>(samples_) / sampleRate_;
    return RoundHalfEven(static_cast<double>(fileSize_) * 8 / seconds / 1000 * 1000);
}
