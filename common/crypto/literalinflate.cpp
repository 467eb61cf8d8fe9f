#include "common/crypto/literalinflate.h"

#include "common/crypto/literalsvector.h"
#include "common/crypto/zlibstream.h"

#include <libdeflate.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace {

// Deflate's alphabets (RFC 1951). Symbols of the literal/length code past the end of the block
// (257 to 285) begin matches, read with the distance code; the two symbols past 285 and the two
// distance symbols past 29, which only a foreign writer would declare, leave the stream to the
// full inflater.
using zlibstream::kCodeLengthCodes;
using zlibstream::kCodeLengthOrder;
using zlibstream::kDistanceBase;
using zlibstream::kDistanceExtra;
using zlibstream::kDistanceSymbols;
using zlibstream::kEndOfBlock;
using zlibstream::kFirstLengthSymbol;
using zlibstream::kHeaderSize;
using zlibstream::kLengthBase;
using zlibstream::kLengthExtra;
using zlibstream::kLengthSymbols;
using zlibstream::kLiteralCodes;
using zlibstream::kMaxCodeLength;
using zlibstream::kMaxCodeLengthCodeLength;
using zlibstream::kTrailerSize;
constexpr int kMostLitLenCodes = 286;
constexpr int kMostDistanceCodes = 30;
constexpr int kFixedLitLenCodes = 288;
constexpr int kFixedDistanceCodes = 32;

// The decode table is indexed by the next kTableBits bits of the stream. An entry holds
//   bits 0-4   the bits its codes take (bit 5 stays clear, so the entry shifts the bit buffer as
//              it is: the lookups depend on each other through that shift alone);
//   bits 6-7   how many literals (1 to 3), or 0 for a special entry;
//   bits 8-31  the literals, the first in the low byte; in a special entry, bits 8-16 hold the
//              symbol (the end of the block, or a match's length), or kLongCode where the code is
//              longer than the table's bits (then bits 0-4 are 0).
// 12 bits hold two 6-bit codes of base64 text, and the table (16 KiB) stays in the first-level
// cache; a wider one costs more to make for each block than it saves.
constexpr int kTableBits = 12;
constexpr std::uint32_t kTableSize = 1u << kTableBits;
constexpr std::uint32_t kTableMask = kTableSize - 1;
constexpr std::uint32_t kLongCode = 0x1FF;

constexpr std::uint32_t EntryBits(std::uint32_t e) {
    return e & 0x1F;
}
constexpr std::uint32_t EntryCount(std::uint32_t e) {
    return (e >> 6) & 3;
}
constexpr bool EntrySpecial(std::uint32_t e) {
    return (e & 0xC0) == 0;
}
constexpr std::uint32_t EntrySymbol(std::uint32_t e) {
    return (e >> 8) & 0x1FF;
}

// A literal/length code ready to decode.
struct TLitLenCode {
    std::array<std::uint32_t, kTableSize> table;
    // For the codes longer than the table: how many codes each length has, and the symbols in the
    // canonical order (by length, then by symbol).
    std::array<std::uint16_t, kMaxCodeLength + 1> counts;
    std::array<std::uint16_t, kFixedLitLenCodes> sorted;
    // The literals of 6-bit codes, read in runs through the vector registers (sixBitRuns) where
    // they fill most of the code space and the processor has them.
    literals_vector::TSixBitCodes six;
    bool sixBitRuns = false;
};

// A distance code, read a bit at a time (a match's distance follows a length of 3 to 258 bytes:
// rarely enough that a table would cost more to make than it saves): how many codes each length
// has, and the symbols in the canonical order.
struct TDistanceCode {
    std::array<std::uint16_t, kMaxCodeLength + 1> counts{};
    std::array<std::uint16_t, kFixedDistanceCodes> sorted{};
};

// Runs of 6-bit codes go through the vector registers where they take at least this part of the
// code space (of 64 six-bit indexes): base64 text's codes take 63.
constexpr int kSixBitRunsFrom = 56;

// True when the code lengths fill the code space exactly. The full inflater accepts two kinds of
// incomplete code besides (none at all, or a lone one-bit code) and treats them its own way; this
// reader leaves them to it.
bool Complete(const std::uint8_t* lengths, int n, int maxLength) {
    std::array<std::uint32_t, kMaxCodeLength + 1> counts{};
    for (int s = 0; s < n; ++s)
        ++counts[lengths[s]];
    std::uint32_t used = 0;
    for (int l = 1; l <= maxLength; ++l)
        used += counts[static_cast<std::size_t>(l)] << (maxLength - l);
    return used == (1u << maxLength);
}

std::uint32_t Reversed(std::uint32_t code, std::uint32_t length) {
    std::uint32_t r = 0;
    for (std::uint32_t b = 0; b < length; ++b)
        r |= ((code >> b) & 1) << (length - 1 - b);
    return r;
}

// Makes the decode table of a complete code of n symbols (lengths up to 15). True when runs of
// 6-bit codes go through the vector registers, or at least half of the entries that begin with a
// literal hold two or more, or matches take as much of the code space as literals (runs of one
// byte, a sparse file's block: each match one fill).
bool Build(const std::uint8_t* lengths, int n, TLitLenCode& code) {
    code.counts.fill(0);
    for (int s = 0; s < n; ++s)
        ++code.counts[lengths[s]];
    code.counts[0] = 0;
    std::array<std::uint32_t, kMaxCodeLength + 2> next{};
    std::array<std::uint32_t, kMaxCodeLength + 2> offsets{};
    for (int l = 1; l <= kMaxCodeLength; ++l) {
        next[static_cast<std::size_t>(l)] =
            (next[static_cast<std::size_t>(l - 1)] + code.counts[static_cast<std::size_t>(l - 1)]) << 1;
        offsets[static_cast<std::size_t>(l + 1)] =
            offsets[static_cast<std::size_t>(l)] + code.counts[static_cast<std::size_t>(l)];
    }
    // First a table of one symbol per entry: the symbol and its length (bits 9 and up), or
    // kLongCode where the bits begin a longer code.
    std::array<std::uint16_t, kTableSize> single;
    single.fill(kLongCode);
    std::memset(code.six.escapes, 0x80, sizeof code.six.escapes);
    std::memset(code.six.symbols, 0, sizeof code.six.symbols);
    int sixBitLiterals = 0;
    for (int s = 0; s < n; ++s) {
        const std::uint32_t l = lengths[s];
        if (l == 0)
            continue;
        code.sorted[offsets[l]++] = static_cast<std::uint16_t>(s);
        const std::uint32_t c = next[l]++;
        if (l == 6 && s < 256) {
            const std::uint32_t index = Reversed(c, 6);
            code.six.symbols[index] = static_cast<std::uint8_t>(s);
            code.six.escapes[index] = 0;
            ++sixBitLiterals;
        }
        if (l > kTableBits)
            continue;
        const auto entry = static_cast<std::uint16_t>(static_cast<std::uint32_t>(s) | (l << 9));
        for (std::uint32_t i = Reversed(c, l); i < kTableSize; i += 1u << l)
            single[i] = entry;
    }
    // Then as many literals as fit whole in each entry's bits: the rest of the index after a
    // code of length l is the start of the next code, with zeros above it, so the next symbol
    // counts only where its code fits in the bits that are left. Where runs of 6-bit codes go
    // through the vector registers, the table only reads the code that ends a run: one literal
    // an entry, made in a fraction of the time.
    code.sixBitRuns = sixBitLiterals >= kSixBitRunsFrom && literals_vector::Available();
    const std::uint32_t most = code.sixBitRuns ? 1 : 3;
    std::uint32_t literalFirst = 0, multiple = 0, matchFirst = 0;
    for (std::uint32_t i = 0; i < kTableSize; ++i) {
        const std::uint32_t first = single[i];
        const std::uint32_t symbol = first & 0x1FF;
        std::uint32_t used = first >> 9;
        if (symbol >= 256) {
            code.table[i] = (symbol << 8) | used;
            matchFirst += symbol > kEndOfBlock && symbol != kLongCode ? 1 : 0;
            continue;
        }
        std::uint32_t literals = symbol;
        std::uint32_t count = 1;
        while (count < most) {
            const std::uint32_t more = single[i >> used];
            const std::uint32_t length = more >> 9;
            if ((more & 0x1FF) >= 256 || used + length > kTableBits)
                break;
            literals |= (more & 0x1FF) << (8 * count);
            used += length;
            ++count;
        }
        code.table[i] = (literals << 8) | (count << 6) | used;
        ++literalFirst;
        multiple += count > 1 ? 1 : 0;
    }
    return code.sixBitRuns || 2 * multiple >= literalFirst || matchFirst >= literalFirst;
}

const TLitLenCode& FixedCode() {
    static const TLitLenCode fixed = [] {
        std::array<std::uint8_t, kFixedLitLenCodes> lengths{};
        for (int s = 0; s < kFixedLitLenCodes; ++s)
            lengths[static_cast<std::size_t>(s)] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
        TLitLenCode code;
        // One literal a lookup, but built once: the short messages in these codes read here.
        Build(lengths.data(), kFixedLitLenCodes, code);
        return code;
    }();
    return fixed;
}

// The distance code of a complete code of n symbols (lengths up to 15).
void BuildDistances(const std::uint8_t* lengths, int n, TDistanceCode& code) {
    code.counts.fill(0);
    for (int s = 0; s < n; ++s)
        ++code.counts[lengths[s]];
    code.counts[0] = 0;
    std::array<std::uint32_t, kMaxCodeLength + 2> offsets{};
    for (int l = 1; l <= kMaxCodeLength; ++l)
        offsets[static_cast<std::size_t>(l + 1)] =
            offsets[static_cast<std::size_t>(l)] + code.counts[static_cast<std::size_t>(l)];
    for (int s = 0; s < n; ++s)
        if (lengths[s] != 0)
            code.sorted[offsets[lengths[s]]++] = static_cast<std::uint16_t>(s);
}

// The fixed codes' distances: 5 bits each, 32 of them (the last two no distance).
const TDistanceCode& FixedDistances() {
    static const TDistanceCode fixed = [] {
        std::array<std::uint8_t, kFixedDistanceCodes> lengths;
        lengths.fill(5);
        TDistanceCode code;
        BuildDistances(lengths.data(), kFixedDistanceCodes, code);
        return code;
    }();
    return fixed;
}

std::uint64_t Load64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big)
        v = __builtin_bswap64(v);
    return v;
}

void Store32(std::uint8_t* p, std::uint32_t v) {
    if constexpr (std::endian::native == std::endian::big)
        v = __builtin_bswap32(v);
    std::memcpy(p, &v, sizeof v);
}

// The bits of the deflate data, least significant first. Past the data's end it reads zero bytes
// and counts them: a stream that ends having used any of them is truncated, and more than a
// buffer's worth of them means it already has.
struct TBits {
    const std::uint8_t* p;
    const std::uint8_t* end;
    std::uint64_t buffer = 0;
    std::uint32_t held = 0; // bits of buffer that are the stream's; the bits above are zero or
                            // the same bits the next bytes bring
    std::uint32_t pastEnd = 0;

    // At least 56 bits held after it, or false when the stream has run out.
    bool Refill() {
        if (held >= 56)
            return true;
        if (end - p >= 8) {
            buffer |= Load64(p) << held;
            p += (63 - held) >> 3;
            held |= 56;
            return true;
        }
        while (held < 56) {
            if (p != end)
                buffer |= static_cast<std::uint64_t>(*p++) << held;
            else if (++pastEnd > 8)
                return false;
            held += 8;
        }
        return true;
    }

    // n (at most 32) bits; the caller has refilled so that they are held.
    std::uint32_t Take(std::uint32_t n) {
        const auto v = static_cast<std::uint32_t>(buffer & ((std::uint64_t{1} << n) - 1));
        buffer >>= n;
        held -= n;
        return v;
    }

    bool Need(std::uint32_t n) { return held >= n || Refill(); }

    // The read position after the bits used so far, on a byte boundary; false when the bits used
    // reach past the data.
    bool Aligned(const std::uint8_t*& at) const {
        if (pastEnd > held / 8)
            return false;
        at = p - (held / 8 - pastEnd);
        return true;
    }
};

enum class TBlock { Done, NoRoom, NotHandled };

// A code read a bit at a time from at least 15 held bits, by its canonical counts and sorted
// symbols: its symbol, or -1.
template <std::size_t N>
int DecodeBitwise(TBits& bits, const std::array<std::uint16_t, kMaxCodeLength + 1>& counts,
                  const std::array<std::uint16_t, N>& sorted) {
    std::uint32_t c = 0, first = 0, index = 0;
    for (int length = 1; length <= kMaxCodeLength; ++length) {
        c |= bits.Take(1);
        const std::uint32_t count = counts[static_cast<std::size_t>(length)];
        if (c - first < count)
            return sorted[index + c - first];
        index += count;
        first = (first + count) << 1;
        c <<= 1;
    }
    return -1;
}

// A literal/length code longer than the table's bits.
int DecodeLong(TBits& bits, const TLitLenCode& code) {
    return DecodeBitwise(bits, code.counts, code.sorted);
}

// The match whose length symbol was just read: its length's extra bits, its distance, then the
// copy of what o0 to o already holds. Distance 1 (a run of one byte, as our writer sends runs) is
// one fill. A distance reaching before the text's start, or a symbol no length or distance has,
// leaves the stream to the full inflater.
TBlock CopyMatch(TBits& bits, int symbol, const TDistanceCode& distances, const std::uint8_t* const o0,
                 std::uint8_t*& o, std::uint8_t* const oEnd) {
    const int l = symbol - kFirstLengthSymbol;
    if (l < 0 || l >= kLengthSymbols)
        return TBlock::NotHandled;
    // The longest step: 5 extra bits, a 15-bit distance code and 13 extra bits.
    if (!bits.Need(5 + kMaxCodeLength + 13))
        return TBlock::NotHandled;
    const std::size_t length =
        kLengthBase[static_cast<std::size_t>(l)] + bits.Take(kLengthExtra[static_cast<std::size_t>(l)]);
    const int d = DecodeBitwise(bits, distances.counts, distances.sorted);
    if (d < 0 || d >= kDistanceSymbols)
        return TBlock::NotHandled;
    const std::size_t distance =
        kDistanceBase[static_cast<std::size_t>(d)] + bits.Take(kDistanceExtra[static_cast<std::size_t>(d)]);
    if (distance > static_cast<std::size_t>(o - o0))
        return TBlock::NotHandled;
    if (length > static_cast<std::size_t>(oEnd - o))
        return TBlock::NoRoom;
    if (distance == 1) {
        std::memset(o, o[-1], length);
    } else {
        // Byte by byte: a match may overlap what it writes.
        for (std::size_t i = 0; i < length; ++i)
            o[i] = o[i - distance];
    }
    o += length;
    return TBlock::Done;
}

// Reads the run of 6-bit codes at the stream's position through the vector registers (see
// TLitLenCode::sixBitRuns), and leaves bits after it. False when too little data or room is left
// for that (nothing read then).
bool ReadSixBitRun(TBits& bits, const TLitLenCode& code, std::uint8_t*& o, std::uint8_t* const oEnd) {
    // The next bit to read is bit shift of *at: the held bits are the last ones before p.
    const std::uint8_t* const at = bits.p - (bits.held + 7) / 8;
    const std::uint32_t shift = (8 - bits.held % 8) % 8;
    if (bits.pastEnd != 0 || bits.end - at < 64 || oEnd - o < 64)
        return false;
    const std::size_t n = literals_vector::ReadSixBitRun(at, shift, bits.end, o, oEnd, code.six);
    if (n == 0)
        return true;
    o += n;
    const std::size_t bit = shift + 6 * n;
    bits.p = at + bit / 8;
    bits.buffer = 0;
    bits.held = 0;
    bits.Refill(); // the run stops 16 bytes or more before the end: 8 are read
    bits.Take(static_cast<std::uint32_t>(bit % 8));
    return true;
}

// The symbols of one Huffman block up to its end, written at o (o0 is where the text began: the
// furthest back a match reaches).
TBlock DecodeLiterals(TBits& bits, const TLitLenCode& code, const TDistanceCode& distances,
                      const std::uint8_t* const o0, std::uint8_t*& o, std::uint8_t* const oEnd) {
    const std::uint32_t* const table = code.table.data();
    for (;;) {
        std::uint32_t e = 0;
        // A run of 6-bit codes through the vector registers, then the code that ended it the
        // table's way, one lookup. Else the fast way while 8 input bytes and 16 output bytes
        // remain: one refill serves two units of at most two lookups (24 bits), and each entry is
        // stored as 4 bytes of which 1 to 3 count. The state lives in locals there, so that it
        // stays in registers. Near the end, one lookup at a time.
        const bool sixBitRun = code.sixBitRuns && ReadSixBitRun(bits, code, o, oEnd);
        if (!sixBitRun && bits.end - bits.p >= 8 && oEnd - o >= 16) {
            const std::uint8_t* p = bits.p;
            const std::uint8_t* const fastEnd = bits.end - 8;
            std::uint8_t* const oFastEnd = oEnd - 16;
            std::uint64_t buffer = bits.buffer;
            std::uint32_t held = bits.held;
            std::uint8_t* out = o;
            // One unit, at most 24 bits: where the entry takes all 12 bits (two 6-bit codes, most
            // of base64 text), the next entry is looked up beside it without waiting for the
            // shift, and the branch that takes it is one the processor predicts. False at a
            // special entry (left in e).
            const auto unit = [&] {
                e = table[buffer & kTableMask];
                if (EntrySpecial(e))
                    return false;
                const std::uint32_t f = table[(buffer >> kTableBits) & kTableMask];
                Store32(out, e >> 8);
                out += EntryCount(e);
                if (EntryBits(e) == kTableBits && !EntrySpecial(f)) {
                    Store32(out, f >> 8);
                    out += EntryCount(f);
                    buffer >>= kTableBits;
                    buffer >>= f & 63;
                    held -= kTableBits + EntryBits(f);
                } else {
                    buffer >>= e & 63;
                    held -= EntryBits(e);
                }
                return true;
            };
            // Two units a refill.
            do {
                buffer |= Load64(p) << held;
                p += (63 - held) >> 3;
                held |= 56;
                if (!unit() || !unit())
                    break;
            } while (p <= fastEnd && out <= oFastEnd);
            bits.p = p;
            bits.buffer = buffer;
            bits.held = held;
            o = out;
            if (!EntrySpecial(e))
                continue;
            // At least 20 bits are held: enough for any code.
        } else {
            if (!bits.Refill())
                return TBlock::NotHandled;
            e = table[bits.buffer & kTableMask];
            if (!EntrySpecial(e)) {
                const std::uint32_t count = EntryCount(e);
                if (static_cast<std::uint32_t>(oEnd - o) < count)
                    return TBlock::NoRoom;
                for (std::uint32_t n = 0; n < count; ++n)
                    *o++ = static_cast<std::uint8_t>(e >> (8 * (n + 1)));
                bits.Take(EntryBits(e));
                continue;
            }
        }
        int symbol = static_cast<int>(EntrySymbol(e));
        if (symbol == static_cast<int>(kLongCode))
            symbol = DecodeLong(bits, code);
        else
            bits.Take(EntryBits(e));
        if (symbol == kEndOfBlock)
            return TBlock::Done;
        if (symbol < 0)
            return TBlock::NotHandled;
        if (symbol > 255) {
            const TBlock r = CopyMatch(bits, symbol, distances, o0, o, oEnd);
            if (r != TBlock::Done)
                return r;
            continue;
        }
        if (o == oEnd)
            return TBlock::NoRoom;
        *o++ = static_cast<std::uint8_t>(symbol);
    }
}

// The code lengths of a dynamic block's header, then its symbols.
TBlock DynamicBlock(TBits& bits, const std::uint8_t* const o0, std::uint8_t*& o, std::uint8_t* const oEnd) {
    if (!bits.Need(14))
        return TBlock::NotHandled;
    const int litLenCodes = static_cast<int>(bits.Take(5)) + 257;
    const int distanceCodes = static_cast<int>(bits.Take(5)) + 1;
    const int lengthCodes = static_cast<int>(bits.Take(4)) + 4;
    if (litLenCodes > kMostLitLenCodes || distanceCodes > kMostDistanceCodes)
        return TBlock::NotHandled;
    std::array<std::uint8_t, kCodeLengthCodes> clLengths{};
    for (int i = 0; i < lengthCodes; ++i) {
        if (!bits.Need(3))
            return TBlock::NotHandled;
        clLengths[kCodeLengthOrder[static_cast<std::size_t>(i)]] = static_cast<std::uint8_t>(bits.Take(3));
    }
    if (!Complete(clLengths.data(), kCodeLengthCodes, kMaxCodeLengthCodeLength))
        return TBlock::NotHandled;
    // The code-length code in a table of 7 bits: the symbol, and its length in bits 8 and up.
    std::array<std::uint16_t, 1u << kMaxCodeLengthCodeLength> clTable{};
    {
        std::array<std::uint32_t, kMaxCodeLengthCodeLength + 1> counts{};
        for (std::uint8_t l : clLengths)
            ++counts[l];
        counts[0] = 0;
        std::array<std::uint32_t, kMaxCodeLengthCodeLength + 1> next{};
        for (std::size_t l = 1; l <= kMaxCodeLengthCodeLength; ++l)
            next[l] = (next[l - 1] + counts[l - 1]) << 1;
        for (std::uint32_t s = 0; s < kCodeLengthCodes; ++s) {
            const std::uint32_t l = clLengths[s];
            if (l == 0)
                continue;
            for (std::uint32_t i = Reversed(next[l]++, l); i < clTable.size(); i += 1u << l)
                clTable[i] = static_cast<std::uint16_t>(s | (l << 8));
        }
    }
    // Both alphabets' lengths in one run: a repeat may cross from one to the other.
    std::array<std::uint8_t, kMostLitLenCodes + kMostDistanceCodes> lengths{};
    const int total = litLenCodes + distanceCodes;
    for (int i = 0; i < total;) {
        // The longest step: a 7-bit code and 7 extra bits.
        if (!bits.Need(14))
            return TBlock::NotHandled;
        const std::uint32_t entry = clTable[bits.buffer & (clTable.size() - 1)];
        bits.Take(entry >> 8);
        const std::uint32_t symbol = entry & 0xFF;
        if (symbol < 16) {
            lengths[static_cast<std::size_t>(i++)] = static_cast<std::uint8_t>(symbol);
            continue;
        }
        std::uint8_t value = 0;
        int repeat = 0;
        if (symbol == 16) {
            if (i == 0)
                return TBlock::NotHandled;
            value = lengths[static_cast<std::size_t>(i - 1)];
            repeat = 3 + static_cast<int>(bits.Take(2));
        } else if (symbol == 17) {
            repeat = 3 + static_cast<int>(bits.Take(3));
        } else {
            repeat = 11 + static_cast<int>(bits.Take(7));
        }
        if (repeat > total - i)
            return TBlock::NotHandled;
        std::memset(lengths.data() + i, value, static_cast<std::size_t>(repeat));
        i += repeat;
    }
    if (!Complete(lengths.data(), litLenCodes, kMaxCodeLength) ||
        !Complete(lengths.data() + litLenCodes, distanceCodes, kMaxCodeLength))
        return TBlock::NotHandled;
    TLitLenCode code;
    // Where most lookups would give one literal (codes of 7 bits and more: text of every byte
    // value, not base64), libdeflate reads the stream faster than this table does.
    if (!Build(lengths.data(), litLenCodes, code))
        return TBlock::NotHandled;
    TDistanceCode distances;
    BuildDistances(lengths.data() + litLenCodes, distanceCodes, distances);
    return DecodeLiterals(bits, code, distances, o0, o, oEnd);
}

TBlock StoredBlock(TBits& bits, std::uint8_t*& o, std::uint8_t* const oEnd) {
    // The rest of the byte the header ended in is skipped.
    bits.Take(bits.held % 8);
    const std::uint8_t* at = nullptr;
    if (!bits.Aligned(at))
        return TBlock::NotHandled;
    bits.p = at;
    bits.buffer = 0;
    bits.held = 0;
    bits.pastEnd = 0;
    if (bits.end - at < 4)
        return TBlock::NotHandled;
    const std::uint32_t length = at[0] | (at[1] << 8);
    const std::uint32_t check = at[2] | (at[3] << 8);
    if ((length ^ check) != 0xFFFF)
        return TBlock::NotHandled;
    at += 4;
    if (length > static_cast<std::uint32_t>(oEnd - o))
        return TBlock::NoRoom;
    if (length > static_cast<std::uint32_t>(bits.end - at))
        return TBlock::NotHandled;
    std::memcpy(o, at, length);
    o += length;
    bits.p = at + length;
    return TBlock::Done;
}

} // namespace

TLiteralInflate LiteralZlibInflate(const char* in, std::size_t inSize, char* out, std::size_t room,
                                   std::size_t& outSize) {
    if (inSize < kHeaderSize + kTrailerSize)
        return TLiteralInflate::NotHandled;
    const auto* data = reinterpret_cast<const std::uint8_t*>(in);
    // Deflate with a window of at most 32 KiB, no preset dictionary, the check bits right.
    const std::uint32_t header = (std::uint32_t{data[0]} << 8) | data[1];
    if (header % 31 != 0 || (header >> 8 & 0xF) != 8 || (header >> 12) > 7 || (header & 0x20) != 0)
        return TLiteralInflate::NotHandled;
    // The deflate data may not reach into the trailer.
    TBits bits{data + kHeaderSize, data + inSize - kTrailerSize};
    auto* const o0 = reinterpret_cast<std::uint8_t*>(out);
    std::uint8_t* o = o0;
    std::uint8_t* const oEnd = o0 + room;
    for (bool last = false; !last;) {
        if (!bits.Need(3))
            return TLiteralInflate::NotHandled;
        last = bits.Take(1) != 0;
        const std::uint32_t type = bits.Take(2);
        TBlock r = TBlock::NotHandled;
        if (type == 0)
            r = StoredBlock(bits, o, oEnd);
        else if (type == 1)
            r = DecodeLiterals(bits, FixedCode(), FixedDistances(), o0, o, oEnd);
        else if (type == 2)
            r = DynamicBlock(bits, o0, o, oEnd);
        if (r == TBlock::NoRoom)
            return TLiteralInflate::NoRoom;
        if (r != TBlock::Done)
            return TLiteralInflate::NotHandled;
    }
    const std::uint8_t* at = nullptr;
    if (!bits.Aligned(at))
        return TLiteralInflate::NotHandled;
    // Aligned keeps at within the deflate data, so the trailer's four bytes are inside in.
    const std::uint32_t adler =
        (std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) | (std::uint32_t{at[2]} << 8) | at[3];
    const auto size = static_cast<std::size_t>(o - o0);
    if (libdeflate_adler32(1, o0, size) != adler)
        return TLiteralInflate::NotHandled;
    outSize = size;
    return TLiteralInflate::Inflated;
}
