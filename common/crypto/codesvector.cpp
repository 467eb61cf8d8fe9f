#include "common/crypto/codesvector.h"

#include "common/base/cpufeatures.h"

#include <string.h>

#if defined(__x86_64__) || defined(__i386__)
#define QV_VECTOR_UNITS 1
#include <immintrin.h>
#endif

// Only the functions below are built for the vector extensions, each with its own target
// attribute: no inline function of a header is instantiated here, so none of them can stand in
// for the plain copy other files use on a processor without them. Shifts of 32- and 64-bit lanes
// take a mask of the lanes to keep, all of them: their unmasked forms start from an undefined
// register, which this compiler takes for an uninitialised read.
#define QV_CODES_TARGET __attribute__((target("avx512f,avx512bw,avx512vbmi")))
#define QV_CODES_INLINE QV_CODES_TARGET __attribute__((always_inline))

namespace codes_vector {

#ifdef QV_VECTOR_UNITS

namespace {

constexpr std::size_t kGroup = 64;
// Room a group needs: 64 codes of up to 15 bits, and the 8 bytes the last store writes.
constexpr std::size_t kGroupRoom = kGroup * 15 / 8 + 16;

// The held bits (count < 64) written as 8 bytes; those not yet whole stay held.
QV_CODES_INLINE inline void Store(unsigned char*& out, std::uint64_t& bits, std::uint32_t& count) {
    memcpy(out, &bits, 8);
    const std::uint32_t whole = count / 8;
    out += whole;
    bits = whole == 8 ? 0 : bits >> (8 * whole);
    count -= 8 * whole;
}

// One group a code at a time: three codes of up to 15 bits fit beside the 7 held after a store.
QV_CODES_INLINE inline void PutGroupByCode(const unsigned char* in, const std::uint32_t* codes,
                                           unsigned char*& out, std::uint64_t& bits, std::uint32_t& count) {
    std::size_t i = 0;
    for (; i + 3 <= kGroup; i += 3) {
        Store(out, bits, count);
#pragma GCC unroll 3
        for (std::size_t k = 0; k < 3; ++k) {
            const std::uint32_t c = codes[in[i + k]];
            bits |= static_cast<std::uint64_t>(c & 0xFFFF) << count;
            count += c >> 16;
        }
    }
    for (; i < kGroup; ++i) {
        Store(out, bits, count);
        const std::uint32_t c = codes[in[i]];
        bits |= static_cast<std::uint64_t>(c & 0xFFFF) << count;
        count += c >> 16;
    }
    Store(out, bits, count);
}

QV_CODES_TARGET std::size_t PutCodesVector(const unsigned char* in, std::size_t n, const std::uint32_t* codes,
                                           unsigned char*& out, const unsigned char* end, std::uint64_t& bits,
                                           std::uint32_t& count) {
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

    Store(out, bits, count);
    std::size_t done = 0;
    for (; done + kGroup <= n && static_cast<std::size_t>(end - out) >= kGroupRoom; done += kGroup) {
        const __m512i text = _mm512_loadu_si512(in + done);
        const __m512i lengths = _mm512_permutex2var_epi8(lengthsLow, text, lengthsHigh);
        if (_mm512_movepi8_mask(text) != 0 || _mm512_testn_epi8_mask(lengths, lengths) != 0) {
            PutGroupByCode(in + done, codes, out, bits, count);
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
        // Up to 64 bits beside the fewer than 8 held: the two as one 128-bit number, whose whole
        // bytes are written and dropped.
#pragma GCC unroll 8
        for (int k = 0; k < 8; ++k) {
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
    return done;
}

} // namespace

#endif

bool Available() {
    return CpuHasAvx512Vbmi();
}

std::size_t PutCodes(const unsigned char* in, std::size_t n, const std::uint32_t* codes, unsigned char*& out,
                     const unsigned char* end, std::uint64_t& bits, std::uint32_t& count) {
#ifdef QV_VECTOR_UNITS
    if (n >= kGroup && static_cast<std::size_t>(end - out) >= kGroupRoom && Available())
        return PutCodesVector(in, n, codes, out, end, bits, count);
#else
    static_cast<void>(in), static_cast<void>(n), static_cast<void>(codes), static_cast<void>(out);
    static_cast<void>(end), static_cast<void>(bits), static_cast<void>(count);
#endif
    return 0;
}

} // namespace codes_vector
