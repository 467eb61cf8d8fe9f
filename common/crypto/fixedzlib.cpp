#include "common/crypto/fixedzlib.h"

#include "common/crypto/zlibstream.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace {

// Deflate's limits (RFC 1951, 3.2.5): a match copies 3 to 258 bytes from at most 32 KiB back.
constexpr std::size_t kMinMatch = 3;
constexpr std::size_t kMaxMatch = 258;
constexpr std::uint32_t kWindow = 32768;
// The hash table has 2^bits entries, bits from the text's size within these bounds: a table the
// size of the text costs little to clear, and 4096 entries hold the tags of a few kilobytes.
constexpr int kMinHashBits = 8;
constexpr int kMaxHashBits = 12;
// Header, the smallest block (its 3 header bits and the 7 of the end code) and adler32.
constexpr std::size_t kSmallestStream = zlibstream::kHeaderSize + 2 + zlibstream::kTrailerSize;

// A code of up to 32 bits, in the order it goes into the stream.
struct TBits {
    std::uint32_t value;
    std::uint32_t count;
};

// Deflate sends a Huffman code from its most significant bit into a stream that is filled from
// the least significant bit of each byte: codes are stored reversed.
constexpr std::uint32_t Reversed(std::uint32_t code, std::uint32_t bits) {
    std::uint32_t r = 0;
    for (std::uint32_t b = 0; b < bits; ++b)
        r |= ((code >> b) & 1u) << (bits - 1 - b);
    return r;
}

// The fixed literal/length code of symbol (RFC 1951, 3.2.6).
constexpr TBits FixedCode(std::uint32_t symbol) {
    if (symbol < 144)
        return {Reversed(0x30 + symbol, 8), 8};
    if (symbol < 256)
        return {Reversed(0x190 + symbol - 144, 9), 9};
    if (symbol < 280)
        return {Reversed(symbol - 256, 7), 7};
    return {Reversed(0xC0 + symbol - 280, 8), 8};
}

constexpr std::array<TBits, 256> MakeLiterals() {
    std::array<TBits, 256> t{};
    for (std::uint32_t b = 0; b < 256; ++b)
        t[b] = FixedCode(b);
    return t;
}

// The code of each match length with its extra bits behind it (RFC 1951, 3.2.5). Codes are filled
// in order, so 258 ends with code 285 (no extra bits), never as 284 with all its extra bits set.
constexpr std::array<TBits, kMaxMatch + 1> MakeLengths() {
    constexpr std::array<std::uint32_t, 29> base = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                    15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                    67, 83, 99, 115, 131, 163, 195, 227, 258};
    constexpr std::array<std::uint32_t, 29> extra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                     2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    std::array<TBits, kMaxMatch + 1> t{};
    for (std::uint32_t code = 0; code < 29; ++code) {
        const TBits c = FixedCode(257 + code);
        for (std::uint32_t e = 0; e < (1u << extra[code]) && base[code] + e <= kMaxMatch; ++e)
            t[base[code] + e] = {c.value | (e << c.count), c.count + extra[code]};
    }
    return t;
}

constexpr std::array<TBits, 256> kLiterals = MakeLiterals();
constexpr std::array<TBits, kMaxMatch + 1> kLengths = MakeLengths();
constexpr TBits kEndOfBlock = FixedCode(256);

// The fixed distance code (5 bits) of distance 1..32768 with its extra bits behind it.
TBits DistanceCode(std::uint32_t distance) {
    const std::uint32_t v = distance - 1;
    if (v < 4)
        return {Reversed(v, 5), 5};
    const auto top = static_cast<std::uint32_t>(std::bit_width(v) - 1); // 2..14
    const std::uint32_t extra = top - 1;
    const std::uint32_t code = 2 * top + ((v >> extra) & 1u);
    return {Reversed(code, 5) | ((v & ((1u << extra) - 1)) << 5), 5 + extra};
}

std::uint32_t Load32(const unsigned char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

std::uint64_t Load64(const unsigned char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The first three bytes of a loaded word, whichever way the machine orders them.
constexpr std::uint32_t kFirstThree = std::endian::native == std::endian::little ? 0x00FFFFFFu : 0xFFFFFF00u;

// Bytes a and b (up to limit) have in common, read 8 at a time while 8 remain.
std::size_t CommonLength(const unsigned char* a, const unsigned char* b, std::size_t limit) {
    std::size_t n = 0;
    while (n + 8 <= limit) {
        const std::uint64_t diff = Load64(a + n) ^ Load64(b + n);
        if (diff != 0) {
            const int bits =
                std::endian::native == std::endian::little ? std::countr_zero(diff) : std::countl_zero(diff);
            return n + static_cast<std::size_t>(bits / 8);
        }
        n += 8;
    }
    while (n < limit && a[n] == b[n])
        ++n;
    return n;
}

} // namespace

std::size_t FixedZlibCompress(const char* text, std::size_t size, char* out, std::size_t outSize) {
    if (outSize < kSmallestStream)
        return 0;
    const auto* in = reinterpret_cast<const unsigned char*>(text);
    auto* o = reinterpret_cast<unsigned char*>(out);
    zlibstream::WriteHeader(o);
    // adler32 goes after the block: the block ends where the trailer's room begins.
    zlibstream::TBits w(o + zlibstream::kHeaderSize, o + outSize - zlibstream::kTrailerSize);
    w.Put(0b011, 3); // the last block; fixed Huffman codes

    const int hashBits = std::clamp(static_cast<int>(std::bit_width(size)), kMinHashBits, kMaxHashBits);
    // Positions of the last three bytes seen with each hash. An entry never written reads as
    // position 0: a candidate like any other, as every candidate's bytes are compared before use.
    std::array<std::uint32_t, std::size_t{1} << kMaxHashBits> table;
    std::fill_n(table.begin(), std::size_t{1} << hashBits, 0u);
    const auto hashOf = [hashBits](std::uint32_t three) { return (three * 0x9E3779B1u) >> (32 - hashBits); };

    // Positions with four bytes to load; a match may still start at the last three, but finding
    // it is not worth a second path.
    const std::size_t hashed = size >= 4 ? size - 3 : 0;
    std::size_t pos = 0;
    while (pos < hashed && !w.Failed()) {
        const std::uint32_t three = Load32(in + pos) & kFirstThree;
        std::uint32_t& slot = table[hashOf(three)];
        const std::uint32_t candidate = slot;
        slot = static_cast<std::uint32_t>(pos);
        const std::size_t distance = pos - candidate;
        if (distance - 1 >= kWindow || (Load32(in + candidate) & kFirstThree) != three) {
            const TBits lit = kLiterals[in[pos]];
            w.Put(lit.value, lit.count);
            ++pos;
            continue;
        }
        const std::size_t length = kMinMatch + CommonLength(in + candidate + kMinMatch, in + pos + kMinMatch,
                                                            std::min(kMaxMatch, size - pos) - kMinMatch);
        const TBits len = kLengths[length];
        const TBits dist = DistanceCode(static_cast<std::uint32_t>(distance));
        w.Put(len.value | (static_cast<std::uint64_t>(dist.value) << len.count), len.count + dist.count);
        // The positions inside the match go into the table too: a text of tags finds its next
        // repeat among them.
        const std::size_t matchEnd = pos + length;
        for (std::size_t p = pos + 1, last = std::min(matchEnd, hashed); p < last; ++p)
            table[hashOf(Load32(in + p) & kFirstThree)] = static_cast<std::uint32_t>(p);
        pos = matchEnd;
    }
    for (; pos < size && !w.Failed(); ++pos) {
        const TBits lit = kLiterals[in[pos]];
        w.Put(lit.value, lit.count);
    }
    w.Put(kEndOfBlock.value, kEndOfBlock.count);
    unsigned char* end = w.Finish();
    if (end == nullptr)
        return 0;
    zlibstream::WriteTrailer(end, text, size);
    return static_cast<std::size_t>(end + zlibstream::kTrailerSize - o);
}
