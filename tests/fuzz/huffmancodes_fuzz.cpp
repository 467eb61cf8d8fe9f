// Huffman codes written by the bit writer, with the vector registers (where the processor has them)
// and without, against a code at a time: the same bits, and the same failure when the room runs
// out, for any codes, text, held bits and room. The input: the longest code (1 to 15 bits; the same
// byte / 15 adds to the 3 bits held before, up to 20), a room in bytes (two bytes), then 256 code
// bytes (each code's bits and length drawn from them) and the text.
#include "tests/common/crypto/codeswritten.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::size_t pos = 0;
    const auto next = [&]() -> std::uint8_t { return pos < size ? data[pos++] : 0; };
    const std::uint8_t first = next();
    const std::uint32_t longest = 1 + first % 15;
    const std::uint32_t held = 3 + first / 15;
    std::size_t room = next();
    room = 1 + (room << 8 | next());
    std::uint32_t codes[256];
    for (auto& code : codes) {
        const std::uint32_t b = next();
        const std::uint32_t length = 1 + b % longest;
        code = ((b * 2654435761u) >> 7 & ((1u << length) - 1)) | length << 16;
    }
    const std::string text(reinterpret_cast<const char*>(data) + pos, size - pos);
    const auto expected = CodesWritten(text, codes, room, false, longest, true, held);
    if (CodesWritten(text, codes, room, true, longest, false, held) != expected ||
        CodesWritten(text, codes, room, false, longest, false, held) != expected)
        __builtin_trap();
    return 0;
}
