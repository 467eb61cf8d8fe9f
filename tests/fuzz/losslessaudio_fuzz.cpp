// Lossless audio files from anywhere: every reader of the family reads the same input as a file
// (FLAC with its metadata blocks and comments, Monkey's Audio, OptimFROG, TTA). Nothing may read
// out of range or divide by zero.
#include "sharing/props/flacfile.h"
#include "sharing/props/monkey.h"
#include "sharing/props/optimfrog.h"
#include "sharing/props/ttafile.h"
#include "tests/fuzz/propsfuzzfile.h"

#include <cstdint>

namespace {

void Ask(TBasefile& reader, const std::string& path) {
    reader.ReadFromFile(path);
    if (reader.GetDuration() < 0)
        __builtin_trap();
    reader.GetBitRate();
    reader.GetSampleRate();
    reader.GetTitle();
    reader.GetArtist();
    reader.GetAlbum();
    reader.GetYear();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& path = propsfuzz::WriteInput(data, size);
    TFLACfile flac;
    Ask(flac, path);
    TMonkey ape;
    Ask(ape, path);
    TOptimFrog ofr;
    Ask(ofr, path);
    TTTA tta;
    Ask(tta, path);
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    if (ValidUtf8Prefix(bytes).size() > bytes.size())
        __builtin_trap();
    return 0;
}
