#pragma once

#include <cstddef>
#include <cstdint>

// Huffman codes of bytes written 64 bytes at a time in the processor's 512-bit registers, for
// processors with the byte permutes of the 512-bit extensions: the codes and lengths looked up by
// permutes, then pairs of codes joined into 16, 32 and 64 bits by variable shifts, so each group
// of eight bytes costs one append to the stream. Processors with AVX2 alone take groups of 32 bytes
// in the 256-bit registers the same way, the codes and lengths looked up by byte shuffles; where
// the codes of 4 to 7 bits lie within 80 byte values (a file block's text), those groups go by a
// faster road whose appends do not wait for one another. A group holding a byte of 128 and more or
// one whose code is longer than 8 bits is written a code at a time; the bits are the same either
// way.
namespace codes_vector {

// Whether this processor (and its system) runs a vector writer (either form).
bool Available();

// Appends the codes of the first bytes of in (n of them) to the stream at out, continuing the held
// bits (fewer than 32 of them, least significant first), as long as whole groups (of 64 or 32 bytes) are
// left and their codes surely fit before end (none where the processor lacks the extensions).
// codes[b] holds byte b's code (bit-reversed, as deflate sends it) in its low 16 bits and its
// length (1 to 15) from bit 16. On return out, bits and count say where the stream stands (fewer
// than 8 bits held). Returns how many bytes of in were written.
std::size_t PutCodes(const unsigned char* in, std::size_t n, const std::uint32_t* codes, unsigned char*& out,
                     const unsigned char* end, std::uint64_t& bits, std::uint32_t& count);

} // namespace codes_vector
