#include "common/crypto/codesvector.h"

#include "common/base/cpufeatures.h"

#include <string.h>

#include <algorithm>

#if defined(__x86_64__) || defined(__i386__)
#define QV_VECTOR_UNITS 1
#include <immintrin.h>
#endif

// Only the functions below are built for the vector extensions, each with its own target
// attribute: no inline function of a header is instantiated here, so none of them can stand in
// for the plain copy other files use on a processor without them (the plain helpers they share
// are this file's own). Shifts of 32- and 64-bit lanes in the 512-bit form take a mask of the
// lanes to keep, all of them: their unmasked forms start from an undefined register, which this
// compiler takes for an uninitialised read.
#define QV_CODES_TARGET __attribute__((target("avx512f,avx512bw,avx512vbmi")))
#define QV_CODES_AVX2_TARGET __attribute__((target("avx2")))
#define QV_CODES_INLINE __attribute__((always_inline))

namespace codes_vector {

#ifdef QV_VECTOR_UNITS

namespace {

constexpr std::size_t kGroup = 64;
// Room a group needs: 64 codes of up to 15 bits, and the 8 bytes the last store writes.
constexpr std::size_t kGroupRoom = kGroup * 15 / 8 + 16;
// The same for the 256-bit registers' groups of 32 bytes.
constexpr std::size_t kGroupAvx2 = 32;
constexpr std::size_t kGroupRoomAvx2 = kGroupAvx2 * 15 / 8 + 16;

// The held bits (count < 64) written as 8 bytes; those not yet whole stay held.
QV_CODES_INLINE inline void Store(unsigned char*& out, std::uint64_t& bits, std::uint32_t& count) {
    memcpy(out, &bits, 8);
    const std::uint32_t whole = count / 8;
    out += whole;
    bits = whole == 8 ? 0 : bits >> (8 * whole);
    count -= 8 * whole;
}

// One group of Group bytes a code at a time: three codes of up to 15 bits fit beside the 7 held
// after a store.
template <std::size_t Group>
QV_CODES_INLINE inline void PutGroupByCode(const unsigned char* in, const std::uint32_t* codes,
                                           unsigned char*& out, std::uint64_t& bits, std::uint32_t& count) {
    std::size_t i = 0;
    for (; i + 3 <= Group; i += 3) {
        Store(out, bits, count);
#pragma GCC unroll 3
        for (std::size_t k = 0; k < 3; ++k) {
            const std::uint32_t c = codes[in[i + k]];
            bits |= static_cast<std::uint64_t>(c & 0xFFFF) << count;
            count += c >> 16;
        }
    }
    for (; i < Group; ++i) {
        Store(out, bits, count);
        const std::uint32_t c = codes[in[i]];
        bits |= static_cast<std::uint64_t>(c & 0xFFFF) << count;
        count += c >> 16;
    }
    Store(out, bits, count);
}

// Words (wordLength[k] bits of them) appended beside the fewer than 8 held, each in one store of
// the low 8 bytes of the two. Words of up to 56 bits (Long false) fit beside the held bits in 64,
// and each append waits for the one before it a few cycles less. Words of up to 64 bits (Long) may
// make 64 bits or more with them: then the 8 bytes stored are all whole, and what is held after is
// the word's bits past them (in 64-bit arithmetic: a 32-bit processor has no 128-bit integers).
template <int Words, bool Long>
QV_CODES_INLINE inline void PutWords(const std::uint64_t* word, const std::uint64_t* wordLength,
                                     unsigned char*& out, std::uint64_t& bits, std::uint32_t& count) {
#pragma GCC unroll 8
    for (int k = 0; k < Words; ++k) {
        const std::uint64_t low = word[k] << count | bits;
        memcpy(out, &low, 8);
        const std::uint32_t total = count + static_cast<std::uint32_t>(wordLength[k]);
        if (Long && total >= 64) {
            out += 8;
            bits = count == 0 ? 0 : word[k] >> (64 - count);
        } else {
            out += total / 8;
            bits = low >> (total & ~7u);
        }
        count = total % 8;
    }
}

QV_CODES_TARGET std::size_t PutCodesVector(const unsigned char* in, std::size_t n, const std::uint32_t* codes,
                                           unsigned char*& stream, const unsigned char* end,
                                           std::uint64_t& heldBits, std::uint32_t& heldCount) {
    // Where the stream stands is kept in locals while it is written: the stores into the stream
    // could otherwise be the caller's variables, to be written back and read again at each.
    unsigned char* out = stream;
    std::uint64_t bits = heldBits;
    std::uint32_t count = heldCount;
    // The codes of bytes below 128 that are 1 to 8 bits long, and their lengths; 0 marks a byte
    // whose code is longer (or that has none).
    alignas(64) unsigned char codeTable[128];
    alignas(64) unsigned char lengthTable[128];
    for (int b = 0; b < 128; ++b) {
        const std::uint32_t length = codes[b] >> 16;
        const bool short_ = length >= 1 && length <= 8;
        codeTable[b] = static_cast<unsigned char>(short_ ? codes[b] : 0);
        lengthTable[b] = static_cast<unsigned char>(short_ ? length : 0);
    }
    const __m512i codesLow = _mm512_load_si512(codeTable), codesHigh = _mm512_load_si512(codeTable + 64);
    const __m512i lengthsLow = _mm512_load_si512(lengthTable),
                  lengthsHigh = _mm512_load_si512(lengthTable + 64);
    const __m512i lowBytes = _mm512_set1_epi16(0x00FF);
    const __m512i lowWords = _mm512_set1_epi32(0xFFFF);
    const __m512i lowDoubles = _mm512_set1_epi64(0xFFFFFFFF);
    const __m512i longestShort = _mm512_set1_epi64(56);

    Store(out, bits, count);
    std::size_t done = 0;
    for (; done + kGroup <= n && static_cast<std::size_t>(end - out) >= kGroupRoom; done += kGroup) {
        const __m512i text = _mm512_loadu_si512(in + done);
        const __m512i lengths = _mm512_permutex2var_epi8(lengthsLow, text, lengthsHigh);
        if (_mm512_movepi8_mask(text) != 0 || _mm512_testn_epi8_mask(lengths, lengths) != 0) {
            PutGroupByCode<kGroup>(in + done, codes, out, bits, count);
            continue;
        }
        const __m512i code = _mm512_permutex2var_epi8(codesLow, text, codesHigh);
        // Each code shifted past the one before it, pairs into 16 bits, then 32, then 64.
        const __m512i lengthsFirst = _mm512_and_si512(lengths, lowBytes);
        const __m512i pairs = _mm512_or_si512(_mm512_and_si512(code, lowBytes),
                                              _mm512_sllv_epi16(_mm512_srli_epi16(code, 8), lengthsFirst));
        const __m512i pairLengths = _mm512_add_epi16(lengthsFirst, _mm512_srli_epi16(lengths, 8));
        const __m512i pairLengthsFirst = _mm512_and_si512(pairLengths, lowWords);
        const __m512i fours = _mm512_or_si512(
            _mm512_and_si512(pairs, lowWords),
            _mm512_maskz_sllv_epi32(0xFFFF, _mm512_maskz_srli_epi32(0xFFFF, pairs, 16), pairLengthsFirst));
        const __m512i fourLengths =
            _mm512_add_epi32(pairLengthsFirst, _mm512_maskz_srli_epi32(0xFFFF, pairLengths, 16));
        const __m512i fourLengthsFirst = _mm512_and_si512(fourLengths, lowDoubles);
        const __m512i eights = _mm512_or_si512(
            _mm512_and_si512(fours, lowDoubles),
            _mm512_maskz_sllv_epi64(0xFF, _mm512_maskz_srli_epi64(0xFF, fours, 32), fourLengthsFirst));
        const __m512i eightLengths =
            _mm512_add_epi64(fourLengthsFirst, _mm512_maskz_srli_epi64(0xFF, fourLengths, 32));
        alignas(64) std::uint64_t word[8], wordLength[8];
        _mm512_store_si512(word, eights);
        _mm512_store_si512(wordLength, eightLengths);
        if (_mm512_cmpgt_epu64_mask(eightLengths, longestShort) == 0)
            PutWords<8, false>(word, wordLength, out, bits, count);
        else
            PutWords<8, true>(word, wordLength, out, bits, count);
    }
    stream = out;
    heldBits = bits;
    heldCount = count;
    return done;
}

// The 256-bit form's general road, for processors with AVX2: each byte's code and length looked
// up in eight slices of 16 by byte shuffles, pairs of codes joined into 16 bits by a multiply, then
// into 32 and 64 bits by variable shifts; a group of 32 bytes costs four appends. The same groups as
// in the 512-bit form go a code at a time.
struct TAvx2Tables {
    __m256i codeSlices[8];
    __m256i lengthSlices[8];
};

QV_CODES_AVX2_TARGET void MakeAvx2Tables(const std::uint32_t* codes, TAvx2Tables& tables) {
    // The codes of bytes below 128 that are 1 to 8 bits long, and their lengths; 0 marks a byte
    // whose code is longer (or that has none). Slice k (bytes 16k to 16k + 15) is kept XORed with
    // slice k - 1: a byte's lookups in the slices up to its own add up to its entry.
    alignas(32) unsigned char codeTable[128 + 16] = {};
    alignas(32) unsigned char lengthTable[128 + 16] = {};
    for (int b = 0; b < 128; ++b) {
        const std::uint32_t length = codes[b] >> 16;
        const bool short_ = length >= 1 && length <= 8;
        codeTable[16 + b] = static_cast<unsigned char>(short_ ? codes[b] : 0);
        lengthTable[16 + b] = static_cast<unsigned char>(short_ ? length : 0);
    }
    for (int k = 0; k < 8; ++k) {
        const auto* code = reinterpret_cast<const __m128i*>(codeTable + 16 * k);
        const auto* length = reinterpret_cast<const __m128i*>(lengthTable + 16 * k);
        tables.codeSlices[k] =
            _mm256_broadcastsi128_si256(_mm_xor_si128(_mm_load_si128(code + 1), _mm_load_si128(code)));
        tables.lengthSlices[k] =
            _mm256_broadcastsi128_si256(_mm_xor_si128(_mm_load_si128(length + 1), _mm_load_si128(length)));
    }
}

// One group of 32 bytes on the general road, or a code at a time.
QV_CODES_AVX2_TARGET QV_CODES_INLINE inline void PutGroupAvx2(const unsigned char* in,
                                                              const std::uint32_t* codes,
                                                              const TAvx2Tables& tables, unsigned char*& out,
                                                              std::uint64_t& bits, std::uint32_t& count) {
    // 2 to the power of a length less one (lengths 1 to 8), by a shuffle.
    const __m256i powers = _mm256_setr_epi8(0, 1, 2, 4, 8, 16, 32, 64, -128, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 4,
                                            8, 16, 32, 64, -128, 0, 0, 0, 0, 0, 0, 0);
    const __m256i sixteen = _mm256_set1_epi8(16);
    const __m256i lowBytes = _mm256_set1_epi16(0x00FF);
    const __m256i lowWords = _mm256_set1_epi32(0xFFFF);
    const __m256i lowDoubles = _mm256_set1_epi64x(0xFFFFFFFF);
    const __m256i longestShort = _mm256_set1_epi64x(56);

    const __m256i text = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    if (_mm256_movemask_epi8(text) != 0) {
        PutGroupByCode<kGroupAvx2>(in, codes, out, bits, count);
        return;
    }
    // Slice k answers the bytes of 16k and more: below, the index less 16k is negative, and a
    // shuffle gives 0 for an index with its top bit set.
    __m256i index = text;
    __m256i code = _mm256_setzero_si256(), lengths = _mm256_setzero_si256();
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) {
        code = _mm256_xor_si256(code, _mm256_shuffle_epi8(tables.codeSlices[k], index));
        lengths = _mm256_xor_si256(lengths, _mm256_shuffle_epi8(tables.lengthSlices[k], index));
        index = _mm256_sub_epi8(index, sixteen);
    }
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(lengths, _mm256_setzero_si256())) != 0) {
        PutGroupByCode<kGroupAvx2>(in, codes, out, bits, count);
        return;
    }
    // Each code shifted past the one before it: the second of a pair times 2 to the length of
    // the first (twice 2 to that less one: at most 255 * 2 * 128, within 16 bits), then pairs
    // into 32 bits, then 64.
    const __m256i lengthsFirst = _mm256_and_si256(lengths, lowBytes);
    const __m256i powerFirst = _mm256_and_si256(_mm256_shuffle_epi8(powers, lengths), lowBytes);
    const __m256i pairs =
        _mm256_or_si256(_mm256_and_si256(code, lowBytes),
                        _mm256_mullo_epi16(_mm256_slli_epi16(_mm256_srli_epi16(code, 8), 1), powerFirst));
    const __m256i pairLengths = _mm256_add_epi16(lengthsFirst, _mm256_srli_epi16(lengths, 8));
    const __m256i pairLengthsFirst = _mm256_and_si256(pairLengths, lowWords);
    const __m256i fours = _mm256_or_si256(_mm256_and_si256(pairs, lowWords),
                                          _mm256_sllv_epi32(_mm256_srli_epi32(pairs, 16), pairLengthsFirst));
    const __m256i fourLengths = _mm256_add_epi32(pairLengthsFirst, _mm256_srli_epi32(pairLengths, 16));
    const __m256i fourLengthsFirst = _mm256_and_si256(fourLengths, lowDoubles);
    const __m256i eights = _mm256_or_si256(_mm256_and_si256(fours, lowDoubles),
                                           _mm256_sllv_epi64(_mm256_srli_epi64(fours, 32), fourLengthsFirst));
    const __m256i eightLengths = _mm256_add_epi64(fourLengthsFirst, _mm256_srli_epi64(fourLengths, 32));
    alignas(32) std::uint64_t word[4], wordLength[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(word), eights);
    _mm256_store_si256(reinterpret_cast<__m256i*>(wordLength), eightLengths);
    if (_mm256_movemask_epi8(_mm256_cmpgt_epi64(eightLengths, longestShort)) == 0)
        PutWords<4, false>(word, wordLength, out, bits, count);
    else
        PutWords<4, true>(word, wordLength, out, bits, count);
}

// Groups from done up to stop by the general road, while their codes surely fit; returns where
// it stopped. A function of its own: the loop keeps its registers to itself.
QV_CODES_AVX2_TARGET __attribute__((noinline)) std::size_t
PutGroupsAvx2(const unsigned char* in, std::size_t done, std::size_t stop, const std::uint32_t* codes,
              const TAvx2Tables& tables, unsigned char*& stream, const unsigned char* end,
              std::uint64_t& heldBits, std::uint32_t& heldCount) {
    unsigned char* out = stream;
    std::uint64_t bits = heldBits;
    std::uint32_t count = heldCount;
    for (; done + kGroupAvx2 <= stop && static_cast<std::size_t>(end - out) >= kGroupRoomAvx2;
         done += kGroupAvx2)
        PutGroupAvx2(in + done, codes, tables, out, bits, count);
    stream = out;
    heldBits = bits;
    heldCount = count;
    return done;
}

// The 256-bit form's fast road, for the text a file block travels in: bytes whose codes are 4 to
// 7 bits long and lie within 80 values of each other (the binary text form's 64 characters, spread
// over '+' to 'z', take 6 and 7 bits). Each such byte's entry is its code with a 1 just above it, so
// code and length come from one lookup in five slices of 16; the entry's high four bits then give
// the length and 2 to its power by a shuffle each. Pairs join by a multiply-add, fours and
// eights by variable shifts, as on the general road. Each word of eight codes (32 to 56 bits) gets
// the last 7 bits before it below it, from the word before (or the held bits): shifted right by 7
// less the bits already in its first byte, it is the 8 bytes to store from that byte. So only the
// bit the next group starts at waits for the group before; the integer units place the words
// while the vector units look up the next group's codes.
constexpr int kFastSlices = 5;
constexpr int kFastSpan = 16 * kFastSlices;
constexpr std::uint32_t kFastShortest = 4;
constexpr std::uint32_t kFastLongest = 7;
// At most 32 codes of 7 bits each come from a group.
constexpr std::size_t kFastGroupBits = kGroupAvx2 * kFastLongest;

// The fast road's tables and where the stream stands on it.
struct TFastRoad {
    __m256i slices[kFastSlices];
    int first = 0;    // the lowest byte value of the span
    bool any = false; // whether any byte takes the fast road

    // Where the stream's bits are counted from; the bit the next group starts at; in lane 0, the
    // last 7 bits before it, high bits first (at first, and after a group off the fast road, the
    // held bits). Between groups the byte that holds the last few bits is already in the stream
    // as the last store left it.
    unsigned char* base = nullptr;
    std::uint64_t position = 0;
    __m256i lastTail;

    // The stream's position (bits, count) held in the locals taken over, at out.
    QV_CODES_AVX2_TARGET QV_CODES_INLINE void Begin(unsigned char* out, std::uint64_t bits,
                                                    std::uint32_t count) {
        base = out;
        Resume(out, bits, count);
    }

    QV_CODES_AVX2_TARGET QV_CODES_INLINE void Resume(unsigned char* out, std::uint64_t bits,
                                                     std::uint32_t count) {
        position = 8 * static_cast<std::uint64_t>(out - base) + count;
        lastTail = _mm256_set1_epi64x(static_cast<long long>(bits << (7 - count)));
    }

    // The stream's position handed back to the locals.
    QV_CODES_AVX2_TARGET QV_CODES_INLINE void End(unsigned char*& out, std::uint64_t& bits,
                                                  std::uint32_t& count) const {
        out = base + position / 8;
        count = static_cast<std::uint32_t>(position % 8);
        bits = *out & ((1u << count) - 1);
    }

    // The entries of 32 bytes at in, and of the 32 after them where Both: 0 for each byte off the
    // fast road. The span's bytes go to 48 to 127, the rest (saturated) to 128 and more, which
    // every shuffle answers with 0; each slice after the first adds 16, so slice j answers the
    // first 80 - 16j bytes of the span, and a byte's answers up to the last add up to its entry.
    // (Two groups side by side take each slice once.)
    template <bool Both>
    QV_CODES_AVX2_TARGET QV_CODES_INLINE void Entries(const unsigned char* in, __m256i& entry,
                                                      __m256i& entry2) const {
        const __m256i toSpan = _mm256_set1_epi8(static_cast<char>(first));
        const __m256i intoSlices = _mm256_set1_epi8(static_cast<char>(128 - kFastSpan));
        const __m256i sixteen = _mm256_set1_epi8(16);
        __m256i index = _mm256_adds_epu8(
            _mm256_sub_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in)), toSpan), intoSlices);
        __m256i index2 = index;
        if constexpr (Both)
            index2 = _mm256_adds_epu8(
                _mm256_sub_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + kGroupAvx2)),
                                toSpan),
                intoSlices);
        entry = _mm256_shuffle_epi8(slices[0], index);
        if constexpr (Both)
            entry2 = _mm256_shuffle_epi8(slices[0], index2);
#pragma GCC unroll 4
        for (int j = 1; j < kFastSlices; ++j) {
            index = _mm256_adds_epu8(index, sixteen);
            entry = _mm256_xor_si256(entry, _mm256_shuffle_epi8(slices[j], index));
            if constexpr (Both) {
                index2 = _mm256_adds_epu8(index2, sixteen);
                entry2 = _mm256_xor_si256(entry2, _mm256_shuffle_epi8(slices[j], index2));
            }
        }
    }

    // The codes of 32 entries (none 0) into the stream.
    QV_CODES_AVX2_TARGET QV_CODES_INLINE void Put(__m256i entry) {
        // By the entry's high four bits (1 to 15: their highest is the code's length less 4), the
        // length and 2 to its power.
        const __m256i lengthOfHigh = _mm256_setr_epi8(0, 4, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7, 7, 7, 7, 7, 0, 4, 5,
                                                      5, 6, 6, 6, 6, 7, 7, 7, 7, 7, 7, 7, 7);
        // (No entry's high four bits are 0: the power's table answers 1 there, see pairs.)
        const __m256i powerOfHigh =
            _mm256_setr_epi8(1, 16, 32, 32, 64, 64, 64, 64, -128, -128, -128, -128, -128, -128, -128, -128, 1,
                             16, 32, 32, 64, 64, 64, 64, -128, -128, -128, -128, -128, -128, -128, -128);
        const __m256i zero = _mm256_setzero_si256();

        const __m256i high = _mm256_and_si256(_mm256_srli_epi16(entry, 4), _mm256_set1_epi8(0x0F));
        const __m256i lengths = _mm256_shuffle_epi8(lengthOfHigh, high);
        const __m256i power = _mm256_shuffle_epi8(powerOfHigh, high);
        const __m256i code = _mm256_xor_si256(entry, power);
        // A pair: 1 times the first code plus 2 to the first length times the second (at most
        // 127 + 128 * 127, within the multiply-add's 16 signed bits). The factors are looked up
        // by the high four bits with the first's moved to the second's place and 0 in the first's.
        const __m256i pairs =
            _mm256_maddubs_epi16(_mm256_shuffle_epi8(powerOfHigh, _mm256_slli_epi16(high, 8)), code);
        // The lengths of the first pair of each four, and of the first four of each eight, by which
        // the second is shifted.
        const __m256i pairLengths = _mm256_maddubs_epi16(lengths, _mm256_set1_epi32(0x0101));
        const __m256i fourLengths =
            _mm256_sad_epu8(_mm256_and_si256(lengths, _mm256_set1_epi64x(0xFFFFFFFF)), zero);
        const __m256i fours = _mm256_or_si256(_mm256_and_si256(pairs, _mm256_set1_epi32(0xFFFF)),
                                              _mm256_sllv_epi32(_mm256_srli_epi32(pairs, 16), pairLengths));
        const __m256i words = _mm256_or_si256(_mm256_and_si256(fours, _mm256_set1_epi64x(0xFFFFFFFF)),
                                              _mm256_sllv_epi64(_mm256_srli_epi64(fours, 32), fourLengths));
        // Each word with the last 7 bits before it (the word before's, or the held bits) below
        // it: shifted right by 7 less the bits already in its first byte, the 8 bytes to store
        // from that byte (a word of at most 56 bits).
        const __m256i lengths8 = _mm256_sad_epu8(lengths, zero);
        const __m256i words7 = _mm256_slli_epi64(words, 7);
        const __m256i before = _mm256_permute4x64_epi64(_mm256_srlv_epi64(words7, lengths8), 0x93);
        const __m256i joined = _mm256_or_si256(words7, _mm256_blend_epi32(before, lastTail, 0x03));
        lastTail = before;
        alignas(32) std::uint64_t word[4], length[4];
        _mm256_store_si256(reinterpret_cast<__m256i*>(word), joined);
        _mm256_store_si256(reinterpret_cast<__m256i*>(length), lengths8);
        // Read back a word at a time by the integer units, which are otherwise idle here (moves
        // out of the register would take the vector units' turns). Only the position waits for
        // the group before.
        asm("" : "+m"(word), "+m"(length));
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) {
            const std::uint64_t placed = word[k] >> (~position & 7);
            memcpy(base + position / 8, &placed, 8);
            position += length[k];
        }
    }
};

// The span of 80 byte values where the fast bytes weigh most (each 2 to the power of 7 less its
// length, about how often the code's counts said it comes), and its slices: slice j holds the
// entries of the span's block 4 - j (of 16 byte values) XORed with those of block 5 - j (none), so
// the slices that answer a byte of block b, 0 to 4 - b (see TFastRoad::Entries), add up to its
// entry.
QV_CODES_AVX2_TARGET void MakeFastRoad(const std::uint32_t* codes, TFastRoad& road) {
    unsigned weight[256];
    for (int b = 0; b < 256; ++b) {
        const std::uint32_t length = codes[b] >> 16;
        weight[b] = length >= kFastShortest && length <= kFastLongest ? 1u << (kFastLongest - length) : 0;
    }
    unsigned sum = 0;
    for (int b = 0; b < kFastSpan; ++b)
        sum += weight[b];
    unsigned best = sum;
    int first = 0;
    for (int b = 1; b + kFastSpan <= 256; ++b) {
        sum += weight[b + kFastSpan - 1] - weight[b - 1];
        if (sum > best) {
            best = sum;
            first = b;
        }
    }
    road.first = first;
    road.any = best != 0;
    // Block k (of 16 entries) holds the span's bytes 16k to 16k + 15; block kFastSlices stays 0.
    alignas(16) unsigned char entries[kFastSpan + 16] = {};
    for (int i = 0; i < kFastSpan; ++i) {
        const int b = first + i;
        const std::uint32_t length = codes[b] >> 16;
        if (weight[b] != 0)
            entries[i] = static_cast<unsigned char>((codes[b] & ((1u << length) - 1)) | 1u << length);
    }
    for (int j = 0; j < kFastSlices; ++j) {
        const auto* block = reinterpret_cast<const __m128i*>(entries + 16 * (kFastSlices - 1 - j));
        road.slices[j] =
            _mm256_broadcastsi128_si256(_mm_xor_si128(_mm_load_si128(block), _mm_load_si128(block + 1)));
    }
}

QV_CODES_AVX2_TARGET std::size_t PutCodesAvx2(const unsigned char* in, std::size_t n,
                                              const std::uint32_t* codes, unsigned char*& stream,
                                              const unsigned char* end, std::uint64_t& heldBits,
                                              std::uint32_t& heldCount) {
    // Where the stream stands is kept in locals while it is written: the stores into the stream
    // could otherwise be the caller's variables, to be written back and read again at each.
    unsigned char* out = stream;
    std::uint64_t bits = heldBits;
    std::uint32_t count = heldCount;
    TAvx2Tables tables;
    MakeAvx2Tables(codes, tables);
    TFastRoad fast;
    MakeFastRoad(codes, fast);

    Store(out, bits, count);
    std::size_t done = 0;
    // A group that leaves the fast road goes by the general road; where many do (a text unlike a
    // file block's), the rest of the text goes by the general road alone.
    std::size_t misses = 0;
    if (fast.any) {
        fast.Begin(out, bits, count);
        for (;;) {
            // Groups that surely fit: their 8-byte stores end within the room.
            const std::uint64_t position = fast.position;
            const std::uint64_t roomBits = 8 * static_cast<std::uint64_t>(end - fast.base) - 64;
            std::size_t groups = roomBits > position ? (roomBits - position) / kFastGroupBits : 0;
            groups = std::min(groups, (n - done) / kGroupAvx2);
            if (groups == 0)
                break;
            // Two groups at a time, so that the one's lookups overlap the other's stores.
            for (; groups >= 2; groups -= 2, done += 2 * kGroupAvx2) {
                __m256i first, second;
                fast.Entries<true>(in + done, first, second);
                if (_mm256_movemask_epi8(
                        _mm256_cmpeq_epi8(_mm256_min_epu8(first, second), _mm256_setzero_si256())) != 0)
                    break;
                fast.Put(first);
                fast.Put(second);
            }
            if (groups == 0)
                continue; // more may fit than were sure to
            __m256i entry, unused;
            fast.Entries<false>(in + done, entry, unused);
            if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(entry, _mm256_setzero_si256())) == 0) {
                fast.Put(entry);
                done += kGroupAvx2;
                continue;
            }
            // The group at done leaves the fast road: by the general road (where its longest codes
            // surely fit) and back. The held bits go into the stream as a fast group leaves them.
            fast.End(out, bits, count);
            if (static_cast<std::size_t>(end - out) < kGroupRoomAvx2)
                break;
            done = PutGroupsAvx2(in, done, done + kGroupAvx2, codes, tables, out, end, bits, count);
            *out = static_cast<unsigned char>(bits);
            fast.Resume(out, bits, count);
            if (++misses > 8 + done / (16 * kGroupAvx2))
                break;
        }
        fast.End(out, bits, count);
    }
    done = PutGroupsAvx2(in, done, n, codes, tables, out, end, bits, count);
    stream = out;
    heldBits = bits;
    heldCount = count;
    return done;
}

} // namespace

#endif

bool Available() {
    return CpuHasAvx2();
}

std::size_t PutCodes(const unsigned char* in, std::size_t n, const std::uint32_t* codes, unsigned char*& out,
                     const unsigned char* end, std::uint64_t& bits, std::uint32_t& count) {
#ifdef QV_VECTOR_UNITS
    if (n >= kGroup && static_cast<std::size_t>(end - out) >= kGroupRoom && CpuHasAvx512Vbmi())
        return PutCodesVector(in, n, codes, out, end, bits, count);
    if (n >= kGroupAvx2 && static_cast<std::size_t>(end - out) >= kGroupRoomAvx2 && CpuHasAvx2() &&
        !CpuHasAvx512Vbmi())
        return PutCodesAvx2(in, n, codes, out, end, bits, count);
#else
    static_cast<void>(in), static_cast<void>(n), static_cast<void>(codes), static_cast<void>(out);
    static_cast<void>(end), static_cast<void>(bits), static_cast<void>(count);
#endif
    return 0;
}

} // namespace codes_vector
