/*
 * Packs an offered file or folder into the alt text of an image element, unpacks it again, and
 * makes the texts shown for it. ItemAltText and ParseItemAlt are a pair and must change together:
 * seven fixed lines, then metadata lines, then hint and key behind bars, with EncodeLine and
 * DecodeLine keeping the separators out of the lines. ItemHtml joins the alt text, short name and
 * size into markup whose classes the chat sanitiser keeps. Type and picture checks go by the file
 * name alone.
 */
#include "chat/chatitems.h"

#include "chat/chathtml.h"
#include "chat/partialmessages.h"
#include "common/base/displaytext.h"
#include "common/base/textutils.h"
#include "common/xml/xmlutils.h"

#include <QMimeDatabase>
#include <QMimeType>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <set>

namespace {

// The percent sign has to be encoded as well, or a name that really contains "%0D" would come back
// with a carriage return. "50%0D" travels as "50%250D" and decodes to "50%0D".
std::string EncodeLine(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '%':
            out += "%25";
            break;
        case '\r':
            out += "%0D";
            break;
        case '\n':
            out += "%0A";
            break;
        case '|':
            out += "%7C";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Undoes exactly the four codes EncodeLine writes, in upper case only; "%20" or "%0d" stays as it
// is.
std::string DecodeLine(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const std::string code = text.substr(i + 1, 2);
            const char* known[][2] = {{"25", "%"}, {"0D", "\r"}, {"0A", "\n"}, {"7C", "|"}};
            bool done = false;
            for (const auto& k : known) {
                if (code == k[0]) {
                    out += k[1];
                    // Moves to the second digit; the loop's own step then passes it.
                    i += 2;
                    done = true;
                    break;
                }
            }
            if (done)
                continue;
        }
        out += text[i];
    }
    return out;
}

// The whole text must be one decimal number that fits 64 bits; a leading minus is accepted, a plus
// or a space is not. "12x" returns false but has already stored 12, so value must not be used
// after a failure.
bool ReadInt64(const std::string& text, std::int64_t& value) {
    if (text.empty())
        return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

// Only the pair CR LF separates lines. The result is never empty: an empty text gives one empty
// line, and "a\r\n" gives "a" and an empty one.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find("\r\n", start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return lines;
        start = end + 2;
    }
}

// The first n UTF-8 characters / the last n.
std::string Utf8Head(const std::string& text, std::size_t n) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a character. Counting only the others and cutting at
        // the start of character n + 1 keeps every sequence whole.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (count == n)
                return text.substr(0, i);
            ++count;
        }
    }
    return text;
}

std::string Utf8Tail(const std::string& text, std::size_t n) {
    std::size_t count = 0;
    // i stands one past the byte looked at, so the unsigned index can count down to the first byte
    // without wrapping.
    for (std::size_t i = text.size(); i > 0; --i) {
        if ((static_cast<unsigned char>(text[i - 1]) & 0xC0) != 0x80) {
            ++count;
            if (count == n)
                return text.substr(i - 1);
        }
    }
    return text;
}

} // namespace

// Both separators count because the path was written on the sender's computer, whatever its
// system. A path that ends in a separator gives an empty name.
std::string TChatItem::FileName() const {
    const auto slash = Path.find_last_of("/\\");
    return slash == std::string::npos ? Path : Path.substr(slash + 1);
}

std::string ItemAltText(const TChatItem& item) {
    std::string alt = std::string(kItemAltTag) + "\r\n" + EncodeLine(item.Path) + "\r\n" +
                      EncodeLine(item.TypeName) + "\r\n" + EncodeLine(item.Owner) + "\r\n" +
                      EncodeLine(item.Thumbnail) + "\r\n" + std::to_string(item.FileId) + "\r\n" +
                      std::to_string(item.Size);
    for (const std::string& line : item.Metadata)
        alt += "\r\n" + EncodeLine(line);
    // Hint and key are not percent-encoded, so a bar in them is replaced for good: "a|b" arrives
    // as "a/b". The hint may hold CR LF, since ParseItemAlt splits only the part before the first
    // bar into lines.
    std::string hint = item.Hint;
    std::replace(hint.begin(), hint.end(), '|', '/');
    std::string key = item.Key;
    std::replace(key.begin(), key.end(), '|', '/');
    return alt + "\r\n|" + hint + "|" + key;
}

// The item is reset first and filled on the way, so after false it may be partly set and only the
// return value counts.
bool ParseItemAlt(const std::string& alt, TChatItem& item) {
    item = TChatItem{};
    const auto bar = alt.find("\r\n|");
    const std::string body = bar == std::string::npos ? alt : alt.substr(0, bar);
    if (bar != std::string::npos) {
        const std::string tail = alt.substr(bar + 3);
        const auto second = tail.find('|');
        // Without a second bar the count is npos and the whole tail becomes the hint. With one,
        // the key is everything after it.
        item.Hint = tail.substr(0, second);
        if (second != std::string::npos)
            item.Key = tail.substr(second + 1);
    }
    const std::vector<std::string> lines = SplitLines(body);
    if (lines.size() < 7 || lines[0] != kItemAltTag)
        return false;
    item.Path = DecodeLine(lines[1]);
    item.TypeName = DecodeLine(lines[2]);
    item.Owner = DecodeLine(lines[3]);
    item.Thumbnail = DecodeLine(lines[4]);
    // The sizes -1 (folder) and -2 (missing) are valid; -3 and below are refused.
    if (!ReadInt64(lines[5], item.FileId) || !ReadInt64(lines[6], item.Size) || item.Size < kItemMissingSize)
        return false;
    for (std::size_t i = 7; i < lines.size() && i < 7 + 16; ++i)
        item.Metadata.push_back(DecodeLine(lines[i]));
    return true;
}

bool IsPictureName(const std::string& name) {
    static const std::set<std::string> kPictures = {
        "tif", "tiff", "fax", "bw",  "rgb", "rgba", "sgi", "cel", "pic", "tga", "vst", "icb",
        "vda", "win",  "pcx", "pcc", "scr", "pcd",  "ppm", "pgm", "pbm", "cut", "pal", "gif",
        "rla", "rpf",  "bmp", "rle", "dib", "psd",  "pdd", "psp", "png", "jpg", "jpeg"};
    const auto dot = name.find_last_of('.');
    const auto slash = name.find_last_of("/\\");
    // A dot before the last separator belongs to a folder: "a.png/readme" is not a picture.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return false;
    std::string extension = name.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return kPictures.count(extension) != 0;
}

std::string ItemTypeName(const std::string& path) {
    const QMimeDatabase types;
    // MatchExtension goes by the name alone, so the file is not opened. The default type says
    // nothing about the file and is passed over for the extension below.
    const QMimeType type = types.mimeTypeForFile(QString::fromStdString(path), QMimeDatabase::MatchExtension);
    if (type.isValid() && !type.isDefault() && !type.comment().isEmpty())
        return type.comment().toStdString();
    TChatItem named;
    named.Path = path;
    const std::string name = named.FileName();
    const std::size_t dot = name.rfind('.');
    // Neither ".profile" nor "name." has a usable extension; both end as "File".
    if (dot != std::string::npos && dot > 0 && dot + 1 < name.size())
        return name.substr(dot + 1);
    return "File";
}

// The position of a value in metadata picks its label, so the sender's order must match kLabels.
std::string ItemHint(const std::string& sender, const std::string& typeName,
                     const std::vector<std::string>& metadata) {
    static const char* const kLabels[] = {"Type",          "Creation Date", "Modification Date",
                                          "Last Accessed", "Size",          "Attributes",
                                          "Author",        "Title",         "Artist",
                                          "Album",         "Resolution",    "Year",
                                          "Duration",      "Bit Rate",      "Bit Depth",
                                          "Sample Rate"};
    constexpr std::size_t kLabelCount = sizeof(kLabels) / sizeof(kLabels[0]);
    std::string lines;
    for (std::size_t i = 0; i < metadata.size() && i < kLabelCount; ++i) {
        std::string value = metadata[i];
        if (value.empty() || value == "0")
            continue;
        // "2026-01-02 10:30" becomes "2026-01-02"; without a space find gives npos and the value
        // stays whole.
        if (i >= 1 && i <= 3)
            value = value.substr(0, value.find(' ')); // the date alone
        lines += "\r\n" + std::string(kLabels[i]) + ": " + value;
    }
    // Also reached when values were given but each was empty or "0".
    if (lines.empty())
        lines = "\r\nType: " + typeName;
    return "Source: " + sender + lines;
}

// Counts characters, not bytes. "holiday-pictures.jpg" has 20 and becomes "holiday-...ures.jpg",
// so a short extension stays visible.
std::string ItemShortName(const std::string& name) {
    if (Utf8Length(name) <= 16)
        return name;
    return Utf8Head(name, 8) + "..." + Utf8Tail(name, 8);
}

std::string ItemSizeText(std::int64_t size) {
    // The folder mark is negative too, so it must be tested before the general case.
    if (size == kItemFolderSize)
        return "Folder";
    if (size < 0)
        return "Unknown";
    // The whole 64-bit size, written as every other window writes sizes: a file past 4 GiB (or a
    // size a friend's item claims, up to the largest) reads as it does in Browse and Find.
    return FormatByteSize(size);
}

std::string ItemHtml(const TChatItem& item, const std::string& pictureSource) {
    // ItemAltText returns raw text, which is escaped once, here; an HTML parser undoes that before
    // ParseItemAlt reads it.
    return "<img src=\"" + HtmlEscape(pictureSource) + "\" alt=\"" + HtmlEscape(ItemAltText(item)) +
           "\" class=\"image\" /><span class=\"file\">" + HtmlEscape(ItemShortName(item.FileName())) + " (" +
           HtmlEscape(ItemSizeText(item.Size)) + ")</span>&nbsp;<p></p>";
}
