/*
 * Walks the Ogg pages at the start of a file for stream headers and comments, then searches the
 * end backwards for the last page of the first stream to get the duration. ReadFromFile drives
 * both steps: it passes packets of type 1 to ReadStreamHeader and of type 3 to ReadComments. The
 * page walk has to come first, since the duration needs the serial byte, kind and rate it stored.
 * Where several streams of a kind occur, the later header overwrites the shared fields.
 */
#include "sharing/props/oggfile.h"

#include "sharing/props/readerio.h"

#include <cmath>

namespace {

constexpr std::size_t kPageHeader = 27;
constexpr std::size_t kSegmentCountAt = 26;
constexpr std::size_t kSerialAt = 14;
constexpr std::size_t kGranuleAt = 6;
// Stream header fields are placed from the page start for a page whose segment table has one entry
// (the packet then starts at 28); they are read relative to where the packet really starts.
constexpr std::size_t kOnePagePacket = 28;

// Converting a double that is not finite or does not fit the integer type is undefined, so such
// values become 0 before the cast.
std::int64_t RoundMs(double value) {
    if (!std::isfinite(value) || std::fabs(value) >= 9.0e18)
        return 0;
    return static_cast<std::int64_t>(std::nearbyint(value));
}

std::string UpperAscii(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

} // namespace

void TOggFile::ResetData() {
    fileSize_ = 0;
    hasVideo_ = false;
    streams_.clear();
    framesPerSecond_ = 0;
    width_ = height_ = sampleRate_ = bitRate_ = 0;
    duration_ = 0;
    title_.clear();
    artist_.clear();
    album_.clear();
    year_.clear();
    copyright_.clear();
    hasCopyright_ = false;
}

std::int32_t TOggFile::GetYear() {
    return StrToIntDef(year_, 0);
}

void TOggFile::ReadStreamHeader(std::string_view b, std::size_t page, std::size_t packet) {
    // Page offset x of a one-entry page is packet + x - 28.
    const auto at = [&](std::size_t x) { return packet + x - kOnePagePacket; };
    // Headers beyond kMaxStreams are ignored altogether and change none of the fields.
    if (streams_.size() >= kMaxStreams || !Fits(b, packet, 3))
        return;
    TStream stream;
    stream.Serial = static_cast<std::uint8_t>(Byte(b, page + kSerialAt));
    const std::string_view kind = b.substr(packet + 1, 2);
    if (kind == "vi") {
        stream.Kind = kVideo;
        hasVideo_ = true;
        if (Fits(b, at(45), 4)) {
            const std::uint32_t unit = LE32(b, at(45));
            // The frame time counts units of 100 ns: 400000 gives 25 frames per second. Zero would
            // divide by zero.
            framesPerSecond_ = unit == 0 ? 0 : 10000000.0 / unit;
        }
        if (Fits(b, at(77), 4)) {
            width_ = static_cast<std::int32_t>(LE32(b, at(73)));
            height_ = static_cast<std::int32_t>(LE32(b, at(77)));
        }
    } else if (kind == "vo") {
        stream.Kind = kAudio;
        if (Fits(b, at(48), 4)) {
            sampleRate_ = static_cast<std::int32_t>(LE32(b, at(40)));
            const auto nominal = static_cast<std::int32_t>(LE32(b, at(48)));
            bitRate_ = nominal == -1 ? 0 : nominal;
        }
    } else if (kind == "au") {
        stream.Kind = kAudio;
        if (Fits(b, at(77), 4)) {
            sampleRate_ = static_cast<std::int32_t>(LE32(b, at(53)));
            const auto bytesPerSecond = static_cast<std::int32_t>(LE32(b, at(77)));
            // The product is formed unsigned because signed overflow would be undefined.
            bitRate_ = bytesPerSecond == -1
                           ? 0
                           : static_cast<std::int32_t>(static_cast<std::uint32_t>(bytesPerSecond) * 8u);
        }
    } else if (kind == "te") {
        stream.Kind = kText;
    } else {
        return;
    }
    streams_.push_back(stream);
}

void TOggFile::SetComment(const std::string& name, const std::string& value) {
    if (name == "TITLE")
        title_ = value;
    else if (name == "ARTIST" || name == "AUTHOR")
        artist_ = value;
    else if (name == "ALBUM")
        album_ = value;
    else if (name == "DATE")
        year_ = value;
    else if (name == "COPYRIGHT") {
        copyright_ = value;
        hasCopyright_ = true;
    }
}

bool TOggFile::ReadComments(std::string_view b, std::size_t packet) {
    // "\x03vorbis", the vendor text with its length, the comment count, the comments.
    std::size_t p = packet + 7;
    if (!Fits(b, p, 4))
        return false;
    const std::uint64_t vendor = LE32(b, p);
    // Comparing with the bytes left avoids adding an untested length to p; the subtraction cannot
    // wrap, as Fits has just shown that 4 bytes exist at p.
    if (vendor > b.size() - p - 4)
        return false;
    p += 4 + static_cast<std::size_t>(vendor);
    if (!Fits(b, p, 4))
        return false;
    const std::uint32_t count = LE32(b, p);
    p += 4;
    // The count comes from the file, so the offset limit also bounds the loop: each pass moves p
    // on by at least 4 bytes.
    for (std::uint32_t i = 0; i < count && p <= kCommentLimit; ++i) {
        if (!Fits(b, p, 4))
            return false;
        std::uint32_t length = LE32(b, p);
        // After a cut comment p lies beyond kCommentLimit and the loop ends, so the rest of its
        // text is not read as another comment.
        if (length > kMaxComment)
            length = kMaxComment;
        p += 4;
        if (!Fits(b, p, length))
            return false;
        const std::string_view text = b.substr(p, length);
        p += length;
        const std::size_t eq = text.find('=');
        // Field names are case-insensitive: they are compared in upper case.
        const std::string name =
            eq == std::string_view::npos ? std::string() : UpperAscii(std::string(text.substr(0, eq)));
        const std::string value = Utf8OrLatin1(eq == std::string_view::npos ? text : text.substr(eq + 1));
        SetComment(name, value);
    }
    return true;
}

bool TOggFile::ReadFromFile(const std::string& path) {
    ResetData();
    TReaderFile file(path);
    fileSize_ = file.Size();
    const std::string headText = file.ReadAt(0, kHeadSize);
    const std::string_view head = headText;
    if (head.size() < kMinHead || head.substr(0, 4) != "OggS")
        return false;
    const std::string tailText = file.ReadAt(fileSize_ > static_cast<std::int64_t>(kTailSize)
                                                 ? fileSize_ - static_cast<std::int64_t>(kTailSize)
                                                 : 0,
                                             kTailSize);
    const std::string_view tail = tailText;

    std::size_t page = 0;
    while (page + kMargin < head.size() && head.substr(page, 4) == "OggS" && Fits(head, page, kPageHeader)) {
        const std::size_t segments = Byte(head, page + kSegmentCountAt);
        const std::size_t packet = page + kPageHeader + segments;
        if (!Fits(head, page + kPageHeader, segments))
            break;
        // The segment table's entries add up to the page body. Entries 255, 255 and 10 on a page
        // at 0 put the packet at 30 and the next page at 550.
        std::size_t body = 0;
        for (std::size_t i = 0; i < segments; ++i)
            body += Byte(head, page + kPageHeader + i);
        if (Fits(head, packet, 1)) {
            if (Byte(head, packet) == 1)
                ReadStreamHeader(head, page, packet);
            else if (Byte(head, packet) == 3 && Fits(head, packet, 7) && !ReadComments(head, packet))
                return false;
        }
        page = packet + body;
    }

    if (!streams_.empty() && tail.size() > kMargin) {
        const std::uint8_t serial = streams_.front().Serial;
        // Position 0 needs its own case: p - 1 would wrap to npos, and rfind would start again
        // from the end without ever finishing.
        for (std::size_t p = tail.rfind("OggS", tail.size() - kMargin); p != std::string_view::npos;
             p = p == 0 ? std::string_view::npos : tail.rfind("OggS", p - 1)) {
            if (!Fits(tail, p, kSerialAt + 1) || Byte(tail, p + kSerialAt) != serial)
                continue;
            const double granule = LE32(tail, p + kGranuleAt);
            // Video positions count frames, the others samples: 750 at 25 frames per second and
            // 1323000 at 44100 Hz both give 30000 ms.
            const double divisor = streams_.front().Kind == kVideo ? framesPerSecond_ : sampleRate_;
            duration_ = divisor > 0 ? RoundMs(granule * 1000 / divisor) : 0;
            break;
        }
    }
    return true;
}
