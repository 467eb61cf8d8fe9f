// Windows Media files from anywhere: the ASF header objects and their attributes, read from the
// input as a file. Nothing may read out of range, and the duration may not be negative.
#include "sharing/props/wmafile.h"

#include "tests/fuzz/propsfuzzfile.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TWMAfile reader;
    if (!reader.ReadFromFile(propsfuzz::WriteInput(data, size)))
        __builtin_trap(); // any file that opens is accepted
    if (reader.GetDuration() < 0)
        __builtin_trap();
    reader.GetFileType();
    reader.GetBitRate();
    reader.GetSampleRate();
    reader.GetWidth();
    reader.GetHeight();
    reader.GetTitle();
    reader.GetArtist();
    reader.GetAlbum();
    reader.GetYear();
    reader.GetIsProtected();
    return 0;
}
