// The writer of short messages' zlib streams: every input is compressed, and the stream must
// inflate to exactly the input through zlib's reader and through libdeflate's (the peers' reader).
// The room is exactly what the stream needs, then one byte less: the buffers are exactly that
// long, so a byte written past the room is caught by the address sanitizer.
#include "common/crypto/fixedzlib.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

void Require(bool ok) {
    if (!ok)
        std::abort();
}

void RequireInflates(const char* stream, std::size_t size, const std::uint8_t* text, std::size_t textSize) {
    std::string out(textSize + 1, '\0');
    uLongf outSize = static_cast<uLongf>(out.size());
    uLong inSize = static_cast<uLong>(size);
    Require(uncompress2(reinterpret_cast<Bytef*>(out.data()), &outSize,
                        reinterpret_cast<const Bytef*>(stream), &inSize) == Z_OK);
    Require(inSize == size && outSize == textSize &&
            out.compare(0, textSize, reinterpret_cast<const char*>(text), textSize) == 0);

    static libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    std::size_t in = 0, written = 0;
    Require(libdeflate_zlib_decompress_ex(d, stream, size, out.data(), out.size(), &in, &written) ==
            LIBDEFLATE_SUCCESS);
    Require(in == size && written == textSize &&
            out.compare(0, textSize, reinterpret_cast<const char*>(text), textSize) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A copy of exactly the input's size: a read past its end is caught under any driver.
    auto input = std::make_unique<char[]>(size);
    std::copy(data, data + size, input.get());
    const char* text = input.get();
    // Fixed codes take at most 9 bits a byte, besides the frame.
    const std::size_t bound = size + size / 8 + 16;
    auto wide = std::make_unique<char[]>(bound);
    const std::size_t packed = FixedZlibCompress(text, size, wide.get(), bound);
    Require(packed != 0 && packed <= bound);
    RequireInflates(wide.get(), packed, data, size);

    auto exact = std::make_unique<char[]>(packed);
    Require(FixedZlibCompress(text, size, exact.get(), packed) == packed);
    Require(std::string(exact.get(), packed) == std::string(wide.get(), packed));
    auto tight = std::make_unique<char[]>(packed - 1);
    Require(FixedZlibCompress(text, size, tight.get(), packed - 1) == 0);

    // The room the wire gives (a stream no shorter than the text is of no use), as its own buffer.
    if (size >= 2) {
        auto room = std::make_unique<char[]>(size - 1);
        const std::size_t shorter = FixedZlibCompress(text, size, room.get(), size - 1);
        Require(shorter == (packed <= size - 1 ? packed : 0));
    }
    return 0;
}
