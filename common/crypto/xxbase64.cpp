/*
 * Converts bytes to text and back, six bits per character with the high bits first, using its own
 * 64-character alphabet and no padding characters. The length alone tells how the text ends: one
 * leftover byte becomes two characters, two become three. Decoding reverses this through a table
 * derived from the same alphabet and throws on a character outside it, so no partial result is
 * returned.
 */
#include "common/crypto/xxbase64.h"

#include "common/base/binarytext.h"

#include <array>
#include <cstdint>

namespace {

constexpr char kAlphabet[] = "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

constexpr std::array<std::uint8_t, 256> kReverse = ReverseAlphabet(kAlphabet);

[[noreturn]] void InvalidCharacter() {
    throw EConvertError("Blowfish: Error converting from Base64 - invalid character");
}

} // namespace

std::string XXBase64Encode(const std::string& bytes) {
    const auto* src = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    const std::size_t whole = n / 3;
    const std::size_t rest = n % 3;
    std::string out;
    // Five bytes make 4 + 3 = 7 characters, and decoding those 7 sizes its output as 3 + 2 = 5.
    out.resize(whole * 4 + (rest == 0 ? 0 : rest + 1));
    char* dst = out.data();
    for (std::size_t g = 0; g < whole; ++g, src += 3) {
        unsigned v = static_cast<unsigned>(src[0]) << 16 | static_cast<unsigned>(src[1]) << 8 | src[2];
        dst[0] = kAlphabet[v >> 18];
        dst[1] = kAlphabet[(v >> 12) & 63];
        dst[2] = kAlphabet[(v >> 6) & 63];
        dst[3] = kAlphabet[v & 63];
        dst += 4;
    }
    if (rest == 1) {
        // The missing bytes count as zero: 0x4D alone splits into 19 and 16, giving "HE".
        unsigned v = static_cast<unsigned>(src[0]) << 16;
        dst[0] = kAlphabet[v >> 18];
        dst[1] = kAlphabet[(v >> 12) & 63];
    } else if (rest == 2) {
        unsigned v = static_cast<unsigned>(src[0]) << 16 | static_cast<unsigned>(src[1]) << 8;
        dst[0] = kAlphabet[v >> 18];
        dst[1] = kAlphabet[(v >> 12) & 63];
        dst[2] = kAlphabet[(v >> 6) & 63];
    }
    return out;
}

std::string XXBase64Decode(const std::string& text) {
    const auto* src = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    const std::size_t whole = n / 4;
    const std::size_t rest = n % 4;
    std::string out;
    out.resize(whole * 3 + (rest >= 2 ? rest - 1 : 0));
    auto* dst = reinterpret_cast<unsigned char*>(out.data());
    for (std::size_t g = 0; g < whole; ++g, src += 4) {
        unsigned a = kReverse[src[0]], b = kReverse[src[1]], c = kReverse[src[2]], d = kReverse[src[3]];
        // Alphabet values are below 64, so one test of the combined bits finds a bad character in
        // any of the four places.
        if ((a | b | c | d) & 0x80)
            InvalidCharacter();
        unsigned v = a << 18 | b << 12 | c << 6 | d;
        dst[0] = static_cast<unsigned char>(v >> 16);
        dst[1] = static_cast<unsigned char>(v >> 8);
        dst[2] = static_cast<unsigned char>(v);
        dst += 3;
    }
    // Every trailing character is checked, even the lone one that yields no byte.
    unsigned v = 0;
    for (std::size_t i = 0; i < rest; ++i) {
        unsigned x = kReverse[src[i]];
        if (x & 0x80)
            InvalidCharacter();
        v |= x << (18 - 6 * i);
    }
    // Bits past the last whole byte are ignored, so "HE" and "HF" both decode to 0x4D.
    if (rest >= 2)
        dst[0] = static_cast<unsigned char>(v >> 16);
    if (rest == 3)
        dst[1] = static_cast<unsigned char>(v >> 8);
    return out;
}
