/*
 * Reads the header objects of an ASF file into a table of typed attributes and then fills the
 * result fields from that table by name. ReadFromFile resets everything, loads a bounded part of
 * the file and lets ReadHeaderObjects hand each known object to its parser. Stream properties
 * bypass the table and set sample rate, picture size and file type directly. The attribute getters
 * leave their output alone when a name is absent, so the values from ResetData must be in place
 * first.
 */
#include "sharing/props/wmafile.h"

#include "sharing/props/readerio.h"

#include <algorithm>
#include <cstdio>

namespace {

// Object GUIDs in the byte order the file stores them (the first three groups little-endian).
std::string GuidBytes(const char* text) {
    unsigned a, b, c, d[8];
    // The text must be a complete GUID, as a shorter one would leave some of these variables
    // unset.
    std::sscanf(text, "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &a, &b, &c, &d[0], &d[1], &d[2], &d[3], &d[4],
                &d[5], &d[6], &d[7]);
    std::string out;
    // The first three groups are turned round and the rest keeps its written order:
    // 75B22630-668E-11CF becomes 30 26 B2 75, 8E 66, CF 11.
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>(a >> (8 * i) & 0xFF);
    for (int i = 0; i < 2; ++i)
        out += static_cast<char>(b >> (8 * i) & 0xFF);
    for (int i = 0; i < 2; ++i)
        out += static_cast<char>(c >> (8 * i) & 0xFF);
    for (unsigned byte : d)
        out += static_cast<char>(byte);
    return out;
}

// Built on the first call and kept, so later comparisons cost no parsing.
const std::string& HeaderObject() {
    static const std::string g = GuidBytes("75B22630-668E-11CF-A6D9-00AA0062CE6C");
    return g;
}
const std::string& FilePropertiesObject() {
    static const std::string g = GuidBytes("8CABDCA1-A947-11CF-8EE4-00C00C205365");
    return g;
}
const std::string& StreamPropertiesObject() {
    static const std::string g = GuidBytes("B7DC0791-A9B7-11CF-8EE6-00C00C205365");
    return g;
}
const std::string& ContentDescriptionObject() {
    static const std::string g = GuidBytes("75B22633-668E-11CF-A6D9-00AA0062CE6C");
    return g;
}
const std::string& ExtendedContentDescriptionObject() {
    static const std::string g = GuidBytes("D2D0A440-E307-11D2-97F0-00A0C95EA850");
    return g;
}
const std::string& StreamBitratePropertiesObject() {
    static const std::string g = GuidBytes("7BF875CE-468D-11D1-8D82-006097C9A2B2");
    return g;
}
const std::string& ContentEncryptionObject() {
    static const std::string g = GuidBytes("2211B3FB-BD23-11D2-B4B7-00A0C955FC6E");
    return g;
}
const std::string& ExtendedContentEncryptionObject() {
    static const std::string g = GuidBytes("298AE614-2622-4C17-B935-DAE07EE9289C");
    return g;
}
const std::string& AudioMedia() {
    static const std::string g = GuidBytes("F8699E40-5B4D-11CF-A8FD-00805F5C442B");
    return g;
}
const std::string& VideoMedia() {
    static const std::string g = GuidBytes("BC19EFC0-5B4D-11CF-A8FD-00805F5C442B");
    return g;
}

constexpr std::size_t kGuidSize = 16;
constexpr std::size_t kObjectHeaderSize = 24;  // GUID and 64-bit size
constexpr std::size_t kHeaderObjectSize = 30;  // and the object count and two reserved bytes
constexpr std::uint32_t kBroadcastFlag = 0x01; // file properties: duration not known

std::uint64_t LE64(std::string_view b, std::size_t at) {
    // The upper half is widened before the shift; shifting a 32-bit value by 32 would be
    // undefined.
    return static_cast<std::uint64_t>(LE32(b, at + 4)) << 32 | LE32(b, at);
}

// The reverse of LE32 and LE64, so computed values can sit in the table beside raw file bytes:
// LEBytes(1, 4) gives 01 00 00 00.
std::string LEBytes(std::uint64_t v, int width) {
    std::string out;
    for (int i = 0; i < width; ++i)
        out += static_cast<char>(v >> (8 * i) & 0xFF);
    return out;
}

// A text attribute read as a number or a Boolean: 0 or false when it is neither.
std::int64_t TextAsInteger(const std::string& utf16) {
    return StrToIntDef(Utf16LEToUtf8(utf16), 0);
}

} // namespace

void TWMAfile::ResetData() {
    attributes_.clear();
    fileType_ = "audio";
    width_ = height_ = 0;
    fileSize_ = 0;
    sampleRate_ = 0;
    duration_ = 0;
    bitRate_ = 0;
    title_.clear();
    artist_.clear();
    album_.clear();
    year_.clear();
    protected_ = false;
}

void TWMAfile::SetAttribute(const std::string& name, int type, std::string value) {
    // A full table refuses new names but still lets a known one be replaced. Otherwise the last
    // value stored under a name wins.
    if (attributes_.size() >= kMaxAttributes && !attributes_.count(name))
        return;
    attributes_[name] = TAttribute{type, std::move(value)};
}

bool TWMAfile::ReadFromFile(const std::string& path) {
    ResetData();
    try {
        TReaderFile file(path);
        const std::string head = file.ReadAt(0, kHeaderObjectSize);
        // A file that is no ASF file opens but describes nothing: the type word stays "audio".
        if (head.size() == kHeaderObjectSize && head.compare(0, kGuidSize, HeaderObject()) == 0) {
            // The stated size is limited by the real file size and by kMaxHeaderSize, so a wrong
            // size field cannot cause a huge read.
            const std::uint64_t size = std::min<std::uint64_t>(
                {LE64(head, 16), static_cast<std::uint64_t>(file.Size()), kMaxHeaderSize});
            if (size > kHeaderObjectSize)
                ReadHeaderObjects(file.ReadAt(0, static_cast<std::size_t>(size)));
        }
        // The attributes in the order a Windows Media reader is asked for them.
        std::int64_t fileSize = 0;
        GetInt64Attribute("FileSize", fileSize);
        // The size reported is the one stated in the header. 3,000,000,000 does not fit the field
        // and becomes INT32_MAX.
        fileSize_ = static_cast<std::int32_t>(std::clamp<std::int64_t>(fileSize, 0, INT32_MAX));
        GetInt64Attribute("Duration", duration_);
        // The runtime's durations are unsigned: a value past the signed range means nothing.
        if (duration_ < 0)
            duration_ = 0;
        GetDWordAttribute("Bitrate", bitRate_);
        GetStringAttribute("Title", title_);
        GetStringAttribute("Author", artist_);
        // The album artist stands in when the file names no author.
        if (artist_.empty())
            GetStringAttribute("WM/AlbumArtist", artist_);
        GetStringAttribute("WM/AlbumTitle", album_);
        GetStringAttribute("WM/Year", year_);
        GetBoolAttribute("Is_Protected", protected_);
        return true;
    } catch (const Exception&) {
        return false;
    }
}

void TWMAfile::ReadHeaderObjects(const std::string& header) {
    const std::uint32_t count = LE32(header, 24);
    std::uint64_t bitrateSum = 0;
    bool haveStreamBitrates = false;
    std::size_t at = kHeaderObjectSize;
    for (std::uint32_t n = 0; n < count && n < kMaxObjects && Fits(header, at, kObjectHeaderSize); ++n) {
        // Fits has shown that at lies inside the header, so header.size() - at below cannot wrap.
        // The lower limit on size also guarantees that the walk moves forward.
        const std::uint64_t size = LE64(header, at + kGuidSize);
        // An object must hold its own header and lie inside the header object.
        if (size < kObjectHeaderSize || size > header.size() - at)
            break;
        const std::string guid = header.substr(at, kGuidSize);
        // The body starts after the object's own header, so offsets in the parsers are 24 less
        // than those counted from the object's start.
        const std::string body =
            header.substr(at + kObjectHeaderSize, static_cast<std::size_t>(size) - kObjectHeaderSize);
        if (guid == FilePropertiesObject()) {
            // File id, file size, creation date, packet count, play and send durations, preroll
            // (ms), flags, packet sizes and the maximum bit rate.
            if (body.size() >= 80) {
                SetAttribute("FileSize", wmtQWord, body.substr(16, 8));
                // Play duration counts 100 ns ticks and preroll milliseconds, hence the 10000. A
                // play value of 2,030,000,000 with 3000 ms of preroll leaves 2,000,000,000 ticks,
                // or 200 seconds. The comparison keeps the unsigned subtraction from wrapping.
                const std::uint64_t play = LE64(body, 40);
                const std::uint64_t prerollTicks = LE64(body, 56) * 10000;
                std::uint64_t duration = play > prerollTicks ? play - prerollTicks : 0;
                if (LE32(body, 64) & kBroadcastFlag)
                    duration = 0;
                SetAttribute("Duration", wmtQWord, LEBytes(duration, 8));
                // The maximum rate is a stand-by: the sum over the streams takes precedence
                // whichever of the two objects comes first.
                if (!haveStreamBitrates)
                    SetAttribute("Bitrate", wmtDWord, body.substr(76, 4));
            }
        } else if (guid == StreamBitratePropertiesObject()) {
            // The file's bit rate is that of its streams together.
            if (body.size() >= 2) {
                // A record is a 16-bit stream field and a 32-bit rate, 6 bytes together. Records
                // of 64000 and 500000 add up to 564000, and a cut-off list counts as far as it
                // goes.
                const std::uint32_t records = LE16(body, 0);
                for (std::uint32_t r = 0; r < records && Fits(body, 2 + r * 6, 6); ++r)
                    bitrateSum += LE32(body, 2 + r * 6 + 2);
                haveStreamBitrates = true;
                SetAttribute("Bitrate", wmtDWord,
                             LEBytes(std::min<std::uint64_t>(bitrateSum, UINT32_MAX), 4));
            }
        } else if (guid == StreamPropertiesObject()) {
            ReadStreamProperties(body);
        } else if (guid == ContentDescriptionObject()) {
            ReadContentDescription(body);
        } else if (guid == ExtendedContentDescriptionObject()) {
            ReadExtendedContent(body);
        } else if (guid == ContentEncryptionObject() || guid == ExtendedContentEncryptionObject()) {
            // The presence of either object is enough; its contents are not looked at.
            SetAttribute("Is_Protected", wmtBool, LEBytes(1, 4));
        }
        at += static_cast<std::size_t>(size);
    }
}

void TWMAfile::ReadStreamProperties(const std::string& body) {
    // Stream type, error correction type, time offset, type-specific and error-correction data
    // lengths, flags, reserved, then the type-specific data.
    constexpr std::size_t kTypeSpecificAt = 54;
    if (body.size() < kTypeSpecificAt)
        return;
    const std::string type = body.substr(0, kGuidSize);
    // The length follows two GUIDs and the 8-byte time offset: 16 + 16 + 8 = 40.
    const std::uint32_t length = LE32(body, 40);
    if (!Fits(body, kTypeSpecificAt, length))
        return;
    // A view into body without a copy, valid during this call.
    const std::string_view data = std::string_view(body).substr(kTypeSpecificAt, length);
    if (type == AudioMedia()) {
        // The wave format: format tag, channels, samples per second.
        if (data.size() >= 8)
            sampleRate_ = static_cast<std::int32_t>(LE32(data, 4));
    } else if (type == VideoMedia()) {
        // Encoded width and height, a reserved byte, the format data size, then the bitmap
        // header: its size, width and height.
        if (data.size() >= 23) {
            fileType_ = "video";
            width_ = static_cast<std::int32_t>(LE32(data, 15));
            height_ = static_cast<std::int32_t>(LE32(data, 19));
        }
    }
}

void TWMAfile::ReadContentDescription(const std::string& body) {
    static const char* const names[] = {"Title", "Author", "Copyright", "Description", "Rating"};
    if (body.size() < 10)
        return;
    std::size_t at = 10;
    for (int i = 0; i < 5; ++i) {
        const std::uint32_t length = LE16(body, static_cast<std::size_t>(i) * 2);
        if (!Fits(body, at, length))
            return;
        SetAttribute(names[i], wmtString, body.substr(at, length));
        at += length;
    }
}

void TWMAfile::ReadExtendedContent(const std::string& body) {
    // The file's value types (string, bytes, Boolean, 32-bit, 64-bit, 16-bit) as the runtime's.
    static const int types[] = {wmtString, wmtBinary, wmtBool, wmtDWord, wmtQWord, wmtWord};
    if (body.size() < 2)
        return;
    const std::uint32_t count = LE16(body, 0);
    std::size_t at = 2;
    // A record holds name length, name, type, value length and value, with a bounds check before
    // each part is read. A 16-byte name with a 4-byte value takes 2 + 16 + 4 + 4 = 26 bytes.
    for (std::uint32_t n = 0; n < count; ++n) {
        if (!Fits(body, at, 2))
            return;
        const std::uint32_t nameLength = LE16(body, at);
        at += 2;
        if (!Fits(body, at, nameLength))
            return;
        const std::string name = Utf16LEToUtf8(body.substr(at, nameLength));
        at += nameLength;
        if (!Fits(body, at, 4))
            return;
        const std::uint32_t type = LE16(body, at);
        const std::uint32_t valueLength = LE16(body, at + 2);
        at += 4;
        if (!Fits(body, at, valueLength))
            return;
        // The file's type number is the index into types. An unknown type or empty name is not
        // stored, but its value is still stepped over so the next record is found.
        if (type < std::size(types) && !name.empty())
            SetAttribute(name, types[type], body.substr(at, valueLength));
        at += valueLength;
    }
}

void TWMAfile::GetStringAttribute(const std::string& name, std::string& value) const {
    const auto it = attributes_.find(name);
    // value keeps what the caller put in, which lets ReadFromFile call this for a second name as a
    // fallback.
    if (it == attributes_.end() || it->second.Value.empty())
        return;
    if (it->second.Type == wmtString)
        value = Utf16LEToUtf8(it->second.Value);
    else if (it->second.Type == wmtGUID)
        value = GuidText(it->second.Value);
}

void TWMAfile::GetInt64Attribute(const std::string& name, std::int64_t& value) const {
    const auto it = attributes_.find(name);
    if (it == attributes_.end() || it->second.Value.empty())
        return;
    const std::string& v = it->second.Value;
    // The stored type decides how the bytes are read. A value too short for its type changes
    // nothing, while a text that is no number gives 0.
    switch (it->second.Type) {
    case wmtDWord:
        if (v.size() >= 4)
            value = LE32(v, 0);
        break;
    case wmtString:
        value = TextAsInteger(v);
        break;
    case wmtQWord:
        if (v.size() >= 8)
            value = static_cast<std::int64_t>(LE64(v, 0));
        break;
    case wmtWord:
        if (v.size() >= 2)
            value = LE16(v, 0);
        break;
    default:
        break;
    }
}

void TWMAfile::GetDWordAttribute(const std::string& name, std::int32_t& value) const {
    const auto it = attributes_.find(name);
    if (it == attributes_.end() || it->second.Value.empty())
        return;
    const std::string& v = it->second.Value;
    // There is no 64-bit case: such an attribute leaves value unchanged rather than cutting it
    // down to 32 bits.
    switch (it->second.Type) {
    case wmtDWord:
        if (v.size() >= 4)
            value = static_cast<std::int32_t>(LE32(v, 0));
        break;
    case wmtString:
        value = static_cast<std::int32_t>(TextAsInteger(v));
        break;
    case wmtWord:
        if (v.size() >= 2)
            value = static_cast<std::int32_t>(LE16(v, 0));
        break;
    default:
        break;
    }
}

void TWMAfile::GetBoolAttribute(const std::string& name, bool& value) const {
    const auto it = attributes_.find(name);
    if (it == attributes_.end() || it->second.Value.empty())
        return;
    const std::string& v = it->second.Value;
    if (it->second.Type == wmtString) {
        // Lowering the case first makes "True" count; "1" is true as a number, and "0" or "no"
        // gives false.
        const std::string text = LowerAscii(Utf16LEToUtf8(v));
        value = text == "true" || StrToIntDef(text, 0) != 0;
    } else if (it->second.Type == wmtBool) {
        // Testing for a non-zero byte works for a Boolean of any width, including the four-byte
        // one set for encrypted files.
        value = std::any_of(v.begin(), v.end(), [](char c) { return c != 0; });
    }
}
