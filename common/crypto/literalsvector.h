#pragma once

#include <cstddef>
#include <cstdint>

// Runs of 6-bit Huffman codes read in the vector registers. With the byte permutes of the 512-bit
// extensions, 64 at a time: the stream's bytes spread so that each 64-bit lane holds eight codes,
// each code's bits picked out by a multishift, its symbol and whether it is one looked up by
// permutes. With AVX2, 32 at a time: four codes to a 32-bit lane, moved to a byte each by shifts,
// looked up by byte shuffles. Base64 text coded by its own counts gives 63 of its 64 characters a
// 6-bit code, so most of a file block's stream goes this way.
namespace literals_vector {

// Whether this processor (and its system) runs a vector reader.
bool Available();

// What each 6-bit index (the next six bits of the stream, least significant first) decodes to:
// symbols[i] where escapes[i] is 0; where escapes[i] is 0x80 the code there is of another length
// or no literal, and is left to the caller.
struct TSixBitCodes {
    alignas(64) std::uint8_t symbols[64];
    alignas(64) std::uint8_t escapes[64];
};

// Reads 6-bit codes from the stream whose next bit is bit shift (0 to 7) of *in, up to the first
// index marked an escape, while 64 bytes of input are left before inEnd and 64 bytes of room
// before outEnd, writing their symbols at out (the 64 bytes after the last one written may be
// written over). Returns how many were read. Only where Available() says so.
std::size_t ReadSixBitRun(const std::uint8_t* in, std::uint32_t shift, const std::uint8_t* inEnd,
                          std::uint8_t* out, const std::uint8_t* outEnd, const TSixBitCodes& codes);

} // namespace literals_vector
