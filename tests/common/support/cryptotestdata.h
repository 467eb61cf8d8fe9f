#pragma once

#include "common/base/textutils.h"

#include <cstddef>
#include <random>
#include <stdexcept>
#include <string>

// Test data shared by the cipher tests and the generated vector tables.
namespace cryptotest {

// The same bytes as pattern(n, salt) in tools/vectors/crypto_vectors.py.
inline std::string Pattern(std::size_t n, int salt) {
    std::string out(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<char>((i * 31 + static_cast<std::size_t>(salt) * 17 + 7) & 0xFF);
    return out;
}

// n bytes that look random, the same for the same seed on every run.
inline std::string SeededBytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>(rng());
    return s;
}

inline std::string FromHex(const std::string& hex) {
    auto nibble = [](char c) -> int {
        const int value = HexDigitValue(c);
        if (value < 0)
            throw std::invalid_argument("not hex");
        return value;
    };
    std::string out(hex.size() / 2, '\0');
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
    return out;
}

inline std::string ToHex(const std::string& bytes) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

} // namespace cryptotest
