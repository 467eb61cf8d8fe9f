#pragma once

// The pieces this library's zlib writers (huffmanzlib, fixedzlib) and its reader of file blocks
// (literalinflate) share: the stream's two-byte header, deflate's alphabets, its bits, and its
// adler32 trailer (RFC 1950). Any thread; no state but the
// writer's own.

#include "common/crypto/codesvector.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zlibstream {

// Header (deflate, 32 KiB window, no dictionary) and trailer around the deflate data.
inline constexpr std::size_t kHeaderSize = 2;
inline constexpr std::size_t kTrailerSize = 4;

// Deflate's alphabets (RFC 1951), as the writers and the reader of blocks use them.
inline constexpr int kEndOfBlock = 256;
inline constexpr int kLiteralCodes = 257; // the 256 bytes and the end of the block
inline constexpr int kCodeLengthCodes = 19;
inline constexpr int kMaxCodeLength = 15;
inline constexpr int kMaxCodeLengthCodeLength = 7;
// Matches (RFC 1951, 3.2.5): length symbols 257 to 285 and distance symbols 0 to 29, each a base
// and a number of extra bits after its code.
inline constexpr int kFirstLengthSymbol = 257;
inline constexpr int kLengthSymbols = 29;
inline constexpr int kDistanceSymbols = 30;
inline constexpr int kShortestMatch = 3;
inline constexpr int kLongestMatch = 258;
inline constexpr std::array<std::uint16_t, kLengthSymbols> kLengthBase = {
    3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
    31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
inline constexpr std::array<std::uint8_t, kLengthSymbols> kLengthExtra = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
inline constexpr std::array<std::uint16_t, kDistanceSymbols> kDistanceBase = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
inline constexpr std::array<std::uint8_t, kDistanceSymbols> kDistanceExtra = {
    0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// The order in which the code lengths of the code-length alphabet are sent (RFC 1951, 3.2.7).
inline constexpr std::array<std::uint8_t, kCodeLengthCodes> kCodeLengthOrder = {
    16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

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

    // The codes of n bytes, one after the other: codes[b] holds byte b's code in its low 16 bits
    // and its length (at most longest, at most 15) from bit 16. While at least 8 bytes of room are
    // left, several codes go into the held bits between two stores of 8 bytes (of which only the
    // whole bytes written count); the last few go through Put. Where the processor has them, the
    // vector registers take groups of 64 or 32 bytes first (unless vector is false: the same bits).
    void PutCodes(const unsigned char* in, std::size_t n, const std::uint32_t* codes, std::uint32_t longest,
                  bool vector = true) {
        if (failed_)
            return;
        std::uint64_t bits = buffer_;
        std::uint32_t count = count_;
        std::size_t i = 0;
        if (vector)
            i = codes_vector::PutCodes(in, n, codes, out_, end_, bits, count);
        const auto put = [&](unsigned char b) {
            const std::uint32_t c = codes[b];
            bits |= static_cast<std::uint64_t>(c & 0xFFFF) << count;
            count += c >> 16;
        };
        // After a store fewer than 8 bits are held: four codes of up to 14 bits fit beside them,
        // three of 15.
        if (longest <= 14) {
            for (; i + 4 <= n && end_ - out_ >= 8; i += 4) {
                Store(bits, count);
                put(in[i]);
                put(in[i + 1]);
                put(in[i + 2]);
                put(in[i + 3]);
            }
        } else {
            for (; i + 3 <= n && end_ - out_ >= 8; i += 3) {
                Store(bits, count);
                put(in[i]);
                put(in[i + 1]);
                put(in[i + 2]);
            }
        }
        if (end_ - out_ >= 8)
            Store(bits, count);
        // What is held goes back through Put, which keeps fewer than 32 bits.
        buffer_ = 0;
        count_ = 0;
        while (count > 0) {
            const std::uint32_t take = std::min<std::uint32_t>(count, 16);
            Put(bits & ((1u << take) - 1), take);
            bits >>= take;
            count -= take;
        }
        for (; i < n; ++i)
            Put(codes[in[i]] & 0xFFFF, codes[in[i]] >> 16);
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
    // Writes the held bits' 8 bytes as they stand and keeps only those of them not yet whole.
    void Store(std::uint64_t& bits, std::uint32_t& count) {
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(out_, &bits, 8);
        } else {
            for (int k = 0; k < 8; ++k)
                out_[k] = static_cast<unsigned char>(bits >> (8 * k));
        }
        const std::uint32_t whole = count / 8;
        out_ += whole;
        bits = whole == 8 ? 0 : bits >> (8 * whole);
        count -= 8 * whole;
    }

    unsigned char* out_;
    unsigned char* const end_;
    std::uint64_t buffer_ = 0;
    std::uint32_t count_ = 0;
    bool failed_ = false;
};

} // namespace zlibstream
