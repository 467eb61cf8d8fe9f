// MPEG audio files from anywhere: the frame search, the VBR headers and the tags behind them,
// read from the input as a file, and the frame helpers on every window of the input. Nothing may
// read out of range or divide by zero.
#include "sharing/props/mpegaudio.h"

#include "tests/fuzz/propsfuzzfile.h"

#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& path = propsfuzz::WriteInput(data, size);
    TMPEGaudio reader;
    reader.ReadFromFile(path);
    reader.GetBitRate();
    if (reader.GetDuration() < 0)
        __builtin_trap();
    reader.GetSampleRate();
    reader.GetTitle();
    reader.GetArtist();
    reader.GetAlbum();
    reader.GetYear();
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (std::size_t i = 0; i + 4 <= bytes.size() && i < 64; ++i) {
        const std::string_view window = bytes.substr(i, 4);
        const TMPEGFrameHeader h = DecodeFrameHeader(window);
        FrameBitRate(h);
        FrameLength(h);
        VBRHeaderOffset(h);
        if (IsFrameHeader(window) && FrameLength(h) <= 0)
            __builtin_trap();
    }
    return 0;
}
