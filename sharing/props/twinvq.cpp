/*
 * Reads the rates from a fixed big-endian header, estimates the playing time from the data size,
 * and collects the text chunks up to the audio data. ReadFromFile clears the old values and fills
 * the fields; the text getters then search the collected chunks through Chunk.
 */
#include "sharing/props/twinvq.h"

#include "sharing/props/readerio.h"

#include <cmath>
#include <cstdlib>

namespace {

// The first chunk header follows the 12-byte file header and the 4-byte size of the header part.
constexpr std::int64_t kFirstChunk = 16;
constexpr std::size_t kChunkHeaderSize = 8;
const char* const kKeptChunks[] = {"NAME", "AUTH", "ALBM", "COMT", "(c) ", "FILE"};

bool IsKept(const std::string& id) {
    for (const char* kept : kKeptChunks)
        if (id == kept)
            return true;
    return false;
}

} // namespace

void TTwinVQ::ResetData() {
    fileSize_ = 0;
    bitRate_ = 0;
    sampleRate_ = 0;
    seconds_ = 0;
    chunks_.clear();
}

bool TTwinVQ::ReadFromFile(const std::string& path) {
    ResetData();
    try {
        TReaderFile file(path);
        const std::string header = file.ReadAt(0, kHeaderSize);
        if (header.size() < kHeaderSize)
            return false;
        fileSize_ = file.Size();
        // A file without the mark is still accepted, with just its size filled in.
        if (header.compare(0, 4, "TWIN") != 0)
            return true;
        const std::uint32_t kbits = BE32(header, 28) & 0xFFFF;
        bitRate_ = static_cast<std::int32_t>(kbits * 1000);
        // 11, 22 and 44 are short for the exact rates; another value counts as whole kHz, so 8
        // gives 8000.
        const std::uint32_t rate = BE32(header, 32) & 0xFFFF;
        sampleRate_ = rate == 11   ? 11025
                      : rate == 22 ? 22050
                      : rate == 44 ? 44100
                                   : static_cast<std::int32_t>(rate * 1000);
        const std::int64_t dataSize = fileSize_ - static_cast<std::int64_t>(BE32(header, 12) & 0xFFFF) - 20;
        // One kbit/s is 125 bytes per second: 1,000,000 bytes at 80 kbit/s last 100 seconds.
        if (kbits != 0)
            seconds_ = static_cast<double>(std::llabs(dataSize)) / 125.0 / kbits;

        std::int64_t at = kFirstChunk;
        for (int n = 0; n < kMaxChunks && at < fileSize_; ++n) {
            const std::string chunkHeader = file.ReadAt(at, kChunkHeaderSize);
            if (chunkHeader.size() < kChunkHeaderSize)
                break;
            const std::string id = chunkHeader.substr(0, 4);
            if (id == "DATA")
                break;
            // A control character in the id means the walk has left the chunk list, so it stops.
            bool printable = true;
            for (char c : id)
                printable = printable && static_cast<unsigned char>(c) >= 0x20;
            if (!printable)
                break;
            const std::uint32_t size = BE32(chunkHeader, 4);
            const std::int64_t dataAt = at + static_cast<std::int64_t>(kChunkHeaderSize);
            if (IsKept(id)) {
                const std::string text = file.ReadAt(dataAt, std::min<std::size_t>(size, kMaxChunkText));
                chunks_.emplace_back(id, TrimBlanks(Utf8OrLatin1(text)));
            }
            // The step uses the full size even when less text was kept. In 64 bits it cannot wrap,
            // and it moves on by at least the chunk header.
            at = dataAt + size;
        }
        return true;
    } catch (const Exception&) {
        return false;
    }
}

std::string TTwinVQ::Chunk(const std::string& id) const {
    // With duplicate chunks the first one wins.
    for (const auto& [key, value] : chunks_)
        if (key == id)
            return value;
    return {};
}

std::int64_t TTwinVQ::GetDuration() {
    return RoundHalfEven(seconds_ * 1000);
}
