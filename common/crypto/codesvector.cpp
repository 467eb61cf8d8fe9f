#include "common/crypto/codesvector.h"

#include "common/base/cpufeatures.h"

#include <string.h>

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

// Words of up to 64 bits each (wordLength[k] of them) appended beside the fewer than 8 held: the
// two as one 128-bit number, whose whole bytes are written and dropped.
template <int Words>
QV_CODES_INLINE inline void PutWords(const std::uint64_t* word, const std::uint64_t* wordLength,
                                     unsigned char*& out, std::uint64_t& bits, std::uint32_t& count) {
#pragma GCC unroll 8
    for (int k = 0; k < Words; ++k) {
        unsigned __int128 held = static_cast<unsigned __int128>(word[k]) << count | bits;
        const auto low = static_cast<std::uint64_t>(held);
        memcpy(out, &low, 8);
        const std::uint32_t total = count + static_cast<std::uint32_t>(wordLength[k]);
        out += total / 8;
        held >>= 8 * (total / 8);
        bits = static_cast<std::uint64_t>(held);
        count = total % 8;
    }
}

// The same for words of up to 56 bits: beside the fewer than 8 held they fit in 64, and each
// append waits for the one before it a few cycles less.
template <int Words>
QV_CODES_INLINE inline void PutShortWords(const std::uint64_t* word, const std::uint64_t* wordLength,
                                          unsigned char*& out, std::uint64_t& bits, std::uint32_t& count) {
#pragma GCC unroll 8
    for (int k = 0; k < Words; ++k) {
        const std::uint64_t held = word[k] << count | bits;
        memcpy(out, &held, 8);
        const std::uint32_t total = count + static_cast<std::uint32_t>(wordLength[k]);
        out += total / 8;
        bits = held >> (total & ~7u);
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
            PutShortWords<8>(word, wordLength, out, bits, count);
        else
            PutWords<8>(word, wordLength, out, bits, count);
    }
    stream = out;
    heldBits = bits;
    heldCount = count;
    return done;
}

// The 256-bit form, for processors with AVX2: groups of 32 bytes, each byte's code and length
// looked up in eight slices of 16 by byte shuffles, pairs of codes joined into 16 bits by a
// multiply, then into 32 and 64 bits by variable shifts; a group of 32 bytes costs four appends.
// The same groups as above go a code at a time.
QV_CODES_AVX2_TARGET std::size_t PutCodesAvx2(const unsigned char* in, std::size_t n,
                                              const std::uint32_t* codes, unsigned char*& stream,
                                              const unsigned char* end, std::uint64_t& heldBits,
                                              std::uint32_t& heldCount) {
    // Where the stream stands is kept in locals while it is written: the stores into the stream
    // could otherwise be the caller's variables, to be written back and read again at each.
    unsigned char* out = stream;
    std::uint64_t bits = heldBits;
    std::uint32_t count = heldCount;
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
    __m256i codeSlices[8], lengthSlices[8];
    for (int k = 0; k < 8; ++k) {
        const auto* code = reinterpret_cast<const __m128i*>(codeTable + 16 * k);
        const auto* length = reinterpret_cast<const __m128i*>(lengthTable + 16 * k);
        codeSlices[k] =
            _mm256_broadcastsi128_si256(_mm_xor_si128(_mm_load_si128(code + 1), _mm_load_si128(code)));
        lengthSlices[k] =
            _mm256_broadcastsi128_si256(_mm_xor_si128(_mm_load_si128(length + 1), _mm_load_si128(length)));
    }
    // 2 to the power of a length less one (lengths 1 to 8), by a shuffle.
    const __m256i powers = _mm256_setr_epi8(0, 1, 2, 4, 8, 16, 32, 64, -128, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 4,
                                            8, 16, 32, 64, -128, 0, 0, 0, 0, 0, 0, 0);
    const __m256i sixteen = _mm256_set1_epi8(16);
    const __m256i lowBytes = _mm256_set1_epi16(0x00FF);
    const __m256i lowWords = _mm256_set1_epi32(0xFFFF);
    const __m256i lowDoubles = _mm256_set1_epi64x(0xFFFFFFFF);
    const __m256i longestShort = _mm256_set1_epi64x(56);

    Store(out, bits, count);
    std::size_t done = 0;
    for (; done + kGroupAvx2 <= n && static_cast<std::size_t>(end - out) >= kGroupRoomAvx2;
         done += kGroupAvx2) {
        const __m256i text = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + done));
        if (_mm256_movemask_epi8(text) != 0) {
            PutGroupByCode<kGroupAvx2>(in + done, codes, out, bits, count);
            continue;
        }
        // Slice k answers the bytes of 16k and more: below, the index less 16k is negative, and a
        // shuffle gives 0 for an index with its top bit set.
        __m256i index = text;
        __m256i code = _mm256_setzero_si256(), lengths = _mm256_setzero_si256();
#pragma GCC unroll 8
        for (int k = 0; k < 8; ++k) {
            code = _mm256_xor_si256(code, _mm256_shuffle_epi8(codeSlices[k], index));
            lengths = _mm256_xor_si256(lengths, _mm256_shuffle_epi8(lengthSlices[k], index));
            index = _mm256_sub_epi8(index, sixteen);
        }
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(lengths, _mm256_setzero_si256())) != 0) {
            PutGroupByCode<kGroupAvx2>(in + done, codes, out, bits, count);
            continue;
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
        const __m256i fours =
            _mm256_or_si256(_mm256_and_si256(pairs, lowWords),
                            _mm256_sllv_epi32(_mm256_srli_epi32(pairs, 16), pairLengthsFirst));
        const __m256i fourLengths = _mm256_add_epi32(pairLengthsFirst, _mm256_srli_epi32(pairLengths, 16));
        const __m256i fourLengthsFirst = _mm256_and_si256(fourLengths, lowDoubles);
        const __m256i eights =
            _mm256_or_si256(_mm256_and_si256(fours, lowDoubles),
                            _mm256_sllv_epi64(_mm256_srli_epi64(fours, 32), fourLengthsFirst));
        const __m256i eightLengths = _mm256_add_epi64(fourLengthsFirst, _mm256_srli_epi64(fourLengths, 32));
        alignas(32) std::uint64_t word[4], wordLength[4];
        _mm256_store_si256(reinterpret_cast<__m256i*>(word), eights);
        _mm256_store_si256(reinterpret_cast<__m256i*>(wordLength), eightLengths);
        if (_mm256_movemask_epi8(_mm256_cmpgt_epi64(eightLengths, longestShort)) == 0)
            PutShortWords<4>(word, wordLength, out, bits, count);
        else
            PutWords<4>(word, wordLength, out, bits, count);
    }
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
