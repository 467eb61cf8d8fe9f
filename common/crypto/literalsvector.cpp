#include "common/crypto/literalsvector.h"

#include "common/base/cpufeatures.h"

#if defined(__x86_64__) || defined(__i386__)
#define QV_VECTOR_UNITS 1
#include <immintrin.h>
#endif

// Only the functions below are built for the vector extensions, each with its own target attribute: no
// inline function of a header is instantiated here, so none can stand in for the plain copy other
// files use on a processor without them.
#define QV_LITERALS_TARGET __attribute__((target("avx512f,avx512bw,avx512vbmi")))
// The helpers of the 256-bit form, inlined into it.
#define QV_AVX2_TARGET __attribute__((target("avx2"), always_inline))

namespace literals_vector {

#ifdef QV_VECTOR_UNITS

namespace {

constexpr std::size_t kGroup = 64;

// Byte j of 64-bit lane L takes the stream's byte 6L + j: the lane holds the 48 bits of its eight
// codes (and the up to 7 bits before them).
struct TSpread {
    alignas(64) std::uint8_t b[64];
};
constexpr TSpread kSpread = [] {
    TSpread s{};
    for (int i = 0; i < 64; ++i)
        s.b[i] = static_cast<std::uint8_t>(6 * (i / 8) + i % 8);
    return s;
}();
// Where code i of its lane starts in the lane, before the stream's first bit is added.
constexpr TSpread kStarts = [] {
    TSpread s{};
    for (int i = 0; i < 64; ++i)
        s.b[i] = static_cast<std::uint8_t>(6 * (i % 8));
    return s;
}();

QV_LITERALS_TARGET std::size_t ReadVector(const std::uint8_t* in, std::uint32_t shift,
                                          const std::uint8_t* inEnd, std::uint8_t* out,
                                          const std::uint8_t* outEnd, const TSixBitCodes& codes) {
    const __m512i spread = _mm512_load_si512(kSpread.b);
    const __m512i symbols = _mm512_load_si512(codes.symbols);
    const __m512i escapes = _mm512_load_si512(codes.escapes);
    const __m512i low6 = _mm512_set1_epi8(0x3F);
    const __m512i starts = _mm512_load_si512(kStarts.b);
    std::size_t done = 0;
    std::uint64_t bit = shift; // from in
    while (static_cast<std::size_t>(inEnd - (in + bit / 8)) >= kGroup &&
           static_cast<std::size_t>(outEnd - (out + done)) >= kGroup) {
        const __m512i bytes = _mm512_loadu_si512(in + bit / 8);
        const __m512i lanes = _mm512_maskz_permutexvar_epi8(~0ull, spread, bytes);
        const __m512i at = _mm512_add_epi8(starts, _mm512_set1_epi8(static_cast<char>(bit % 8)));
        const __m512i index = _mm512_and_si512(_mm512_maskz_multishift_epi64_epi8(~0ull, at, lanes), low6);
        _mm512_storeu_si512(out + done, _mm512_maskz_permutexvar_epi8(~0ull, index, symbols));
        const std::uint64_t stops = _mm512_movepi8_mask(_mm512_maskz_permutexvar_epi8(~0ull, index, escapes));
        const std::size_t n = stops == 0 ? kGroup : static_cast<std::size_t>(__builtin_ctzll(stops));
        done += n;
        bit += 6 * n;
        if (n < kGroup)
            break;
    }
    return done;
}

// The same 32 codes at a time in the 256-bit registers. Each 32-bit lane takes the four bytes from
// 3 per lane on (within each 128-bit half, which starts 12 bytes further into the stream): after a
// shift by the stream's first bit its low 24 bits are the lane's four codes, each then moved to a
// byte of its own. A table of 64 entries is four of 16, looked up by byte shuffles (which take the
// low four bits of an index) and chosen between by its bits 4 and 5.
constexpr TSpread kAvx2Spread = [] {
    TSpread s{};
    for (int i = 0; i < 32; ++i)
        s.b[i] = static_cast<std::uint8_t>(3 * (i % 16 / 4) + i % 4);
    return s;
}();

QV_AVX2_TARGET inline __m256i LookUp64(const __m256i table[4], __m256i index) {
    const __m256i bit4 = _mm256_slli_epi16(index, 3); // bit 4 of each byte to its top bit
    const __m256i bit5 = _mm256_slli_epi16(index, 2);
    const __m256i low =
        _mm256_blendv_epi8(_mm256_shuffle_epi8(table[0], index), _mm256_shuffle_epi8(table[1], index), bit4);
    const __m256i high =
        _mm256_blendv_epi8(_mm256_shuffle_epi8(table[2], index), _mm256_shuffle_epi8(table[3], index), bit4);
    return _mm256_blendv_epi8(low, high, bit5);
}

__attribute__((target("avx2"))) std::size_t ReadAvx2(const std::uint8_t* in, std::uint32_t shift,
                                                     const std::uint8_t* inEnd, std::uint8_t* out,
                                                     const std::uint8_t* outEnd, const TSixBitCodes& codes) {
    constexpr std::size_t kAvx2Group = 32;
    const __m256i spread = _mm256_load_si256(reinterpret_cast<const __m256i*>(kAvx2Spread.b));
    __m256i symbols[4], escapes[4];
    for (int k = 0; k < 4; ++k) {
        symbols[k] = _mm256_broadcastsi128_si256(
            _mm_load_si128(reinterpret_cast<const __m128i*>(codes.symbols + 16 * k)));
        escapes[k] = _mm256_broadcastsi128_si256(
            _mm_load_si128(reinterpret_cast<const __m128i*>(codes.escapes + 16 * k)));
    }
    const __m256i code0 = _mm256_set1_epi32(0x3F), code1 = _mm256_set1_epi32(0x3F00);
    const __m256i code2 = _mm256_set1_epi32(0x3F0000), code3 = _mm256_set1_epi32(0x3F000000);
    std::size_t done = 0;
    std::uint64_t bit = shift; // from in
    // As the 512-bit form: 64 bytes of input and of room left (a step reads 28 and writes 32).
    while (static_cast<std::size_t>(inEnd - (in + bit / 8)) >= kGroup &&
           static_cast<std::size_t>(outEnd - (out + done)) >= kGroup) {
        const std::uint8_t* const at = in + bit / 8;
        const __m256i bytes = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 12)), 1);
        const __m256i lanes = _mm256_srl_epi32(_mm256_shuffle_epi8(bytes, spread),
                                               _mm_cvtsi32_si128(static_cast<int>(bit % 8)));
        const __m256i index =
            _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(lanes, code0),
                                            _mm256_and_si256(_mm256_slli_epi32(lanes, 2), code1)),
                            _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi32(lanes, 4), code2),
                                            _mm256_and_si256(_mm256_slli_epi32(lanes, 6), code3)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + done), LookUp64(symbols, index));
        const auto stops = static_cast<std::uint32_t>(_mm256_movemask_epi8(LookUp64(escapes, index)));
        const std::size_t n = stops == 0 ? kAvx2Group : static_cast<std::size_t>(__builtin_ctz(stops));
        done += n;
        bit += 6 * n;
        if (n < kAvx2Group)
            break;
    }
    return done;
}

} // namespace

#endif

bool Available() {
    return CpuHasAvx2();
}

std::size_t ReadSixBitRun(const std::uint8_t* in, std::uint32_t shift, const std::uint8_t* inEnd,
                          std::uint8_t* out, const std::uint8_t* outEnd, const TSixBitCodes& codes) {
#ifdef QV_VECTOR_UNITS
    if (CpuHasAvx512Vbmi())
        return ReadVector(in, shift, inEnd, out, outEnd, codes);
    if (CpuHasAvx2())
        return ReadAvx2(in, shift, inEnd, out, outEnd, codes);
    return 0;
#else
    static_cast<void>(in), static_cast<void>(shift), static_cast<void>(inEnd), static_cast<void>(out);
    static_cast<void>(outEnd), static_cast<void>(codes);
    return 0;
#endif
}

} // namespace literals_vector
