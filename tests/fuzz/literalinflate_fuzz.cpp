// The reader of literal-only zlib streams against libdeflate, on any bytes: where it answers, the
// text must be libdeflate's, byte for byte; where it says the room is too small, libdeflate must
// not fit the text in it either. Its output buffers are exactly the room, so a byte written past
// it is caught by the address sanitizer, and the stream is a copy of exactly its size.
//
// An input whose first byte is odd is text instead: its HuffmanZlibCompress stream must give the text
// back, and is read as written and with one byte changed (the last two bytes of the input say where
// and how), so the mutations reach deep into valid streams. Where the first byte's next two bits are
// set too, the text is repeated past the length from which its codes come from a sample of its
// counts, each copy with one byte of its own: a sample unlike the rest of the text is then met
// (that stream is only checked to give the text back). Where the first byte's bit 3 is set, each
// byte of the text below 32 stands for a run of the byte before it, of a length from a table of the
// lengths where the writer's matches change: the stream then holds matches of distance 1.
// The seeds are streams HuffmanZlibCompress wrote, of base64 text, of text with every byte value,
// and of one byte; and texts, short and repeated.
#include "common/crypto/literalinflate.h"

#include "common/crypto/huffmanzlib.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

void Require(bool ok) {
    if (!ok)
        std::abort();
}

constexpr std::size_t kRoom = 1024 * 1024;

void Compare(const std::string& stream) {
    static libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    static std::vector<char> reference(kRoom);
    std::size_t in = 0, written = 0;
    const bool ok = libdeflate_zlib_decompress_ex(d, stream.data(), stream.size(), reference.data(),
                                                  reference.size(), &in, &written) == LIBDEFLATE_SUCCESS;
    auto copy = std::make_unique<char[]>(stream.size());
    std::copy(stream.begin(), stream.end(), copy.get());
    std::vector<std::size_t> rooms = {0, 64, kRoom};
    if (ok)
        rooms.insert(rooms.end(), {written, written == 0 ? 0 : written - 1});
    for (std::size_t room : rooms) {
        // Not cleared: a megabyte of zeros a call would slow the run tenfold. The full room is one
        // buffer kept for the run (exactly its size, so a byte past it is still caught): a fresh
        // megabyte a call is mapped and unmapped by the sanitizer's allocator each time, which
        // cost most of the run's time in the kernel.
        static const auto fullRoom = std::make_unique_for_overwrite<char[]>(kRoom);
        std::unique_ptr<char[]> fresh;
        char* out = fullRoom.get();
        if (room != kRoom) {
            fresh = std::make_unique_for_overwrite<char[]>(room);
            out = fresh.get();
        }
        std::size_t size = 0;
        switch (LiteralZlibInflate(copy.get(), stream.size(), out, room, size)) {
        case TLiteralInflate::Inflated:
            Require(ok && size == written && std::equal(out, out + size, reference.data()));
            break;
        case TLiteralInflate::NoRoom:
            Require(!ok || written > room);
            break;
        case TLiteralInflate::NotHandled:
            break;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    Compare(input);
    if (size < 3 || (data[0] & 1) == 0)
        return 0;
    std::string text = input.substr(1, size - 3);
    if ((data[0] & 8) != 0) {
        static constexpr std::size_t kRunLengths[32] = {
            3,   4,   14,  15,  16,  17,  31,  32,  255,  256,  257,  258,   259,   260,   261, 262,
            263, 513, 514, 515, 516, 517, 518, 519, 1000, 1031, 4096, 30000, 65536, 70000, 8,   9};
        std::string runs;
        for (const char c : text) {
            const auto b = static_cast<unsigned char>(c);
            if (b < 32)
                runs.append(kRunLengths[b], runs.empty() ? 'A' : runs.back());
            else
                runs += c;
        }
        text = runs;
    }
    const bool repeated = (data[0] & 6) == 6 && !text.empty();
    if (repeated) {
        const std::string copy = text;
        for (std::uint8_t mark = 0; text.size() < 65 * 1024; ++mark)
            text.append(copy).back() = static_cast<char>(mark);
    }
    std::string stream(text.size() + text.size() / 2 + 1024, '\0');
    stream.resize(HuffmanZlibCompress(text.data(), text.size(), stream.data(), stream.size()));
    if (stream.empty())
        return 0;
    static libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    std::string back(text.size(), '\0');
    std::size_t written = 0;
    Require(libdeflate_zlib_decompress(d, stream.data(), stream.size(), back.data(), back.size(), &written) ==
                LIBDEFLATE_SUCCESS &&
            written == text.size() && back == text);
    if (repeated)
        return 0; // its stream is read like a short text's, at many times the cost
    Compare(stream);
    stream[data[size - 2] * stream.size() / 256] ^= static_cast<char>(data[size - 1] | 1);
    Compare(stream);
    return 0;
}
