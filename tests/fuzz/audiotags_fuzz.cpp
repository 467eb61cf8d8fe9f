// Audio tags of files from anywhere: ID3v1 with Lyrics3, ID3v2 (all versions, unsynchronised,
// extended headers) and APE, read from the input as a file, and the frame text decoder on the raw
// input. Nothing may read out of range, loop without end or allocate by a length from the input.
#include "sharing/props/audiotags.h"

#include "tests/fuzz/propsfuzzfile.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& path = propsfuzz::WriteInput(data, size);
    TID3v1 v1;
    if (v1.ReadFromFile(path) && v1.TotalTagSize() > static_cast<std::int64_t>(size))
        __builtin_trap();
    TID3v2 v2;
    if (v2.ReadFromFile(path) && v2.Size() > static_cast<std::int64_t>(size))
        __builtin_trap();
    TAPETag ape;
    ape.ReadFromFile(path);
    for (const auto& [key, value] : ape.Items())
        if (value.size() > TAPETag::kMaxValue * 2)
            __builtin_trap();
    ape.Item("Title");
    DecodeFrameText(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
