/*
 * Recognises an AC-3 file by the sync word in its first two bytes and takes the first frame's
 * rates as holding for the whole file.
 */
#include "sharing/props/ac3file.h"

#include "sharing/props/readerio.h"

std::int32_t AC3SampleRate(std::uint8_t rateByte) {
    static const std::int32_t rates[4] = {48000, 44100, 32000, 0};
    return rates[rateByte >> 6];
}

std::int32_t AC3BitRate(std::uint8_t rateByte) {
    static const std::int32_t rates[] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                         192, 224, 256, 320, 384, 448, 512, 576, 640};
    // Two neighbouring codes share one bit rate: 0x1C is code 28, index 14, 384 kbit/s. Codes from
    // 38 up fall past the table.
    const std::size_t index = (rateByte & 0x3F) / 2u;
    return index < std::size(rates) ? rates[index] : 0;
}

bool TAC3File::ReadFromFile(const std::string& path) {
    fileSize_ = 0;
    sampleRate_ = 0;
    bitRate_ = 0;
    TReaderFile file(path);
    const std::string head = file.ReadAt(0, 5);
    if (head.size() < 2 || Byte(head, 0) != 0x0B || Byte(head, 1) != 0x77)
        return false;
    // Sync word, then the 16-bit check word, then the rate byte.
    if (head.size() == 5) {
        sampleRate_ = AC3SampleRate(static_cast<std::uint8_t>(head[4]));
        bitRate_ = AC3BitRate(static_cast<std::uint8_t>(head[4]));
    }
    fileSize_ = file.Size();
    return true;
}

std::int64_t TAC3File::GetDuration() {
    // Bits divided by kbit/s give milliseconds: 480000 bytes at 384 last 10000. An unknown bit
    // rate gives 0.
    return bitRate_ > 0 ? fileSize_ * 8 / bitRate_ : 0;
}
