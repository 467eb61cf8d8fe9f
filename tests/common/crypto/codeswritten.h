#pragma once

// The bits of a run of Huffman codes as the zlib writers' bit writer puts them, after a few held
// bits (three unless asked) and before one more: written with the vector registers (where the processor has
// them) or a code at a time. For the tests and the fuzz target that hold the two ways to the same bits.

#include "common/crypto/zlibstream.h"

#include <cstdint>
#include <optional>
#include <string>

// nullopt where the stream did not fit its room. longest: the longest of the codes (PutCodes puts
// four codes of up to 14 bits between two stores); oneByOne: each code through Put, the plainest
// way, as the reference; held: how many bits (of 0x55) go before the codes.
inline std::optional<std::string> CodesWritten(const std::string& text, const std::uint32_t* codes,
                                               std::size_t room, bool vector, std::uint32_t longest = 15,
                                               bool oneByOne = false, std::uint32_t held = 3) {
    std::string out(room, '\0');
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    zlibstream::TBits w(o, o + room);
    w.Put(0x55 & ((1u << held) - 1), held);
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    if (oneByOne) {
        for (std::size_t i = 0; i < text.size(); ++i)
            w.Put(codes[in[i]] & 0xFFFF, codes[in[i]] >> 16);
    } else {
        w.PutCodes(in, text.size(), codes, longest, vector);
    }
    w.Put(1, 1);
    const unsigned char* end = w.Finish();
    if (end == nullptr)
        return std::nullopt;
    out.resize(static_cast<std::size_t>(end - o));
    return out;
}
