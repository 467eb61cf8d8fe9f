#pragma once

// The bits of a run of Huffman codes as the zlib writers' bit writer puts them, after three held
// bits and before one more: written with the vector registers (where the processor has them) or a
// code at a time. For the tests and the fuzz target that hold the two ways to the same bits.

#include "common/crypto/zlibstream.h"

#include <cstdint>
#include <optional>
#include <string>

// nullopt where the stream did not fit its room.
inline std::optional<std::string> CodesWritten(const std::string& text, const std::uint32_t* codes,
                                               std::size_t room, bool vector) {
    std::string out(room, '\0');
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    zlibstream::TBits w(o, o + room);
    w.Put(5, 3);
    w.PutCodes(reinterpret_cast<const unsigned char*>(text.data()), text.size(), codes, 15, vector);
    w.Put(1, 1);
    const unsigned char* end = w.Finish();
    if (end == nullptr)
        return std::nullopt;
    out.resize(static_cast<std::size_t>(end - o));
    return out;
}
