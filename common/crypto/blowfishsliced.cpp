#include "common/crypto/blowfishsliced.h"

#include "common/base/cpufeatures.h"

#include <string.h>

#if defined(__x86_64__) || defined(__i386__)
#define QV_VECTOR_UNITS 1
#include <immintrin.h>
#endif

// Only the functions below are built for the vector extensions, each with its own target
// attribute: no inline function of a header is instantiated here, so none of them can stand in
// for the plain copy other files use on a processor without them. Permutes and shifts take a mask
// of the lanes to keep, all of them: their unmasked forms start from an undefined register, which
// this compiler takes for an uninitialised read.
#define QV_SLICED_TARGET __attribute__((target("avx512f,avx512bw,avx512vbmi")))
// The helpers inlined and their small loops unrolled, so the 64 lanes' words stay in registers.
#define QV_SLICED_INLINE QV_SLICED_TARGET __attribute__((always_inline))

namespace blowfish_sliced {

#ifdef QV_VECTOR_UNITS

namespace {

constexpr std::size_t kLanes = 64;

// The S-boxes a byte of their words at a time: t[box][k][x] is byte k (the most significant
// first) of box[x], each table of 256 bytes four vector registers long.
struct alignas(64) TSlicedBoxes {
    unsigned char t[4][4][256];
};

// A 32-bit word in each of 64 lanes, a register per byte, the most significant first.
using TWord = __m512i[4];

// Byte k of table[x] for the 64 indexes: two two-register permutes, one for the first and one for
// the second half of the table, then the index's top bit picks between them.
QV_SLICED_INLINE inline __m512i LookUp(const unsigned char* table, __m512i index, __mmask64 upper) {
    const __m512i low =
        _mm512_permutex2var_epi8(_mm512_load_si512(table), index, _mm512_load_si512(table + 64));
    const __m512i high =
        _mm512_permutex2var_epi8(_mm512_load_si512(table + 128), index, _mm512_load_si512(table + 192));
    return _mm512_mask_blend_epi8(upper, low, high);
}

QV_SLICED_INLINE inline void LookUpWord(const unsigned char (*box)[256], __m512i index, TWord out) {
    const __mmask64 upper = _mm512_movepi8_mask(index);
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k)
        out[k] = LookUp(box[k], index, upper);
}

// a += b modulo 2^32 in every lane, the carries passed from byte to byte.
QV_SLICED_INLINE inline void AddWord(TWord a, const TWord b) {
    const __m512i ones = _mm512_set1_epi8(-1);
    const __m512i zero = _mm512_setzero_si512();
    a[3] = _mm512_add_epi8(a[3], b[3]);
    __mmask64 carry = _mm512_cmplt_epu8_mask(a[3], b[3]);
#pragma GCC unroll 4
    for (int k = 2; k >= 1; --k) {
        const __m512i sum = _mm512_add_epi8(a[k], b[k]);
        const __mmask64 over = _mm512_cmplt_epu8_mask(sum, b[k]);
        a[k] = _mm512_mask_sub_epi8(sum, carry, sum, ones);
        carry = over | _mm512_mask_cmpeq_epi8_mask(carry, a[k], zero);
    }
    const __m512i sum = _mm512_add_epi8(a[0], b[0]);
    a[0] = _mm512_mask_sub_epi8(sum, carry, sum, ones);
}

// to ^= F(from) ^ p, F(x) = ((S1[a] + S2[b]) ^ S3[c]) + S4[d], a the most significant byte.
QV_SLICED_INLINE inline void Round(const TSlicedBoxes& s, const TWord from, TWord to, const TWord p) {
    TWord f, g;
    LookUpWord(s.t[0], from[0], f);
    LookUpWord(s.t[1], from[1], g);
    AddWord(f, g);
    LookUpWord(s.t[2], from[2], g);
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k)
        f[k] = _mm512_xor_si512(f[k], g[k]);
    LookUpWord(s.t[3], from[3], g);
    AddWord(f, g);
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k)
        to[k] = _mm512_ternarylogic_epi64(to[k], f[k], p[k], 0x96); // to ^ f ^ p
}

// Within each 64-byte register, byte m*8+p goes to p*8+m: the eight blocks' byte p side by side.
// Its own inverse.
QV_SLICED_INLINE inline __m512i TransposeBytes(__m512i v) {
    alignas(64) static constexpr unsigned char kOrder[64] = {
        0,  8,  16, 24, 32, 40, 48, 56, 1,  9,  17, 25, 33, 41, 49, 57, 2,  10, 18, 26, 34, 42,
        50, 58, 3,  11, 19, 27, 35, 43, 51, 59, 4,  12, 20, 28, 36, 44, 52, 60, 5,  13, 21, 29,
        37, 45, 53, 61, 6,  14, 22, 30, 38, 46, 54, 62, 7,  15, 23, 31, 39, 47, 55, 63};
    return _mm512_maskz_permutexvar_epi8(~0ull, _mm512_load_si512(kOrder), v);
}

// Eight registers as an 8x8 matrix of 64-bit words, transposed: z[p] word j becomes z[j] word p.
QV_SLICED_INLINE inline void TransposeWords(__m512i z[8]) {
    const __m512i pairsLow = _mm512_setr_epi64(0, 8, 2, 10, 4, 12, 6, 14);
    const __m512i pairsHigh = _mm512_setr_epi64(1, 9, 3, 11, 5, 13, 7, 15);
    const __m512i twosLow = _mm512_setr_epi64(0, 1, 8, 9, 4, 5, 12, 13);
    const __m512i twosHigh = _mm512_setr_epi64(2, 3, 10, 11, 6, 7, 14, 15);
    const __m512i foursLow = _mm512_setr_epi64(0, 1, 2, 3, 8, 9, 10, 11);
    const __m512i foursHigh = _mm512_setr_epi64(4, 5, 6, 7, 12, 13, 14, 15);
    __m512i a[8], b[8];
#pragma GCC unroll 8
    for (int j = 0; j < 8; j += 2) {
        a[j] = _mm512_permutex2var_epi64(z[j], pairsLow, z[j + 1]);
        a[j + 1] = _mm512_permutex2var_epi64(z[j], pairsHigh, z[j + 1]);
    }
    constexpr int kFirsts[4] = {0, 1, 4, 5};
#pragma GCC unroll 4
    for (const int j : kFirsts) {
        b[j] = _mm512_permutex2var_epi64(a[j], twosLow, a[j + 2]);
        b[j + 2] = _mm512_permutex2var_epi64(a[j], twosHigh, a[j + 2]);
    }
#pragma GCC unroll 8
    for (int j = 0; j < 4; ++j) {
        z[j] = _mm512_permutex2var_epi64(b[j], foursLow, b[j + 4]);
        z[j + 4] = _mm512_permutex2var_epi64(b[j], foursHigh, b[j + 4]);
    }
}

QV_SLICED_TARGET std::size_t DecryptCBCVector(const std::uint32_t p[18], const std::uint32_t s[4][256],
                                              unsigned char* data, std::size_t blocks,
                                              unsigned char chain[8]) {
    TSlicedBoxes boxes;
    for (int box = 0; box < 4; ++box)
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k)
            for (int x = 0; x < 256; ++x)
                boxes.t[box][k][x] = static_cast<unsigned char>(s[box][x] >> (24 - 8 * k));
    __m512i keys[18][4];
    for (int i = 0; i < 18; ++i)
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k)
            keys[i][k] = _mm512_set1_epi8(static_cast<char>(p[i] >> (24 - 8 * k)));

    std::uint64_t chainWord;
    memcpy(&chainWord, chain, 8);
    // The cipher block before the next batch's first, in the last word of a register.
    __m512i before = _mm512_set1_epi64(static_cast<long long>(chainWord));
    std::size_t done = 0;
    for (; done + kLanes <= blocks; done += kLanes, data += 8 * kLanes) {
        __m512i cipher[8], x[8];
#pragma GCC unroll 8
        for (int j = 0; j < 8; ++j) {
            cipher[j] = _mm512_loadu_si512(data + 64 * j);
            x[j] = TransposeBytes(cipher[j]);
        }
        // x[k] holds byte k of every block: lane i is block i of the batch.
        TransposeWords(x);
        TWord l = {_mm512_xor_si512(x[0], keys[17][0]), _mm512_xor_si512(x[1], keys[17][1]),
                   _mm512_xor_si512(x[2], keys[17][2]), _mm512_xor_si512(x[3], keys[17][3])};
        TWord r = {x[4], x[5], x[6], x[7]};
#pragma GCC unroll 8
        for (int i = 16; i >= 1; i -= 2) {
            Round(boxes, l, r, keys[i]);
            Round(boxes, r, l, keys[i - 1]);
        }
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) {
            x[k] = _mm512_xor_si512(r[k], keys[0][k]);
            x[k + 4] = l[k];
        }
        TransposeWords(x);
#pragma GCC unroll 8
        for (int j = 0; j < 8; ++j) {
            // Each block's plain text is its decryption xor-ed with the cipher block before it.
            const __m512i previous = _mm512_maskz_alignr_epi64(0xFF, cipher[j], before, 7);
            _mm512_storeu_si512(data + 64 * j, _mm512_xor_si512(TransposeBytes(x[j]), previous));
            before = cipher[j];
        }
    }
    if (done > 0) {
        alignas(64) unsigned char last[64];
        _mm512_store_si512(last, before);
        memcpy(chain, last + 56, 8);
    }
    explicit_bzero(&boxes, sizeof boxes);
    explicit_bzero(keys, sizeof keys);
    return done;
}

} // namespace

#endif

bool Available() {
    return CpuHasAvx512Vbmi();
}

std::size_t DecryptCBC(const std::uint32_t p[18], const std::uint32_t s[4][256], unsigned char* data,
                       std::size_t blocks, unsigned char chain[8]) {
#ifdef QV_VECTOR_UNITS
    if (blocks >= kLanes && Available())
        return DecryptCBCVector(p, s, data, blocks, chain);
#else
    static_cast<void>(p), static_cast<void>(s), static_cast<void>(data), static_cast<void>(blocks);
    static_cast<void>(chain);
#endif
    return 0;
}

} // namespace blowfish_sliced
