#include "common/crypto/literalsvector.h"

#include "common/base/cpufeatures.h"

#if defined(__x86_64__) || defined(__i386__)
#define QV_VECTOR_UNITS 1
#include <immintrin.h>
#endif

// Only the function below is built for the vector extensions, with its own target attribute: no
// inline function of a header is instantiated here, so none can stand in for the plain copy other
// files use on a processor without them.
#define QV_LITERALS_TARGET __attribute__((target("avx512f,avx512bw,avx512vbmi")))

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

} // namespace

#endif

bool Available() {
    return CpuHasAvx512Vbmi();
}

std::size_t ReadSixBitRun(const std::uint8_t* in, std::uint32_t shift, const std::uint8_t* inEnd,
                          std::uint8_t* out, const std::uint8_t* outEnd, const TSixBitCodes& codes) {
#ifdef QV_VECTOR_UNITS
    return ReadVector(in, shift, inEnd, out, outEnd, codes);
#else
    static_cast<void>(in), static_cast<void>(shift), static_cast<void>(inEnd), static_cast<void>(out);
    static_cast<void>(outEnd), static_cast<void>(codes);
    return 0;
#endif
}

} // namespace literals_vector
