// CBC decryption of a whole text (64 blocks at a time in the vector registers where the processor
// has them, then eight, four and one) against one block at a time: the same bytes and chain
// register for any key, length and cipher text. The input: a key length and key, a length in
// blocks (two bytes, up to 4095), the chain register, then the bytes the text is filled with
// (repeated as needed).
#include "common/crypto/blowfish.h"

#include <array>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::size_t pos = 0;
    const auto next = [&]() -> std::uint8_t { return pos < size ? data[pos++] : 0; };
    std::string key(1 + next() % 56, '\0');
    for (auto& c : key)
        c = static_cast<char>(next());
    std::size_t blocks = next();
    blocks = (blocks << 8 | next()) % 4096;
    std::array<unsigned char, 8> wholeChain{};
    for (auto& c : wholeChain)
        c = next();
    std::string whole(8 * blocks, '\0');
    std::size_t fill = pos;
    for (auto& c : whole) {
        if (fill >= size)
            fill = pos;
        c = fill < size ? static_cast<char>(data[fill++]) : '\x5a';
    }
    TBlowCore core;
    core.SetKey(reinterpret_cast<const unsigned char*>(key.data()), key.size());
    std::string single = whole;
    std::array<unsigned char, 8> singleChain = wholeChain;
    core.DecryptCBC(reinterpret_cast<unsigned char*>(whole.data()), blocks, wholeChain.data());
    for (std::size_t i = 0; i < blocks; ++i)
        core.DecryptCBC(reinterpret_cast<unsigned char*>(single.data()) + 8 * i, 1, singleChain.data());
    if (whole != single || wholeChain != singleChain)
        __builtin_trap();
    return 0;
}
