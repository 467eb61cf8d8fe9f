// Compressed audio streams from anywhere: every reader of the family reads the same input as a
// file (AAC, AC-3, DTS, Musepack, TwinVQ). Nothing may read out of range or divide by zero.
#include "sharing/props/aacfile.h"
#include "sharing/props/ac3file.h"
#include "sharing/props/dtsfile.h"
#include "sharing/props/mpegplus.h"
#include "sharing/props/twinvq.h"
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
    TAACfile aac;
    Ask(aac, path);
    TAC3File ac3;
    Ask(ac3, path);
    TDTS dts;
    Ask(dts, path);
    TMPEGplus mpc;
    Ask(mpc, path);
    TTwinVQ vqf;
    Ask(vqf, path);
    if (size >= 2) {
        AC3SampleRate(data[0]);
        AC3BitRate(data[1]);
        DTSSampleRate(DTSFrequencyField(data[0]));
        DTSBitRate(DTSRateField(data[0], data[1]));
    }
    return 0;
}
