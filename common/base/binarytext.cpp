#include "common/base/binarytext.h"

#include "common/base/binarytextpath.h"
#include "common/base/cpufeatures.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::uint8_t, 256> kReverse = ReverseAlphabet(kAlphabet);

// Each character's value shifted to its place in a group of four (18, 12, 6, 0 bits); characters
// outside the alphabet carry kOutsideAlphabet instead.
constexpr std::uint32_t kOutsideAlphabet = 1u << 24;
struct TShifted {
    std::uint32_t at[4][256];
};
constexpr TShifted MakeShifted() {
    TShifted t{};
    for (int k = 0; k < 4; ++k)
        for (int c = 0; c < 256; ++c)
            t.at[k][c] = kReverse[static_cast<std::size_t>(c)] == 0xFF
                             ? kOutsideAlphabet
                             : static_cast<std::uint32_t>(kReverse[static_cast<std::size_t>(c)])
                                   << (18 - 6 * k);
    return t;
}
constexpr TShifted kShifted = MakeShifted();

// Every 12-bit value as its two alphabet characters: one lookup writes two characters.
struct TPairs {
    char pair[4096][2];
};
constexpr TPairs MakePairs() {
    TPairs t{};
    for (int i = 0; i < 4096; ++i) {
        t.pair[i][0] = kAlphabet[i >> 6];
        t.pair[i][1] = kAlphabet[i & 63];
    }
    return t;
}
constexpr TPairs kPairs = MakePairs();

std::string DecodeEscaped(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 1; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c == 0)
            break;
        if (c != 0x80) {
            out += static_cast<char>(c);
            continue;
        }
        if (++i >= text.size())
            break;
        auto b = static_cast<unsigned char>(text[i]);
        if (b == 0)
            break;
        out += static_cast<char>(b == 0x80 ? 0x80 : static_cast<unsigned char>(b - 80));
    }
    return out;
}

// The vector loops. Each takes whole steps only and tells its caller how far it got; the plain
// loops do the rest. Built for their units by target attributes, so the build's flags stay those of
// the oldest processor we run on, and entered only where the processor has the units.
#if defined(__x86_64__) || defined(__i386__)
#define QV_BINARYTEXT_VECTORS 1

// 64 bytes of a table, built at compile time from a rule on each position.
struct TLane64 {
    alignas(64) std::uint8_t b[64];
};
template <typename F> constexpr TLane64 MakeLane64(F at) {
    TLane64 t{};
    for (int i = 0; i < 64; ++i)
        t.b[i] = static_cast<std::uint8_t>(at(i));
    return t;
}

// AVX2, encoding: each 128-bit lane takes four groups of three bytes. The bytes of a group go into
// one 32-bit word as [b1 b0 b2 b1], the four 6-bit values are moved to their own bytes by two
// multiplies, and each value becomes its character by adding an offset chosen by its range.
constexpr TLane64 kAvx2EncodeSpread = MakeLane64([](int i) {
    constexpr int order[4] = {1, 0, 2, 1};
    return (i % 16) / 4 * 3 + order[i % 4];
});
// The offset from a value to its character, by class: 0 for 26..51, 1..10 for 52..61 (the value less
// 51), 11 for 62, 12 for 63, 13 for 0..25.
constexpr TLane64 kAvx2EncodeOffset = MakeLane64([](int i) {
    const int k = i % 16;
    return k == 0    ? 'a' - 26
           : k <= 10 ? '0' - 52
           : k == 11 ? '+' - 62
           : k == 12 ? '/' - 63
           : k == 13 ? 'A'
                     : 0;
});

// Encodes steps runs of 24 bytes into 32 characters each; reads 4 bytes past the last run.
__attribute__((target("avx2"))) void EncodeAvx2(const unsigned char* src, char* dst, std::size_t steps) {
    const __m256i spread = _mm256_load_si256(reinterpret_cast<const __m256i*>(kAvx2EncodeSpread.b));
    const __m256i offsets = _mm256_load_si256(reinterpret_cast<const __m256i*>(kAvx2EncodeOffset.b));
    for (std::size_t s = 0; s < steps; ++s, src += 24, dst += 32) {
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 12));
        const __m256i in =
            _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1), spread);
        // First and third value: the top of each 16-bit half, brought down by a high multiply;
        // second and fourth: the bottom, lifted by a low multiply.
        const __m256i ac = _mm256_mulhi_epu16(_mm256_and_si256(in, _mm256_set1_epi32(0x0FC0FC00)),
                                              _mm256_set1_epi32(0x04000040));
        const __m256i bd = _mm256_mullo_epi16(_mm256_and_si256(in, _mm256_set1_epi32(0x003F03F0)),
                                              _mm256_set1_epi32(0x01000010));
        const __m256i values = _mm256_or_si256(ac, bd);
        __m256i cls = _mm256_subs_epu8(values, _mm256_set1_epi8(51));
        const __m256i upper = _mm256_cmpgt_epi8(_mm256_set1_epi8(26), values);
        cls = _mm256_or_si256(cls, _mm256_and_si256(upper, _mm256_set1_epi8(13)));
        const __m256i chars = _mm256_add_epi8(_mm256_shuffle_epi8(offsets, cls), values);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), chars);
    }
}

// AVX2, decoding. A character is in the alphabet when the bits its low nibble selects from one
// table and its high nibble from another have nothing in common; its value is the character plus
// an offset chosen by its high nibble ('/' apart). Two multiply-adds join four values into three
// bytes.
constexpr TLane64 kAvx2DecodeLow = MakeLane64([](int i) {
    constexpr std::uint8_t t[16] = {0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                    0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A};
    return t[i % 16];
});
constexpr TLane64 kAvx2DecodeHigh = MakeLane64([](int i) {
    constexpr std::uint8_t t[16] = {0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08,
                                    0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10};
    return t[i % 16];
});
// Indexed by the high nibble, less one for '/'.
constexpr TLane64 kAvx2DecodeOffset = MakeLane64([](int i) {
    constexpr int t[16] = {0, 63 - '/', 62 - '+', 52 - '0', -'A', -'A', 26 - 'a', 26 - 'a',
                           0, 0,        0,        0,        0,    0,    0,        0};
    return t[i % 16];
});
// The three bytes of each 32-bit word in text order, packed to the front of their lane.
constexpr TLane64 kAvx2DecodePack = MakeLane64([](int i) {
    const int k = i % 16;
    return k < 12 ? k / 3 * 4 + 2 - k % 3 : 0x80;
});

// Decodes steps runs of 32 characters into 24 bytes each; writes 8 bytes past the last run.
// False when a character lies outside the alphabet.
__attribute__((target("avx2"))) bool DecodeAvx2(const unsigned char* src, unsigned char* dst,
                                                std::size_t steps) {
    const __m256i lowTable = _mm256_load_si256(reinterpret_cast<const __m256i*>(kAvx2DecodeLow.b));
    const __m256i highTable = _mm256_load_si256(reinterpret_cast<const __m256i*>(kAvx2DecodeHigh.b));
    const __m256i offsetTable = _mm256_load_si256(reinterpret_cast<const __m256i*>(kAvx2DecodeOffset.b));
    const __m256i pack = _mm256_load_si256(reinterpret_cast<const __m256i*>(kAvx2DecodePack.b));
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i slash = _mm256_set1_epi8('/');
    __m256i bad = _mm256_setzero_si256();
    for (std::size_t s = 0; s < steps; ++s, src += 32, dst += 24) {
        const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
        const __m256i high = _mm256_and_si256(_mm256_srli_epi32(in, 4), nibble);
        const __m256i low = _mm256_and_si256(in, nibble);
        bad = _mm256_or_si256(
            bad, _mm256_and_si256(_mm256_shuffle_epi8(lowTable, low), _mm256_shuffle_epi8(highTable, high)));
        const __m256i offset =
            _mm256_shuffle_epi8(offsetTable, _mm256_add_epi8(_mm256_cmpeq_epi8(in, slash), high));
        const __m256i values = _mm256_add_epi8(in, offset);
        const __m256i pairs = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
        const __m256i words = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
        const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(words, pack),
                                                           _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), packed);
    }
    return _mm256_testz_si256(bad, bad);
}

// AVX-512 VBMI, encoding: 48 bytes spread into sixteen [b1 b0 b2 b1] words, each value picked by a
// multishift at its bit offset, and its character looked up in the alphabet by a byte permute.
// The permutes and the multishift take a mask of the bytes to keep: all of them. (Their unmasked
// forms start from an undefined register, which this compiler takes for an uninitialised read.)
constexpr __mmask64 kAllBytes = ~0ull;
constexpr TLane64 kVbmiEncodeSpread = MakeLane64([](int i) {
    constexpr int order[4] = {1, 0, 2, 1};
    return i / 4 * 3 + order[i % 4];
});
constexpr TLane64 kVbmiAlphabet = MakeLane64([](int i) { return kAlphabet[i]; });

// Encodes steps runs of 48 bytes into 64 characters each.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void EncodeVbmi(const unsigned char* src, char* dst,
                                                                       std::size_t steps) {
    const __m512i spread = _mm512_load_si512(kVbmiEncodeSpread.b);
    const __m512i alphabet = _mm512_load_si512(kVbmiAlphabet.b);
    // The bit offsets of the four values within each [b1 b0 b2 b1] word, for two words.
    const __m512i shifts = _mm512_set1_epi64(0x3036242A1016040ALL);
    for (std::size_t s = 0; s < steps; ++s, src += 48, dst += 64) {
        const __m512i in = _mm512_maskz_loadu_epi8(0xFFFFFFFFFFFFull, src);
        const __m512i values = _mm512_maskz_multishift_epi64_epi8(
            kAllBytes, shifts, _mm512_maskz_permutexvar_epi8(kAllBytes, spread, in));
        _mm512_storeu_si512(dst, _mm512_maskz_permutexvar_epi8(kAllBytes, values, alphabet));
    }
}

// AVX-512 VBMI, decoding: each character's value from a 128-entry table (0x80 outside the
// alphabet; a character of 0x80 or above is caught by its own top bit), joined as in AVX2.
constexpr TLane64 kVbmiReverseLow = MakeLane64([](int i) { return kReverse[static_cast<std::size_t>(i)]; });
constexpr TLane64 kVbmiReverseHigh =
    MakeLane64([](int i) { return kReverse[static_cast<std::size_t>(i + 64)]; });
constexpr TLane64 kVbmiDecodePack = MakeLane64([](int i) { return i < 48 ? i / 3 * 4 + 2 - i % 3 : 0; });

// Decodes steps runs of 64 characters into 48 bytes each. False when a character lies outside
// the alphabet.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) bool
DecodeVbmi(const unsigned char* src, unsigned char* dst, std::size_t steps) {
    const __m512i reverseLow = _mm512_load_si512(kVbmiReverseLow.b);
    const __m512i reverseHigh = _mm512_load_si512(kVbmiReverseHigh.b);
    const __m512i pack = _mm512_load_si512(kVbmiDecodePack.b);
    __m512i bad = _mm512_setzero_si512();
    for (std::size_t s = 0; s < steps; ++s, src += 64, dst += 48) {
        const __m512i in = _mm512_loadu_si512(src);
        const __m512i values = _mm512_permutex2var_epi8(reverseLow, in, reverseHigh);
        bad = _mm512_or_si512(bad, _mm512_or_si512(in, values));
        const __m512i pairs = _mm512_maddubs_epi16(values, _mm512_set1_epi32(0x01400140));
        const __m512i words = _mm512_madd_epi16(pairs, _mm512_set1_epi32(0x00011000));
        _mm512_mask_storeu_epi8(dst, 0xFFFFFFFFFFFFull,
                                _mm512_maskz_permutexvar_epi8(kAllBytes, pack, words));
    }
    return _mm512_movepi8_mask(bad) == 0;
}

#endif

} // namespace

bool BinaryTextPathRuns(TBinaryTextPath path) {
    switch (path) {
    case TBinaryTextPath::Scalar:
        return true;
#ifdef QV_BINARYTEXT_VECTORS
    case TBinaryTextPath::Avx2:
        return CpuHasAvx2();
    case TBinaryTextPath::Avx512Vbmi:
        return CpuHasAvx512Vbmi();
#else
    case TBinaryTextPath::Avx2:
    case TBinaryTextPath::Avx512Vbmi:
        return false;
#endif
    }
    return false;
}

TBinaryTextPath FastestBinaryTextPath() {
    static const TBinaryTextPath fastest =
        BinaryTextPathRuns(TBinaryTextPath::Avx512Vbmi) ? TBinaryTextPath::Avx512Vbmi
        : BinaryTextPathRuns(TBinaryTextPath::Avx2)     ? TBinaryTextPath::Avx2
                                                        : TBinaryTextPath::Scalar;
    return fastest;
}

std::size_t EncodedDataSize(std::size_t n) {
    if (n > 0xFFFFFFFFull - 6)
        throw EConvertError("Value too long for the binary text form");
    return 1 + (n + 4 + 2) / 3 * 4;
}

std::string EncodeData(const std::string& bytes) {
    std::string out;
    AppendEncodedData(bytes, out);
    return out;
}

void AppendEncodedData(std::string_view bytes, std::string& out) {
    AppendEncodedDataOn(FastestBinaryTextPath(), bytes, out);
}

void AppendEncodedDataOn(TBinaryTextPath path, std::string_view bytes, std::string& out) {
    const std::size_t n = bytes.size();
    const std::size_t frame = (n + 4 + 2) / 3 * 3;
    const std::size_t from = out.size();
    out.resize(from + EncodedDataSize(n));
    out[from] = '!';
    char* dst = out.data() + from + 1;

    // The frame is the length, the bytes and the zero fill; read it without building it.
    const auto* src = reinterpret_cast<const unsigned char*>(bytes.data());
    unsigned char head[4] = {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                             static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 24)};
    auto at = [&](std::size_t i) -> unsigned {
        if (i < 4)
            return head[i];
        i -= 4;
        return i < n ? src[i] : 0u;
    };
    std::size_t i = 0;
    // The first two groups touch the length; then plain groups straight from the bytes.
    for (; i < frame && i < 6; i += 3) {
        unsigned v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
        *dst++ = kAlphabet[v >> 18];
        *dst++ = kAlphabet[(v >> 12) & 63];
        *dst++ = kAlphabet[(v >> 6) & 63];
        *dst++ = kAlphabet[v & 63];
    }
    // Bytes frame[i..] map to src[i-4..]. The bulk on the vector unit, whole steps only.
#ifdef QV_BINARYTEXT_VECTORS
    if (path == TBinaryTextPath::Avx512Vbmi && i + 48 <= n + 4) {
        const std::size_t steps = (n + 4 - i) / 48;
        EncodeVbmi(src + (i - 4), dst, steps);
        i += 48 * steps;
        dst += 64 * steps;
    }
    if (path == TBinaryTextPath::Avx2 && i + 28 <= n + 4) {
        const std::size_t steps = (n + 4 - i - 4) / 24; // each step reads 28 bytes
        EncodeAvx2(src + (i - 4), dst, steps);
        i += 24 * steps;
        dst += 32 * steps;
    }
#else
    (void)path;
#endif
    // Then two groups at a time from one 8-byte load while eight source bytes remain (six are
    // used), then whole groups while three remain.
    for (; i + 8 <= n + 4; i += 6) {
        std::uint64_t w;
        std::memcpy(&w, src + (i - 4), 8);
        if constexpr (std::endian::native == std::endian::little)
            w = __builtin_bswap64(w);
        char eight[8];
        std::memcpy(eight, kPairs.pair[(w >> 52) & 0xFFF], 2);
        std::memcpy(eight + 2, kPairs.pair[(w >> 40) & 0xFFF], 2);
        std::memcpy(eight + 4, kPairs.pair[(w >> 28) & 0xFFF], 2);
        std::memcpy(eight + 6, kPairs.pair[(w >> 16) & 0xFFF], 2);
        std::memcpy(dst, eight, 8);
        dst += 8;
    }
    for (; i + 3 <= n + 4; i += 3) {
        const unsigned char* p = src + (i - 4);
        unsigned v = static_cast<unsigned>(p[0]) << 16 | static_cast<unsigned>(p[1]) << 8 | p[2];
        std::memcpy(dst, kPairs.pair[v >> 12], 2);
        std::memcpy(dst + 2, kPairs.pair[v & 0xFFF], 2);
        dst += 4;
    }
    for (; i < frame; i += 3) {
        unsigned v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
        *dst++ = kAlphabet[v >> 18];
        *dst++ = kAlphabet[(v >> 12) & 63];
        *dst++ = kAlphabet[(v >> 6) & 63];
        *dst++ = kAlphabet[v & 63];
    }
}

namespace {

// out keeps its bytes until the decoded size is known: a buffer reused for blocks of one size is
// then written over, never first filled with zeros. The callers drop out on an error.
void DecodeBinaryInto(TBinaryTextPath path, std::string_view text, std::string& out) {
    if (text.empty()) {
        out.clear();
        return;
    }
    if (text[0] != '!') {
        out = DecodeEscaped(std::string(text));
        return;
    }

    const std::size_t chars = text.size() - 1;
    if (chars % 4 != 0)
        throw EConvertError("Invalid binary text: its length is not a multiple of 4");
    if (chars < 8)
        throw EConvertError("Invalid binary text: too short to hold its length");
    const auto* src = reinterpret_cast<const unsigned char*>(text.data()) + 1;
    const std::size_t decoded = chars / 4 * 3;

    auto group = [&](std::size_t g, unsigned char three[3]) {
        const unsigned char* p = src + g * 4;
        unsigned a = kReverse[p[0]], b = kReverse[p[1]], c = kReverse[p[2]], d = kReverse[p[3]];
        if ((a | b | c | d) & 0x80)
            throw EConvertError("Invalid binary text: a character outside the base64 alphabet");
        unsigned v = a << 18 | b << 12 | c << 6 | d;
        three[0] = static_cast<unsigned char>(v >> 16);
        three[1] = static_cast<unsigned char>(v >> 8);
        three[2] = static_cast<unsigned char>(v);
    };

    unsigned char first[6];
    group(0, first);
    group(1, first + 3);
    const std::uint32_t n = static_cast<std::uint32_t>(first[0]) | static_cast<std::uint32_t>(first[1]) << 8 |
                            static_cast<std::uint32_t>(first[2]) << 16 |
                            static_cast<std::uint32_t>(first[3]) << 24;
    // Checked against what the text holds before anything is allocated from it.
    if (n > decoded - 4)
        throw EConvertError("Invalid binary text: its length field exceeds the data");

    out.resize(n);
    auto* dst = reinterpret_cast<unsigned char*>(out.data());
    std::size_t written = 0;
    auto put = [&](const unsigned char* b, std::size_t k) {
        for (std::size_t j = 0; j < k && written < n; ++j)
            dst[written++] = b[j];
    };
    put(first + 4, 2);
    const std::size_t groups = chars / 4;
    std::size_t g = 2;
    // The bulk on the vector unit, whole steps only; a character outside the alphabet is refused
    // as the plain loops below refuse it.
#ifdef QV_BINARYTEXT_VECTORS
    if (path == TBinaryTextPath::Avx512Vbmi) { // written <= n: put stops at n
        const std::size_t steps = std::min((groups - g) / 16, (n - written) / 48);
        if (!DecodeVbmi(src + g * 4, dst + written, steps))
            throw EConvertError("Invalid binary text: a character outside the base64 alphabet");
        g += 16 * steps;
        written += 48 * steps;
    }
    if (path == TBinaryTextPath::Avx2 && written + 32 <= n) {
        const std::size_t steps = std::min((groups - g) / 8, (n - written - 8) / 24); // each stores 32
        if (!DecodeAvx2(src + g * 4, dst + written, steps))
            throw EConvertError("Invalid binary text: a character outside the base64 alphabet");
        g += 8 * steps;
        written += 24 * steps;
    }
#else
    (void)path;
#endif
    // Whole groups with room for a 4-byte store: each character's value comes pre-shifted from
    // its table, and characters outside the alphabet set a bit that is checked once at the end.
    std::uint32_t bad = 0;
    for (; g < groups && written + 4 <= n; ++g) {
        const unsigned char* p = src + g * 4;
        std::uint32_t v =
            kShifted.at[0][p[0]] | kShifted.at[1][p[1]] | kShifted.at[2][p[2]] | kShifted.at[3][p[3]];
        bad |= v;
        std::uint32_t w = v << 8;
        if constexpr (std::endian::native == std::endian::little)
            w = __builtin_bswap32(w);
        std::memcpy(dst + written, &w, 4); // the fourth byte is overwritten by the next group
        written += 3;
    }
    if (bad & kOutsideAlphabet)
        throw EConvertError("Invalid binary text: a character outside the base64 alphabet");
    // Whole groups that land entirely inside the value.
    for (; g < groups && written + 3 <= n; ++g) {
        const unsigned char* p = src + g * 4;
        unsigned a = kReverse[p[0]], b = kReverse[p[1]], c = kReverse[p[2]], d = kReverse[p[3]];
        if ((a | b | c | d) & 0x80)
            throw EConvertError("Invalid binary text: a character outside the base64 alphabet");
        unsigned v = a << 18 | b << 12 | c << 6 | d;
        dst[written] = static_cast<unsigned char>(v >> 16);
        dst[written + 1] = static_cast<unsigned char>(v >> 8);
        dst[written + 2] = static_cast<unsigned char>(v);
        written += 3;
    }
    // The rest: the value's last bytes and the fill, every character still checked.
    for (; g < groups; ++g) {
        unsigned char b[3];
        group(g, b);
        put(b, 3);
    }
}

} // namespace

std::string DecodeData(const std::string& text) {
    std::string out;
    DecodeBinaryInto(FastestBinaryTextPath(), text, out);
    return out;
}

void DecodeDataInto(std::string_view text, std::string& out) {
    DecodeDataIntoOn(FastestBinaryTextPath(), text, out);
}

void DecodeDataIntoOn(TBinaryTextPath path, std::string_view text, std::string& out) {
    try {
        DecodeBinaryInto(path, text, out);
    } catch (...) {
        out.clear();
        throw;
    }
}
