#include "common/base/binarytext.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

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

} // namespace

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

void AppendEncodedData(const std::string& bytes, std::string& out) {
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
    // Bytes frame[i..] map to src[i-4..]. Two groups at a time from one 8-byte load while eight
    // source bytes remain (six are used), then whole groups while three remain.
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

void DecodeBinaryInto(std::string_view text, std::string& out) {
    out.clear();
    if (text.empty())
        return;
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
    DecodeBinaryInto(text, out);
    return out;
}

void DecodeDataInto(std::string_view text, std::string& out) {
    try {
        DecodeBinaryInto(text, out);
    } catch (...) {
        out.clear();
        throw;
    }
}
