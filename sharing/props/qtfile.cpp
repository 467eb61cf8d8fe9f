#include "sharing/props/qtfile.h"

#include "sharing/props/inflatedata.h"
#include "sharing/props/readerio.h"

namespace {

// The compressed movie resource: "zlib" at 24, its uncompressed size at 36, the data from 40.
constexpr std::size_t kCompressorAt = 24;
constexpr std::size_t kInflatedSizeAt = 36;
constexpr std::size_t kCompressedAt = 40;

} // namespace

void TQTFile::ResetData() {
    fileSize_ = 0;
    hasVideo_ = false;
    width_ = height_ = sampleRate_ = 0;
    duration_ = 0;
    title_.clear();
}

void TQTFile::ScanMovieHeader(std::string_view movie) {
    for (std::size_t p = movie.find("stsd"); p != std::string_view::npos; p = movie.find("stsd", p + 1)) {
        // The first sample description, 12 bytes after the type.
        const std::size_t d = p + 12;
        if (!Fits(movie, d, 36))
            continue;
        // A version-1 sound description is followed by a "wave" atom.
        if (Fits(movie, d, 57) && movie[d + 56] == 'w') {
            sampleRate_ = static_cast<std::int32_t>(BE16(movie, d + 32));
        } else {
            hasVideo_ = true;
            width_ = static_cast<std::int32_t>(BE16(movie, d + 32));
            height_ = static_cast<std::int32_t>(BE16(movie, d + 34));
        }
    }
    for (std::size_t p = movie.find("mdhd"); p != std::string_view::npos; p = movie.find("mdhd", p + 1)) {
        if (!Fits(movie, p, 24))
            continue;
        const std::uint64_t scale = BE32(movie, p + 16);
        const std::uint64_t length = BE32(movie, p + 20);
        const std::int64_t ms = scale == 0 ? 0 : static_cast<std::int64_t>(length * 1000 / scale);
        if (ms > duration_)
            duration_ = ms;
    }
}

void TQTFile::ScanUserData(std::string_view tail) {
    for (std::size_t p = tail.find("udta"); p != std::string_view::npos; p = tail.find("udta", p + 1)) {
        if (!Fits(tail, p, 9) || Byte(tail, p + 8) != 0xA9)
            continue;
        // Items: a 32-bit size, the type (0xA9 and three letters), text length and language, text.
        std::size_t q = p + 4;
        while (Fits(tail, q, 12) && Byte(tail, q + 4) == 0xA9) {
            const std::uint32_t size = BE32(tail, q);
            if (size < 12)
                break;
            if (tail.substr(q + 5, 3) == "nam")
                title_ = Utf8OrLatin1(TrimBlanks(tail.substr(q + 12, size - 12)));
            if (size > tail.size() - q)
                break;
            q += size;
        }
    }
}

bool TQTFile::ReadFromFile(const std::string& path) {
    ResetData();
    TReaderFile file(path);
    fileSize_ = file.Size();
    const std::string head = file.ReadAt(0, kHeadSize);
    if (head.size() < kMinHead)
        return false;
    const std::string_view first = std::string_view(head).substr(4, 4);
    if (first != "moov" && first != "free")
        return false;
    const std::string tail = file.ReadAt(fileSize_ > static_cast<std::int64_t>(kTailSize)
                                             ? fileSize_ - static_cast<std::int64_t>(kTailSize)
                                             : 0,
                                         kTailSize);
    if (head.compare(kCompressorAt, 4, "zlib") == 0) {
        const std::uint32_t size = BE32(head, kInflatedSizeAt);
        std::string movie;
        if (size == 0 || size > kMaxInflated ||
            !InflateExactly(std::string_view(head).substr(kCompressedAt), size, movie))
            return false;
        ScanMovieHeader(movie);
    } else {
        ScanMovieHeader(head);
    }
    ScanUserData(tail);
    return true;
}
