#include "sharing/props/rmfile.h"

#include "sharing/props/readerio.h"

namespace {

// Chunks are found by their id; one counts only when the upper half of its size is zero (bytes 5
// and 6 of the chunk), which rules out most chance matches inside media data.
bool SizeCheck(std::string_view b, std::size_t p) {
    return Fits(b, p, 7) && b[p + 5] == 0 && b[p + 6] == 0;
}

// A text with a length byte (or a 16-bit big-endian length) at p; p moves past it. Empty when the
// length is not there; a text cut by the end of the buffer keeps what is there.
std::string ShortText(std::string_view b, std::size_t& p, bool wide) {
    const std::size_t width = wide ? 2 : 1;
    if (!Fits(b, p, width)) {
        p = b.size();
        return {};
    }
    const std::size_t length = wide ? BE16(b, p) : Byte(b, p);
    p += width;
    const std::string_view text = b.substr(p, length);
    p += text.size();
    return Utf8OrLatin1(text);
}

} // namespace

void TRMFile::ResetData() {
    fileSize_ = 0;
    hasVideo_ = false;
    bitRate_ = 0;
    duration_ = 0;
    title_.clear();
    author_.clear();
}

bool TRMFile::ReadFromFile(const std::string& path) {
    ResetData();
    TReaderFile file(path);
    fileSize_ = file.Size();
    const std::string text = file.ReadAt(0, kHeadSize);
    const std::string_view head = text;
    if (head.size() < kMinHead || head.substr(0, 4) != ".RMF")
        return false;

    for (std::size_t p = head.find("PROP"); p != std::string_view::npos; p = head.find("PROP", p + 1)) {
        if (!SizeCheck(head, p))
            continue;
        if (Fits(head, p, 34))
            duration_ = BE32(head, p + 30);
        break;
    }
    for (std::size_t p = head.find("MDPR"); p != std::string_view::npos; p = head.find("MDPR", p + 1)) {
        if (!SizeCheck(head, p) || !Fits(head, p, 41))
            continue;
        const std::uint32_t average = BE32(head, p + 16);
        std::size_t at = p + 40;
        ShortText(head, at, false); // the stream name
        const std::string mime = ShortText(head, at, false);
        if (!mime.empty() && mime[0] == 'v')
            hasVideo_ = true;
        else if (!mime.empty() && mime[0] == 'a')
            bitRate_ = static_cast<std::int32_t>(average);
    }
    for (std::size_t p = head.find("CONT"); p != std::string_view::npos; p = head.find("CONT", p + 1)) {
        if (!SizeCheck(head, p))
            continue;
        std::size_t at = p + 10;
        title_ = ShortText(head, at, true);
        author_ = ShortText(head, at, true);
        break;
    }
    return true;
}
