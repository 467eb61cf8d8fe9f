// Huffman codes written 64 bytes at a time in the vector registers (where the processor has them)
// against a code at a time: the same bits, and the same failure when the room runs out, for any
// codes, text and room. The input: the longest code (1 to 15 bits), a room in bytes (two bytes),
// then 256 code bytes (each code's bits and length drawn from them) and the text.
#include "tests/common/crypto/codeswritten.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::size_t pos = 0;
    const auto next = [&]() -> std::uint8_t { return pos < size ? data[pos++] : 0; };
    const std::uint32_t longest = 1 + next() % 15;
    std::size_t room = next();
    room = 1 + (room << 8 | next());
    std::uint32_t codes[256];
    for (auto& code : codes) {
        const std::uint32_t b = next();
        const std::uint32_t length = 1 + b % longest;
        code = ((b * 2654435761u) >> 7 & ((1u << length) - 1)) | length << 16;
    }
    const std::string text(reinterpret_cast<const char*>(data) + pos, size - pos);
    if (CodesWritten(text, codes, room, true) != CodesWritten(text, codes, room, false))
        __builtin_trap();
    return 0;
}
