#include "sharing/props/qtfile.h"

#include "sharing/props/inflatedata.h"
#include "sharing/props/readerio.h"

#include <algorithm>
#include <climits>
#include <cstring>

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

namespace {

// Whether the sample description at p (an "stsd" type) belongs to a sound track: the media
// information of a track holds a sound ("smhd") or video ("vmhd") media header before its sample
// table, so the nearer of the two before p, and after the previous sample table, tells.
// Where neither stands there, -1.
int SoundTrack(std::string_view movie, std::size_t p, std::size_t previous) {
    const std::string_view before = movie.substr(previous, p - previous);
    const std::size_t sound = before.rfind("smhd"), video = before.rfind("vmhd");
    if (sound == std::string_view::npos && video == std::string_view::npos)
        return -1;
    if (video == std::string_view::npos)
        return 1;
    if (sound == std::string_view::npos)
        return 0;
    return sound > video ? 1 : 0;
}

// A sound description's rate: the 16.16 number at 32 (versions 0 and 1), or the 64-bit float at
// 40 of version 2, which keeps 65536 at 32.
std::int32_t SoundRate(std::string_view movie, std::size_t d) {
    if (BE16(movie, d + 16) == 2 && Fits(movie, d, 48)) {
        const std::uint64_t bits =
            static_cast<std::uint64_t>(BE32(movie, d + 40)) << 32 | BE32(movie, d + 44);
        double value = 0;
        std::memcpy(&value, &bits, sizeof value);
        return value >= 1 && value <= 16777216.0 ? static_cast<std::int32_t>(value + 0.5) : 0;
    }
    return static_cast<std::int32_t>(BE16(movie, d + 32));
}

} // namespace

void TQTFile::ScanMovieHeader(std::string_view movie) {
    std::size_t previous = 0;
    for (std::size_t p = movie.find("stsd"); p != std::string_view::npos; p = movie.find("stsd", p + 1)) {
        const int sound = SoundTrack(movie, p, previous);
        previous = p;
        // The first sample description, 12 bytes after the type.
        const std::size_t d = p + 12;
        if (!Fits(movie, d, 36))
            continue;
        // A version-1 sound description is followed by a "wave" atom; a track whose media header
        // is a sound header holds sound whatever its description (PCM has no "wave").
        const bool audio = sound == 1 || (sound == -1 && Fits(movie, d, 57) && movie[d + 56] == 'w');
        if (audio) {
            if (const std::int32_t rate = SoundRate(movie, d); rate != 0 && sampleRate_ == 0)
                sampleRate_ = rate;
        } else {
            hasVideo_ = true;
            width_ = static_cast<std::int32_t>(BE16(movie, d + 32));
            height_ = static_cast<std::int32_t>(BE16(movie, d + 34));
        }
    }
    for (std::size_t p = movie.find("mdhd"); p != std::string_view::npos; p = movie.find("mdhd", p + 1)) {
        if (!Fits(movie, p, 24))
            continue;
        // Version 1 has 64-bit times and duration.
        const bool wide = Byte(movie, p + 4) == 1;
        if (wide && !Fits(movie, p, 36))
            continue;
        const std::uint64_t scale = BE32(movie, wide ? p + 24 : p + 16);
        const std::uint64_t length =
            wide ? static_cast<std::uint64_t>(BE32(movie, p + 28)) << 32 | BE32(movie, p + 32)
                 : BE32(movie, p + 20);
        const std::int64_t ms =
            scale == 0 ? 0
                       : static_cast<std::int64_t>(
                             std::min<std::uint64_t>(length / scale, INT64_MAX / 1000 - 1) * 1000 +
                             length % scale * 1000 / scale);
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

bool TQTFile::FindMovieAtom(const TReaderFile& file, std::string& movie) const {
    std::int64_t at = 0;
    for (int n = 0; n < kMaxTopAtoms && at < fileSize_; ++n) {
        const std::string h = file.ReadAt(at, 16);
        if (h.size() < 8)
            return false;
        std::uint64_t size = BE32(h, 0);
        if (size == 1) {
            if (h.size() < 16)
                return false;
            size = static_cast<std::uint64_t>(BE32(h, 8)) << 32 | BE32(h, 12);
        } else if (size == 0) {
            size = static_cast<std::uint64_t>(fileSize_ - at); // the last atom runs to the end
        }
        if (size < 8)
            return false;
        if (h.compare(4, 4, "moov") == 0) {
            movie = file.ReadAt(at, static_cast<std::size_t>(std::min<std::uint64_t>(size, kHeadSize)));
            return true;
        }
        if (size > static_cast<std::uint64_t>(fileSize_ - at))
            return false;
        at += static_cast<std::int64_t>(size);
    }
    return false;
}

bool TQTFile::ReadFromFile(const std::string& path) {
    ResetData();
    TReaderFile file(path);
    fileSize_ = file.Size();
    const std::string head = file.ReadAt(0, kHeadSize);
    if (head.size() < kMinHead)
        return false;
    const std::string_view first = std::string_view(head).substr(4, 4);
    // Movies made by today's tools start with a file type atom, and their movie header may come
    // after the media data: it is found by walking the top-level atoms.
    std::string moved;
    if (first == "ftyp") {
        if (!FindMovieAtom(file, moved))
            return false;
    } else if (first != "moov" && first != "free") {
        return false;
    }
    const std::string& movieHead = first == "ftyp" ? moved : head;
    const std::string tail = file.ReadAt(fileSize_ > static_cast<std::int64_t>(kTailSize)
                                             ? fileSize_ - static_cast<std::int64_t>(kTailSize)
                                             : 0,
                                         kTailSize);
    if (movieHead.size() >= kCompressedAt && movieHead.compare(kCompressorAt, 4, "zlib") == 0) {
        const std::uint32_t size = BE32(movieHead, kInflatedSizeAt);
        std::string movie;
        if (size == 0 || size > kMaxInflated ||
            !InflateExactly(std::string_view(movieHead).substr(kCompressedAt), size, movie))
            return false;
        ScanMovieHeader(movie);
    } else {
        ScanMovieHeader(movieHead);
    }
    ScanUserData(tail);
    // A movie header near the start (a "fast start" movie) keeps its user data there.
    if (title_.empty() && first == "ftyp")
        ScanUserData(moved);
    return true;
}
