/*
 * Recognizes a DTS stream by the sync word at its start, looks up the rate codes of the first
 * frame header in tables and works out the duration from file size and bit rate.
 */
#include "sharing/props/dtsfile.h"

#include "sharing/props/readerio.h"

std::int32_t DTSSampleRate(std::uint32_t sfreq) {
    static const std::int32_t rates[16] = {0,     8000, 16000, 32000, 0,     0,     11025, 22050,
                                           44100, 0,    0,     12000, 24000, 48000, 0,     0};
    return rates[sfreq & 0xF];
}

std::int32_t DTSBitRate(std::uint32_t rate) {
    static const std::int32_t rates[32] = {32,   56,   64,   96,   112,  128,  192,  224,  256,   320,  384,
                                           448,  512,  576,  640,  768,  960,  1024, 1152, 1280,  1344, 1408,
                                           1411, 1472, 1536, 1920, 2048, 3072, 3840, 0,    65535, 1};
    return rates[rate & 0x1F];
}

bool TDTS::ReadFromFile(const std::string& path) {
    fileSize_ = 0;
    sampleRate_ = 0;
    bitRate_ = 0;
    TReaderFile file(path);
    const std::string head = file.ReadAt(0, 15);
    if (head.size() < 4 || BE32(head, 0) != 0x7FFE8001)
        return false;
    // A file cut right after the sync word is still accepted, with both rates left at 0.
    if (head.size() >= 10) {
        sampleRate_ = DTSSampleRate(DTSFrequencyField(static_cast<std::uint8_t>(head[8])));
        bitRate_ =
            DTSBitRate(DTSRateField(static_cast<std::uint8_t>(head[8]), static_cast<std::uint8_t>(head[9])));
    }
    fileSize_ = file.Size();
    return true;
}

std::int64_t TDTS::GetDuration() {
    // Bits divided by kbit/s give milliseconds: 960000 bytes at 768 kbit/s make 10000.
    return bitRate_ > 0 ? fileSize_ * 8 / bitRate_ : 0;
}
