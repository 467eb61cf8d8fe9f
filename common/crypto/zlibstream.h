#pragma once

// The pieces both of this library's zlib writers (huffmanzlib, fixedzlib) share: the stream's
// two-byte header, its bits, and its adler32 trailer (RFC 1950). Any thread; no state but the
// writer's own.

#include <libdeflate.h>

#include <cstddef>
#include <cstdint>

namespace zlibstream {

// Header (deflate, 32 KiB window, no dictionary) and trailer around the deflate data.
inline constexpr std::size_t kHeaderSize = 2;
inline constexpr std::size_t kTrailerSize = 4;

// CMF then FLG, whose check bits make the pair a multiple of 31.
inline void WriteHeader(unsigned char* out) {
    out[0] = 0x78;
    out[1] = 0x01;
}

// The adler32 of the text, most significant byte first, at out.
inline void WriteTrailer(unsigned char* out, const char* text, std::size_t size) {
    const std::uint32_t adler = libdeflate_adler32(1, text, size);
    out[0] = static_cast<unsigned char>(adler >> 24);
    out[1] = static_cast<unsigned char>(adler >> 16);
    out[2] = static_cast<unsigned char>(adler >> 8);
    out[3] = static_cast<unsigned char>(adler);
}

// Bits into bytes, least significant first, a 32-bit word at a time; a word that would reach
// past the end is not written and the writer stays failed.
class TBits {
  public:
    TBits(unsigned char* out, unsigned char* end) : out_(out), end_(end) {}

    // count + what is held stays below 64: at most 31 bits at once.
    void Put(std::uint64_t value, std::uint32_t count) {
        buffer_ |= value << count_;
        count_ += count;
        if (count_ < 32)
            return;
        if (end_ - out_ < 4) {
            failed_ = true;
            count_ = 0; // the rest goes nowhere
            buffer_ = 0;
            return;
        }
        const auto word = static_cast<std::uint32_t>(buffer_);
        out_[0] = static_cast<unsigned char>(word);
        out_[1] = static_cast<unsigned char>(word >> 8);
        out_[2] = static_cast<unsigned char>(word >> 16);
        out_[3] = static_cast<unsigned char>(word >> 24);
        out_ += 4;
        buffer_ >>= 32;
        count_ -= 32;
    }

    bool Failed() const { return failed_; }

    // Pads to a whole byte; where the next byte goes, or nullptr when the stream did not fit.
    unsigned char* Finish() {
        if (failed_ || static_cast<std::uint32_t>(end_ - out_) < (count_ + 7) / 8)
            return nullptr;
        for (; count_ > 0; count_ = count_ > 8 ? count_ - 8 : 0) {
            *out_++ = static_cast<unsigned char>(buffer_);
            buffer_ >>= 8;
        }
        return out_;
    }

  private:
    unsigned char* out_;
    unsigned char* const end_;
    std::uint64_t buffer_ = 0;
    std::uint32_t count_ = 0;
    bool failed_ = false;
};

} // namespace zlibstream
