#pragma once

#include <cstddef>
#include <cstdint>

// CBC decryption of 64 blocks at a time in the processor's 512-bit registers, a register per byte
// of the blocks, the S-boxes looked up by byte permutes; for processors with the byte permutes of
// the 512-bit extensions. There is no AVX2 form: eight blocks to a register, the S-boxes read by
// gathers, measured slower than the eight blocks interleaved in the general registers that
// TBlowCore::DecryptCBC decrypts without it.
namespace blowfish_sliced {

// Whether this processor (and its system) runs the vector decryption.
bool Available();

// Decrypts in place, under the key schedule p and s, the first blocks of data that fill whole
// groups of 64 (none where the processor lacks the extensions), updating the 8-byte chain register
// as one block at a time would. Returns how many blocks it decrypted.
std::size_t DecryptCBC(const std::uint32_t p[18], const std::uint32_t s[4][256], unsigned char* data,
                       std::size_t blocks, unsigned char chain[8]);

} // namespace blowfish_sliced
