// MP4 files from anywhere: the atom walk with its bounds on depth and count, the decoder
// descriptor and the metadata items, read from the input as a file.
#include "sharing/props/mp4file.h"

#include "tests/fuzz/propsfuzzfile.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TMP4file reader;
    if (!reader.ReadFromFile(propsfuzz::WriteInput(data, size)))
        __builtin_trap();
    if (reader.Items().size() > TMP4file::kMaxItems || reader.Tracks().size() > TMP4file::kMaxTracks)
        __builtin_trap();
    if (reader.GetDuration() < 0)
        __builtin_trap();
    reader.GetFileType();
    reader.GetBitRate();
    reader.GetSampleRate();
    reader.GetTitle();
    reader.GetArtist();
    reader.GetAlbum();
    reader.GetYear();
    return 0;
}
