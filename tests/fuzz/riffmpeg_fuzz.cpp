// RIFF files and MPEG program and video streams from anywhere: the chunk walks, the packet scan
// and the time codes, read from the input as a file. Nothing may read out of range, loop without
// end or report a negative duration.
#include "sharing/props/mpegfile.h"
#include "sharing/props/rifffile.h"
#include "tests/fuzz/propsfuzzfile.h"

#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& path = propsfuzz::WriteInput(data, size);
    TRiffFile riff;
    riff.ReadFromFile(path);
    riff.GetBitRate();
    if (riff.GetDuration() < 0)
        __builtin_trap();
    TMPegFile stream;
    stream.ReadFromFile(path);
    stream.GetWidth();
    stream.GetSampleRate();
    if (stream.GetDuration() < 0)
        __builtin_trap();
    TMPegVFile video;
    if (video.ReadFromFile(path) && (video.GetWidth() < 10 || video.GetHeight() < 10))
        __builtin_trap();
    TSequenceHeader header;
    ParseSequenceHeader(std::string_view(reinterpret_cast<const char*>(data), size), header);
    return 0;
}
