#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

namespace testsupport {

// The bytes of a shared test file at offset .. offset + count: a pattern that depends only on the
// position, so a friend can write a file (whole, or sparse in parts) and a test can check any
// copy of it without keeping the file in memory. Random-looking, so it does not compress.
inline std::string RandomFileBytes(std::int64_t offset, std::size_t count) {
    // Byte b of word w (the bytes 8w .. 8w + 7) is byte b, little end first, of a SplitMix64 value.
    auto word = [](std::uint64_t w) {
        std::uint64_t z = w + 0x9E3779B97F4A7C15ull;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    };
    std::string out(count, '\0');
    std::size_t i = 0;
    auto bytes = [&](std::uint64_t z, std::uint64_t from) {
        for (std::uint64_t b = from; b < 8 && i < count; ++b, ++i)
            out[i] = static_cast<char>((z >> (b * 8)) & 0xFF);
    };
    const auto start = static_cast<std::uint64_t>(offset);
    if (start % 8 != 0 && count > 0)
        bytes(word(start / 8), start % 8);
    // Whole words at once: a test of hundreds of megabytes makes and checks every byte, unoptimised.
    for (; i + 8 <= count; i += 8) {
        std::uint64_t z = word((start + i) / 8);
        if constexpr (std::endian::native == std::endian::big)
            z = __builtin_bswap64(z);
        std::memcpy(out.data() + i, &z, 8);
    }
    if (i < count)
        bytes(word((start + i) / 8), 0);
    return out;
}

} // namespace testsupport
