#include "sharing/props/audiotags.h"

#include "sharing/props/readerio.h"

#include <algorithm>
#include <map>
#include <string_view>

namespace {

// Cuts a text at its first zero byte.
std::string_view CutAtZero(std::string_view text) {
    const auto zero = text.find('\0');
    return zero == std::string_view::npos ? text : text.substr(0, zero);
}

// A tag field of fixed width: Latin-1, zero filled, right-trimmed.
std::string FixedField(std::string_view tag, std::size_t from, std::size_t width) {
    return Latin1ToUtf8(TrimRightBlanks(CutAtZero(tag.substr(from, width))));
}

bool AllDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool SameKey(std::string_view a, std::string_view b) {
    return a.size() == b.size() && LowerAscii(a) == LowerAscii(b);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// ID3v1 and Lyrics3

void TID3v1::ResetData() {
    exists_ = false;
    title_.clear();
    artist_.clear();
    album_.clear();
    year_.clear();
    lyrics3Size_ = 0;
}

bool TID3v1::ReadFromFile(const std::string& path) {
    ResetData();
    try {
        TReaderFile file(path);
        const std::int64_t size = file.Size();
        if (size < kTagSize)
            return false;
        const std::string tag = file.ReadExact(size - kTagSize, kTagSize);
        if (tag.compare(0, 3, "TAG") == 0) {
            exists_ = true;
            title_ = FixedField(tag, 3, 30);
            artist_ = FixedField(tag, 33, 30);
            album_ = FixedField(tag, 63, 30);
            year_ = FixedField(tag, 93, 4);
        }

        // The Lyrics3 end marker: six digits of size and "LYRICS200", just before the ID3v1 tag.
        const std::int64_t markerEnd = size - (exists_ ? kTagSize : 0);
        if (markerEnd < kLyricsEndSize)
            return true;
        const std::string marker = file.ReadExact(markerEnd - kLyricsEndSize, kLyricsEndSize);
        if (marker.compare(6, 9, "LYRICS200") != 0)
            return true;
        const std::string_view digits = std::string_view(marker).substr(0, 6);
        lyrics3Size_ = AllDigits(digits) ? StrToIntDef(digits, 0) : 0;
        if (lyrics3Size_ <= 0)
            return true;

        // The block starts with "LYRICSBEGIN" size bytes before the marker; a size that reaches
        // before the start of the file is no block.
        const std::int64_t begin = markerEnd - kLyricsEndSize - lyrics3Size_;
        if (begin < 0 || file.ReadAt(begin, 11) != "LYRICSBEGIN") {
            lyrics3Size_ = 0;
            return true;
        }
        // Fields: a three-letter id, five digits of length, the value. The walk stays inside the
        // block; it ends at the size field of the end marker, whose "length" is not a number.
        const std::int64_t blockEnd = markerEnd - kLyricsEndSize;
        std::int64_t pos = begin + 11;
        while (pos + 8 <= blockEnd) {
            const std::string head = file.ReadExact(pos, 8);
            const std::string id = head.substr(0, 3);
            const std::string_view lengthText = std::string_view(head).substr(3, 5);
            if (!AllDigits(lengthText))
                break;
            const std::int32_t length = StrToIntDef(lengthText, 0);
            pos += 8;
            if (pos + length > blockEnd)
                break;
            if (id == "ETT" || id == "EAR" || id == "EAL") {
                const std::string value = Latin1ToUtf8(TrimBlanks(file.ReadExact(pos, length)));
                (id == "ETT" ? title_ : id == "EAR" ? artist_ : album_) = value;
            } else if (id != "IND" && id != "LYR" && id != "INF" && id != "AUT" && id != "IMG") {
                break;
            }
            pos += length;
        }
        return true;
    } catch (const Exception&) {
        return false;
    }
}

// ---------------------------------------------------------------------------------------------
// ID3v2

namespace {

// The bytes of a tag after its header. With unsynchronisation every 0xFF 0x00 in the file stands
// for 0xFF; reads here give the bytes as they were before. Nothing is read at or beyond end.
class TTagStream {
  public:
    TTagStream(const TReaderFile& file, std::int64_t start, std::int64_t end, bool unsync)
        : file_(file), pos_(start), end_(end), unsync_(unsync) {}

    std::int64_t Pos() const { return pos_; }
    bool AtEnd() const { return pos_ >= end_; }

    std::string Read(std::size_t count) {
        if (pos_ >= end_)
            return {};
        if (!unsync_) {
            const auto left = static_cast<std::uint64_t>(end_ - pos_);
            std::string out =
                file_.ReadAt(pos_, static_cast<std::size_t>(std::min<std::uint64_t>(count, left)));
            pos_ += static_cast<std::int64_t>(out.size());
            if (out.empty())
                pos_ = end_;
            return out;
        }
        std::string out;
        while (out.size() < count && pos_ < end_) {
            // Every byte in the file gives at most one byte out, so never read more than wanted.
            const auto want =
                std::min<std::uint64_t>(count - out.size(), static_cast<std::uint64_t>(end_ - pos_));
            const std::string raw = file_.ReadAt(pos_, static_cast<std::size_t>(want));
            if (raw.empty()) {
                pos_ = end_;
                break;
            }
            for (char c : raw) {
                ++pos_;
                const bool ff = static_cast<unsigned char>(c) == 0xFF;
                if (!(previousFF_ && c == '\0'))
                    out += c;
                previousFF_ = ff;
                if (out.size() == count)
                    break;
            }
        }
        return out;
    }

    void Skip(std::uint64_t count) {
        if (!unsync_) {
            const auto left = static_cast<std::uint64_t>(std::max<std::int64_t>(end_ - pos_, 0));
            pos_ += static_cast<std::int64_t>(std::min(count, left));
            return;
        }
        while (count > 0 && pos_ < end_) {
            const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(count, 65536));
            const std::string got = Read(chunk);
            if (got.empty())
                break;
            count -= got.size();
        }
    }

  private:
    const TReaderFile& file_;
    std::int64_t pos_;
    std::int64_t end_;
    bool unsync_;
    bool previousFF_ = false;
};

std::string RemoveUnsync(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    bool previousFF = false;
    for (char c : raw) {
        if (!(previousFF && c == '\0'))
            out += c;
        previousFF = static_cast<unsigned char>(c) == 0xFF;
    }
    return out;
}

std::uint32_t SynchsafeOrPlain(std::string_view b, std::size_t at) {
    // A size with a high bit set cannot be synchsafe: some writers put plain numbers there.
    if ((Byte(b, at) | Byte(b, at + 1) | Byte(b, at + 2) | Byte(b, at + 3)) & 0x80)
        return BE32(b, at);
    return Byte(b, at) << 21 | Byte(b, at + 1) << 14 | Byte(b, at + 2) << 7 | Byte(b, at + 3);
}

// Frame ids whose text the getters use, by version.
constexpr const char* kFrames34[] = {"TIT2", "TIT1", "TPE1", "TOPE", "TALB", "TOAL", "TYER", "TDRC"};
constexpr const char* kFrames2[] = {"TT2", "TT1", "TP1", "TOA", "TAL", "TOT", "TYE", "TOR"};

} // namespace

std::string DecodeFrameText(const std::string& content) {
    if (!content.empty() && content[0] == '\3') {
        // UTF-8 (version 4): the first of the values a zero separates; bytes that are not UTF-8
        // are read as Latin-1 rather than stored broken.
        return TrimBlanks(Utf8OrLatin1(TrimBlanks(CutAtZero(TrimBlanks(content.substr(1))))));
    }
    if (content.empty() || (content[0] != '\1' && content[0] != '\2')) {
        // Zero fill on either side goes with the blanks; a zero left inside separates the values
        // of a version 4 frame, of which the first is taken.
        const std::string trimmed = TrimBlanks(content);
        return Latin1ToUtf8(TrimBlanks(CutAtZero(trimmed)));
    }
    // Encoding 1: UTF-16 with its byte-order mark (without one, low byte first); encoding 2:
    // UTF-16 big-endian without a mark (versions 3 and 4 as written by today's tools).
    const std::size_t pairs = (content.size() - 1) / 2;
    bool bigEndian = content[0] == '\2';
    std::string out;
    std::uint32_t high = 0; // a pending high surrogate
    for (std::size_t i = 0; i < pairs; ++i) {
        const auto a = static_cast<unsigned char>(content[1 + 2 * i]);
        const auto b = static_cast<unsigned char>(content[2 + 2 * i]);
        if (a == 0xFE && b == 0xFF) {
            bigEndian = true;
            continue;
        }
        const std::uint32_t c = bigEndian ? (a << 8 | b) : (b << 8 | a);
        if (c == 0)
            break;
        if (c == 0xFEFF)
            continue;
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (high != 0)
                AppendUtf8(out, 0xFFFD);
            high = c;
            continue;
        }
        if (c >= 0xDC00 && c <= 0xDFFF && high != 0) {
            AppendUtf8(out, 0x10000 + ((high - 0xD800) << 10) + (c - 0xDC00));
            high = 0;
            continue;
        }
        if (high != 0) {
            AppendUtf8(out, 0xFFFD);
            high = 0;
        }
        AppendUtf8(out, c);
    }
    if (high != 0)
        AppendUtf8(out, 0xFFFD);
    return TrimBlanks(out);
}

void TID3v2::ResetData() {
    exists_ = false;
    version_ = 0;
    size_ = 0;
    title_.clear();
    artist_.clear();
    album_.clear();
    year_.clear();
}

bool TID3v2::ReadFromFile(const std::string& path) {
    ResetData();
    std::map<std::string, std::string> frames;
    try {
        TReaderFile file(path);
        const std::string header = file.ReadAt(0, kHeaderSize);
        if (header.size() < kHeaderSize)
            return false;
        if (header.compare(0, 3, "ID3") != 0)
            return true;
        exists_ = true;
        version_ = static_cast<int>(Byte(header, 3));
        const std::uint32_t flags = Byte(header, 5);
        // The size bytes are taken whole, as they stand; a size beyond the file is no size.
        std::int64_t size = static_cast<std::int64_t>(Byte(header, 6)) << 21 | Byte(header, 7) << 14 |
                            Byte(header, 8) << 7 | Byte(header, 9);
        size += (flags & 0x10) ? 20 : 10;
        size_ = size > file.Size() ? 0 : static_cast<std::int32_t>(size);
        if (version_ < 2 || version_ > 4 || size_ <= 0)
            return true;

        const bool tagUnsync = (flags & 0x80) != 0;
        // Version 4 unsynchronises frame by frame; the earlier ones the whole tag.
        TTagStream tag(file, kHeaderSize, std::min<std::int64_t>(size_, file.Size()),
                       tagUnsync && version_ < 4);
        if (version_ >= 3 && (flags & 0x40)) {
            // The extended header: version 3 counts its size without the size field, version 4
            // with it (and as a synchsafe number).
            const std::string ext = tag.Read(4);
            if (ext.size() < 4)
                return true;
            if (version_ == 3)
                tag.Skip(BE32(ext, 0));
            else
                tag.Skip(std::max<std::uint32_t>(SynchsafeOrPlain(ext, 0), 4) - 4);
        }

        const auto& wanted = version_ == 2 ? kFrames2 : kFrames34;
        const std::size_t headerSize = version_ == 2 ? 6 : 10;
        const std::size_t idSize = version_ == 2 ? 3 : 4;
        while (!tag.AtEnd()) {
            const std::string head = tag.Read(headerSize);
            if (head.size() < headerSize || head[0] < 'A' || head[0] > 'Z')
                break;
            const std::string id = head.substr(0, idSize);
            std::uint64_t frameSize = 0;
            std::uint32_t format = 0;
            if (version_ == 2)
                frameSize = Byte(head, 3) << 16 | Byte(head, 4) << 8 | Byte(head, 5);
            else {
                frameSize = version_ == 4 ? SynchsafeOrPlain(head, 4) : BE32(head, 4);
                format = Byte(head, 9);
            }
            // Compressed and encrypted frames are not read; grouping and data-length fields stand
            // before the content.
            bool skip = (format & 0x80) != 0;
            std::size_t extra = 0;
            bool frameUnsync = false;
            if (version_ == 3) {
                skip = skip || (format & 0x40);
                extra = (format & 0x20) ? 1 : 0;
            } else if (version_ == 4) {
                skip = skip || (format & 0x0C);
                extra = ((format & 0x40) ? 1 : 0) + ((format & 0x01) ? 4 : 0);
                frameUnsync = tagUnsync || (format & 0x02);
            }
            const bool keep =
                std::any_of(std::begin(wanted), std::end(wanted), [&](const char* w) { return id == w; });
            if (skip || !keep) {
                tag.Skip(frameSize);
                continue;
            }
            const std::size_t take =
                static_cast<std::size_t>(std::min<std::uint64_t>(frameSize, kMaxFrameContent + extra));
            std::string content = tag.Read(take);
            tag.Skip(frameSize - std::min<std::uint64_t>(frameSize, content.size()));
            if (frameUnsync)
                content = RemoveUnsync(content);
            content.erase(0, std::min(extra, content.size()));
            if (content.size() > kMaxFrameContent)
                content.resize(kMaxFrameContent);
            // Latin-1, UTF-16 with a mark, UTF-16 big-endian and UTF-8: every encoding of
            // versions 3 and 4 (tools write 1, 2 and 3 for any text beyond ASCII).
            if (!content.empty() && static_cast<unsigned char>(content[0]) <= 3)
                frames[id] = content;
        }
    } catch (const Exception&) {
        // Frames read so far still count; a header that could not be read does not.
        if (!exists_)
            return false;
    }

    auto text = [&](const char* id) {
        const auto it = frames.find(id);
        return it == frames.end() ? std::string() : DecodeFrameText(it->second);
    };
    auto first = [&](const char* id, const char* fallback) {
        std::string value = text(id);
        return value.empty() ? text(fallback) : value;
    };
    const bool v2 = version_ == 2;
    title_ = v2 ? first("TT2", "TT1") : first("TIT2", "TIT1");
    artist_ = v2 ? first("TP1", "TOA") : first("TPE1", "TOPE");
    album_ = v2 ? first("TAL", "TOT") : first("TALB", "TOAL");
    year_ = text(v2 ? "TYE" : "TYER");
    if (year_.empty())
        year_ = text(v2 ? "TOR" : "TDRC").substr(0, 4);
    return true;
}

// ---------------------------------------------------------------------------------------------
// APE

void TAPETag::ResetData() {
    exists_ = false;
    version_ = 0;
    size_ = 0;
    items_.clear();
}

std::string TAPETag::Item(const std::string& key) const {
    for (const auto& [k, v] : items_)
        if (SameKey(k, key))
            return v;
    return {};
}

void TAPETag::SetItem(const std::string& key, const std::string& value) {
    // A name-value list: a later item replaces an earlier one, an empty value removes the name.
    auto it = std::find_if(items_.begin(), items_.end(),
                           [&](const auto& item) { return SameKey(item.first, key); });
    if (it != items_.end()) {
        if (value.empty())
            items_.erase(it);
        else
            it->second = value;
    } else if (!value.empty()) {
        items_.emplace_back(key, value);
    }
}

namespace {

// Drops a UTF-8 sequence that a cut left unfinished at the end.
std::string_view CutUtf8Tail(std::string_view text) {
    std::size_t n = text.size();
    for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
        const auto c = static_cast<unsigned char>(text[n - back]);
        if ((c & 0xC0) == 0x80)
            continue; // a continuation byte: look further back
        const std::size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (need > back)
            return text.substr(0, n - back);
        break;
    }
    return text;
}

} // namespace

bool TAPETag::ReadFromFile(const std::string& path) {
    ResetData();
    try {
        TReaderFile file(path);
        const std::int64_t fileSize = file.Size();
        std::int64_t id3v1 = 0;
        if (fileSize > 128 && file.ReadAt(fileSize - 128, 3) == "TAG")
            id3v1 = 128;
        const std::int64_t footerStart = fileSize - id3v1 - static_cast<std::int64_t>(kFooterSize);
        if (footerStart <= 0)
            return false;
        const std::string footer = file.ReadAt(footerStart, kFooterSize);
        if (footer.size() < kFooterSize)
            return false;
        if (footer.compare(0, 8, "APETAGEX") != 0)
            return true;
        exists_ = true;
        version_ = static_cast<std::int32_t>(LE32(footer, 8));
        size_ = static_cast<std::int32_t>(LE32(footer, 12));
        const std::uint32_t count = LE32(footer, 16);

        // Items lie between the start the size gives and the footer; each is checked against
        // that span before it is read, so a wrong count or length ends the walk.
        const std::int64_t tagSize = static_cast<std::int64_t>(LE32(footer, 12));
        std::int64_t pos = fileSize - id3v1 - tagSize;
        if (tagSize < static_cast<std::int64_t>(kFooterSize) || pos < 0)
            return true;
        for (std::uint32_t i = 0; i < count; ++i) {
            if (footerStart - pos < 9)
                break;
            const std::string head = file.ReadAt(pos, 8);
            if (head.size() < 8)
                break;
            const std::uint32_t valueLength = LE32(head, 0);
            const std::int64_t keyStart = pos + 8;
            const std::string keyArea = file.ReadAt(
                keyStart, static_cast<std::size_t>(std::min<std::int64_t>(footerStart - keyStart, 256)));
            const auto zero = keyArea.find('\0');
            if (zero == std::string::npos)
                break;
            const std::int64_t valueStart = keyStart + static_cast<std::int64_t>(zero) + 1;
            if (valueLength > footerStart - valueStart)
                break;
            const std::string value = file.ReadAt(valueStart, std::min<std::size_t>(valueLength, kMaxValue));
            const std::string key = TrimBlanks(keyArea.substr(0, zero));
            // A value cut short may end inside a UTF-8 character: that character goes.
            const std::string_view kept =
                valueLength > kMaxValue ? CutUtf8Tail(value) : std::string_view(value);
            SetItem(key, Utf8OrLatin1(TrimBlanks(kept)));
            pos = valueStart + valueLength;
        }
        return true;
    } catch (const Exception&) {
        // The items read so far stay.
        return exists_;
    }
}
