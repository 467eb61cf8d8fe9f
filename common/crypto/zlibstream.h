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
    // (nothing above its length) and its length (at most longest, at most 15) from bit 16. While
    // at least 8 bytes of room are left, four or eight codes at a time are joined into one word
    // (pairs first, then the pair of pairs), which goes beside the fewer than 8 held bits in one
    // append and one store of 8 bytes (of which only the whole bytes written count): only that
    // append waits for the one before it. The last few go through Put. Where the processor has
    // them, the vector registers take groups of 64 or 32 bytes first (unless vector is false: the
    // same bits).
    void PutCodes(const unsigned char* in, std::size_t n, const std::uint32_t* codes, std::uint32_t longest,
                  bool vector = true) {
        if (failed_)
            return;
        // Where the stream stands is kept in locals whose address is never taken: a store into the
        // stream (bytes, which may alias anything) would otherwise have the compiler write them
        // back and read them again at each.
        unsigned char* out = out_;
        const unsigned char* const end = end_;
        std::uint64_t bits = buffer_;
        std::uint32_t count = count_;
        std::size_t i = 0;
        if (vector) {
            unsigned char* vectorOut = out;
            std::uint64_t vectorBits = bits;
            std::uint32_t vectorCount = count;
            i = codes_vector::PutCodes(in, n, codes, vectorOut, end, vectorBits, vectorCount);
            out = vectorOut;
            bits = vectorBits;
            count = vectorCount;
        }
        if (end - out >= 8) {
            Store(out, bits); // fewer than 32 held: fewer than 8 after
            out += count / 8;
            bits >>= count & ~7u;
            count %= 8;
            if (longest <= 14)
                i = PutJoined<false>(in, i, n, codes, out, end, bits, count);
            else
                i = PutJoined<true>(in, i, n, codes, out, end, bits, count);
        }
        out_ = out;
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
    // The codes of in[i], in[i + 1], ... beside the fewer than 8 held bits (fewer than 8 are held
    // after), while 8 bytes of room are left; returns where it stopped. Four codes at a time are
    // joined into a word: four of up to 14 bits make at most 56, which fit beside the held bits in
    // 64; only codes of 15 bits (Long) can make more, up to 60. Two such words that fit beside the
    // held bits together (eight codes of a file block's text do) go as one.
    template <bool Long>
    static std::size_t PutJoined(const unsigned char* in, std::size_t i, std::size_t n,
                                 const std::uint32_t* codes, unsigned char*& stream, const unsigned char* end,
                                 std::uint64_t& held, std::uint32_t& heldCount) {
        unsigned char* out = stream;
        std::uint64_t bits = held;
        std::uint32_t count = heldCount;
        // The word of the four codes at p (pairs of at most 30 bits, then the pair of pairs) and
        // its length.
        const auto four = [codes](const unsigned char* p, std::uint32_t& length) {
            const std::uint32_t l0 = LengthOf(codes, p[0]);
            const std::uint32_t l2 = LengthOf(codes, p[2]);
            const std::uint32_t first = l0 + LengthOf(codes, p[1]);
            length = first + l2 + LengthOf(codes, p[3]);
            const std::uint64_t pair0 = CodeOf(codes, p[0]) | CodeOf(codes, p[1]) << l0;
            const std::uint64_t pair1 = CodeOf(codes, p[2]) | CodeOf(codes, p[3]) << l2;
            return pair0 | pair1 << first;
        };
        // Eight codes move out on by at most 16 bytes (two stores of at most 8), four by at most
        // 8: so many of them surely find 8 bytes of room for each store, which spares the loops a
        // test of the room at each.
        for (;;) {
            const auto room = static_cast<std::size_t>(end - out);
            const std::size_t eights = room < 16 ? 0 : std::min((n - i) / 8, (room - 16) / 16 + 1);
            if (eights == 0)
                break;
            const unsigned char* p = in + i;
            const unsigned char* const stop = p + 8 * eights;
            for (; p != stop; p += 8) {
                std::uint32_t length0;
                std::uint32_t length1;
                const std::uint64_t word0 = four(p, length0);
                const std::uint64_t word1 = four(p + 4, length1);
                if (count + length0 + length1 < 64) {
                    Append<false>(out, bits, count, word0 | word1 << length0, length0 + length1);
                } else {
                    Append<Long>(out, bits, count, word0, length0);
                    Append<Long>(out, bits, count, word1, length1);
                }
            }
            i += 8 * eights;
        }
        for (;;) {
            const auto room = static_cast<std::size_t>(end - out);
            const std::size_t fours = room < 8 ? 0 : std::min((n - i) / 4, (room - 8) / 8 + 1);
            if (fours == 0)
                break;
            for (const unsigned char* p = in + i; p != in + i + 4 * fours; p += 4) {
                std::uint32_t length;
                const std::uint64_t word = four(p, length);
                Append<Long>(out, bits, count, word, length);
            }
            i += 4 * fours;
        }
        stream = out;
        held = bits;
        heldCount = count;
        return i;
    }

    // A word of length bits beside the fewer than 8 held bits, in one store; fewer than 8 are held
    // after. The two make fewer than 64 bits, except where Past (a word of four codes of 15 bits,
    // up to 60): then, from 64 on, the 8 bytes stored are all whole and the word's bits past them
    // are held.
    template <bool Past>
    static void Append(unsigned char*& out, std::uint64_t& bits, std::uint32_t& count, std::uint64_t word,
                       std::uint32_t length) {
        const std::uint64_t joined = bits | word << count;
        Store(out, joined);
        const std::uint32_t total = count + length;
        if (Past && total >= 64) {
            // count is at least 4 here: the shift stays below 64.
            out += 8;
            bits = word >> (64 - count);
            count = total - 64;
        } else {
            out += total / 8;
            bits = joined >> (total & ~7u);
            count = total % 8;
        }
    }

    // Byte b's code (Length false) or its length (true), each read on its own from the half of
    // its entry that holds it: a load of 16 bits costs no arithmetic beside it, where taking the
    // entry apart would.
    template <bool Length> static std::uint32_t HalfOf(const std::uint32_t* codes, unsigned char b) {
        constexpr std::size_t at = (std::endian::native == std::endian::little) == Length ? 2 : 0;
        std::uint16_t half;
        std::memcpy(&half, reinterpret_cast<const unsigned char*>(codes) + at + 4 * std::size_t{b}, 2);
        return half;
    }
    static std::uint32_t CodeOf(const std::uint32_t* codes, unsigned char b) {
        return HalfOf<false>(codes, b);
    }
    static std::uint32_t LengthOf(const std::uint32_t* codes, unsigned char b) {
        return HalfOf<true>(codes, b);
    }

    // The 8 bytes of bits at out, least significant first.
    static void Store(unsigned char* out, std::uint64_t bits) {
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(out, &bits, 8);
        } else {
            for (int k = 0; k < 8; ++k)
                out[k] = static_cast<unsigned char>(bits >> (8 * k));
        }
    }

    unsigned char* out_;
    unsigned char* const end_;
    std::uint64_t buffer_ = 0;
    std::uint32_t count_ = 0;
    bool failed_ = false;
};

} // namespace zlibstream
