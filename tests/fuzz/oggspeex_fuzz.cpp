// Ogg, Speex and CD track files from anywhere: the page walks, the comment lists and the search
// for the last page, read from the input as a file, and the comment list parser on the raw
// input. Nothing may read out of range or divide by zero.
#include "sharing/props/cdatrack.h"
#include "sharing/props/oggfile.h"
#include "sharing/props/speex.h"
#include "tests/fuzz/propsfuzzfile.h"

#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& path = propsfuzz::WriteInput(data, size);
    TOggFile ogg;
    ogg.ReadFromFile(path);
    ogg.GetTitle();
    ogg.GetYear();
    if (ogg.GetDuration() < 0 || ogg.Streams().size() > TOggFile::kMaxStreams)
        __builtin_trap();
    TSpeex speex;
    speex.ReadFromFile(path);
    speex.GetBitRate();
    speex.GetDuration();
    TCDAtrack track;
    track.ReadFromFile(path);
    if (track.GetDuration() < 0)
        __builtin_trap();
    TVorbisComment comment;
    comment.Parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (comment.Comments().size() > TVorbisComment::kMaxComments)
        __builtin_trap();
    return 0;
}
