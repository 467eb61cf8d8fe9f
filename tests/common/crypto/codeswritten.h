#pragma once

// The bits of a run of Huffman codes as the zlib writers' bit writer puts them, after some held
// bits and before one more: written with the vector registers (where the processor has them) or a
// code at a time. For the tests and the fuzz target that hold the two ways to the same bits.

#include "common/crypto/zlibstream.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

// nullopt where the stream did not fit its room. longest: the longest of the codes (PutCodes joins
// four codes of up to 14 bits into at most 56, while 15 can make more); oneByOne: each code through
// Put, the plainest way, as the reference; held: how many bits the writer holds before the codes
// (0 to 31). A writer that touches a byte past its room ends the program.
inline std::optional<std::string> CodesWritten(const std::string& text, const std::uint32_t* codes,
                                               std::size_t room, bool vector, std::uint32_t longest = 15,
                                               bool oneByOne = false, std::uint32_t held = 3) {
    constexpr std::size_t kGuard = 16;
    constexpr char kGuardByte = '\xA5';
    std::string out(room + kGuard, kGuardByte);
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    zlibstream::TBits w(o, o + room);
    w.Put(0x2D5A'5A5Du & ((std::uint64_t{1} << held) - 1), held);
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    if (oneByOne) {
        for (std::size_t i = 0; i < text.size(); ++i)
            w.Put(codes[in[i]] & 0xFFFF, codes[in[i]] >> 16);
    } else {
        w.PutCodes(in, text.size(), codes, longest, vector);
    }
    w.Put(1, 1);
    const unsigned char* end = w.Finish();
    if (std::any_of(out.begin() + static_cast<std::ptrdiff_t>(room), out.end(),
                    [](char c) { return c != kGuardByte; })) {
        std::fprintf(stderr, "the bit writer wrote past its room of %zu bytes\n", room);
        std::abort();
    }
    if (end == nullptr)
        return std::nullopt;
    out.resize(static_cast<std::size_t>(end - o));
    return out;
}
