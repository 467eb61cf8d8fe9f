#pragma once

#include <cstdint>
#include <string>

namespace testsupport {

// The bytes of a shared test file at offset .. offset + count: a pattern that depends only on the
// position, so a friend can write a file (whole, or sparse in parts) and a test can check any
// copy of it without keeping the file in memory. Random-looking, so it does not compress.
inline std::string RandomFileBytes(std::int64_t offset, std::size_t count) {
    std::string out(count, '\0');
    for (std::size_t i = 0; i < count;) {
        const std::uint64_t at = static_cast<std::uint64_t>(offset) + i;
        std::uint64_t z = (at / 8) + 0x9E3779B97F4A7C15ull;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        for (std::uint64_t b = at % 8; b < 8 && i < count; ++b, ++i)
            out[i] = static_cast<char>((z >> (b * 8)) & 0xFF);
    }
    return out;
}

} // namespace testsupport
