/*
 * Takes audio and video properties from a single buffer with the head of a RIFF file. ReadFromFile
 * clears the old results and branches on the form type: WAVE has its format read at a fixed place,
 * while AVI is walked chunk by chunk, from the top level through WalkHeaderList down to
 * WalkStreamList. The walks share the buffer and pass positions in it, each bounded by the end of
 * the enclosing list, and leave their findings in the members. Duration and overall bit rate come
 * last, since they need the frame count and frame rate.
 */
#include "sharing/props/rifffile.h"

#include "sharing/props/readerio.h"

#include <algorithm>
#include <cmath>

namespace {

// One chunk of a RIFF walk: its id, where its data starts and ends (cut to the walk's end) and
// where the next chunk starts.
struct TChunk {
    // A view into the walked buffer, valid only as long as that buffer.
    std::string_view Id;
    std::size_t Data = 0;
    std::size_t DataEnd = 0;
    // 64 bits wide and not cut: it may point past the walk's end, which is what stops the loops.
    std::uint64_t Next = 0;
};

// The chunk at p, when its id and size lie before end.
bool ChunkAt(std::string_view head, std::size_t p, std::size_t end, TChunk& chunk) {
    // p is compared first, as end - p would wrap for a p beyond end.
    if (p > end || end - p < 8)
        return false;
    chunk.Id = head.substr(p, 4);
    const std::uint64_t size = LE32(head, p + 4);
    chunk.Data = p + 8;
    chunk.DataEnd = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.Data + size, end));
    // At least p + 8 even for a size of 0, so each walk moves forward. A chunk at 12 with size 100
    // has its data at 20 and the next chunk at 120.
    chunk.Next = chunk.Data + size;
    // No word alignment, except for a list of stream names with an odd size.
    if (chunk.Id == "LIST" && Fits(head, chunk.Data, 4) && head.substr(chunk.Data, 4) == "strn" && (size & 1))
        ++chunk.Next;
    return true;
}

bool IsListOf(std::string_view head, const TChunk& chunk, std::string_view type) {
    // The list type fills the first four data bytes, so callers begin their inner walk at Data +
    // 4.
    return chunk.Id == "LIST" && chunk.Data + 4 <= chunk.DataEnd && head.substr(chunk.Data, 4) == type;
}

// Rounding of values that may exceed 32 bits.
std::int64_t Round64(double value) {
    // NaN, infinities and values near or beyond the 64-bit limit give 0, since casting them could
    // be undefined.
    if (!std::isfinite(value) || std::fabs(value) >= 9.0e18)
        return 0;
    return static_cast<std::int64_t>(std::nearbyint(value));
}

} // namespace

void TRiffFile::ResetData() {
    // The object may be used for several files; without this a refused file would show the former
    // one's values.
    isVideo_ = false;
    fileSize_ = 0;
    formatTag_ = channels_ = sampleRate_ = bitRate_ = width_ = height_ = 0;
    totalFrames_ = 0;
    framesPerSecond_ = 0;
    duration_ = 0;
    protected_ = false;
}

void TRiffFile::ReadWaveFormat(std::string_view head, std::size_t at, std::size_t end) {
    if (at > end || end - at < 12)
        return;
    formatTag_ = static_cast<std::int32_t>(LE16(head, at));
    channels_ = static_cast<std::int32_t>(LE16(head, at + 2));
    sampleRate_ = static_cast<std::int32_t>(LE32(head, at + 4));
    // The field counts bytes per second: 176400 becomes 1411200 bit/s.
    bitRate_ = static_cast<std::int32_t>(LE32(head, at + 8) * 8u);
}

void TRiffFile::WalkStreamList(std::string_view head, std::size_t from, std::size_t end) {
    // While both are 0 the headerEnd test below skips a format chunk that has no stream header
    // before it.
    std::size_t header = 0, headerEnd = 0; // the last stream header's data
    TChunk c;
    for (std::uint64_t p = from; p < end && ChunkAt(head, static_cast<std::size_t>(p), end, c); p = c.Next) {
        if (c.Id == "strh") {
            header = c.Data;
            headerEnd = c.DataEnd;
            continue;
        }
        if (c.Id != "strf" || headerEnd < header + 4)
            continue;
        // A format chunk has no type of its own; the stream header before it tells whether it
        // describes a picture or sound.
        const std::string_view type = head.substr(header, 4);
        if (type == "vids" || type == "iavs") {
            // Bytes 16 to 19 of the bitmap header hold the compression. Four non-zero bytes are
            // taken as a character code such as "XVID", and the size then comes from this header;
            // otherwise the stream header's rectangle is used.
            const bool compressed = c.DataEnd >= c.Data + 20 && Byte(head, c.Data + 16) != 0 &&
                                    Byte(head, c.Data + 17) != 0 && Byte(head, c.Data + 18) != 0 &&
                                    Byte(head, c.Data + 19) != 0;
            if (compressed) {
                width_ = static_cast<std::int32_t>(LE32(head, c.Data + 4));
                height_ = static_cast<std::int32_t>(LE32(head, c.Data + 8));
            } else if (headerEnd >= header + 56) {
                // The frame rectangle's right and bottom edges: the picture's size.
                width_ = static_cast<std::int32_t>(LE16(head, header + 52));
                height_ = static_cast<std::int32_t>(LE16(head, header + 54));
            }
            if (headerEnd >= header + 28) {
                const std::uint32_t scale = LE32(head, header + 20);
                const std::uint32_t rate = LE32(head, header + 24);
                // The rate is a fraction, as in 30000 / 1001 for about 29.97. A scale of 0 would
                // divide by zero, so the member keeps its value.
                if (scale != 0)
                    framesPerSecond_ = static_cast<double>(rate) / scale;
            }
        } else if (type == "auds") {
            ReadWaveFormat(head, c.Data, c.DataEnd);
        }
    }
}

void TRiffFile::WalkHeaderList(std::string_view head, std::size_t from, std::size_t end) {
    TChunk c;
    for (std::uint64_t p = from; p < end && ChunkAt(head, static_cast<std::size_t>(p), end, c); p = c.Next) {
        if (c.Id == "avih") {
            // The flags stand at 12 and the frame count at 16, so 20 bytes are needed.
            if (c.DataEnd >= c.Data + 20) {
                totalFrames_ = LE32(head, c.Data + 16);
                protected_ = (LE32(head, c.Data + 12) & kAviFlagCopyrighted) != 0;
            }
        } else if (IsListOf(head, c, "strl")) {
            WalkStreamList(head, c.Data + 4, c.DataEnd);
        } else if (IsListOf(head, c, "odml")) {
            TChunk d;
            for (std::uint64_t q = c.Data + 4;
                 q < c.DataEnd && ChunkAt(head, static_cast<std::size_t>(q), c.DataEnd, d); q = d.Next)
                if (d.Id == "dmlh" && d.DataEnd >= d.Data + 4)
                    totalFrames_ = LE32(head, d.Data);
        }
    }
}

bool TRiffFile::ReadFromFile(const std::string& path) {
    ResetData();
    TReaderFile file(path);
    fileSize_ = file.Size();
    const std::string head = file.ReadAt(0, kHeadSize);
    // The minimum length also keeps the fixed positions read below inside the buffer.
    if (head.size() < kMinHead || head.compare(0, 4, "RIFF") != 0)
        return false;
    // Viewed before substr is taken: std::string::substr would return a temporary and leave the
    // view dangling.
    const std::string_view form = std::string_view(head).substr(8, 4);
    if (form == "WAVE") {
        const std::string_view id = std::string_view(head).substr(12, 4);
        if (id != "fmt " && id != "fmt_")
            return false;
        // The chunk id is at 12, its size at 16 and its data at 20.
        ReadWaveFormat(head, 20, head.size());
        return true;
    }
    if (form != "AVI ")
        return false;
    isVideo_ = true;
    TChunk c;
    // Starts after "RIFF", the size and the form type, four bytes each.
    for (std::uint64_t p = 12; p < head.size() && ChunkAt(head, static_cast<std::size_t>(p), head.size(), c);
         p = c.Next)
        if (IsListOf(head, c, "hdrl"))
            WalkHeaderList(head, c.Data + 4, c.DataEnd);
    // In milliseconds: 3000 frames at 25 per second give 120000. Without a frame rate the duration
    // stays 0.
    if (framesPerSecond_ != 0)
        duration_ = Round64(totalFrames_ * 1000.0 / framesPerSecond_);
    if (duration_ != 0)
        // The whole file's average rate, less an allowance for the container.
        bitRate_ = RoundHalfEven(
            static_cast<double>(fileSize_) * 8 / (static_cast<double>(duration_) / 1000) - 5000);
    return true;
}
