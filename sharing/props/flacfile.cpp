/*
 * Reads a FLAC file's stream facts and texts from the metadata that stands before the audio,
 * without decoding a frame. ReadFromFile lets the ID3v2 reader measure a leading tag, takes rate,
 * channels, depth and sample count from the fixed head behind it, then walks the remaining blocks
 * and hands comment blocks to ReadComments. Title, artist, album and year are answered from the
 * stored comment fields, with the ID3v2 tag as the second choice, so ReadFromFile has to run
 * before the getters mean anything.
 */
#include "sharing/props/flacfile.h"

#include "sharing/props/readerio.h"

#include <algorithm>

namespace {

// Names are compared after UpperAscii, so an entry added here must be in upper case or it will
// never match.
const char* const kKnownFields[] = {
    "TRACKNUMBER", "ARTIST",    "ALBUM",        "TITLE",       "DATE",     "GENRE",   "COMMENT",
    "COMPOSER",    "LANGUAGE",  "COPYRIGHT",    "URL",         "ENCODER",  "TONES",   "STYLES",
    "MOOD",        "SITUATION", "RATING",       "QUALITY",     "TEMPO",    "TYPE",    "LYRICS",
    "PERFORMER",   "LICENSE",   "ORGANIZATION", "DESCRIPTION", "LOCATION", "CONTACT", "ISRC"};

constexpr std::uint32_t kBlockComment = 4;
// The one block type the format forbids (it would read as a frame's sync code); every other type
// (a picture, 6, carries cover art; higher ones are reserved) is passed over by its length.
constexpr std::uint32_t kInvalidBlock = 127;
constexpr std::size_t kBlockHeaderSize = 4;

bool IsKnownField(const std::string& name) {
    for (const char* known : kKnownFields)
        if (name == known)
            return true;
    return false;
}

// Changes a to z only, whatever the locale, so the bytes of a non-ASCII name pass through
// untouched.
std::string UpperAscii(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

} // namespace

// Decodes each sequence far enough to judge it and stops at the first bad one. The bytes C3 A9
// give 3 << 6 | 0x29 = 0xE9, which is at least 0x80 and is kept; C0 80 gives 0, below that
// minimum, and ends the text there.
std::string ValidUtf8Prefix(const std::string& bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        std::size_t length;
        std::uint32_t min;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2, min = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, min = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, min = 0x10000;
        } else {
            break;
        }
        // A sequence cut off by the end of the text is dropped whole; this check also keeps the
        // loop below inside the string.
        if (bytes.size() - i < length)
            break;
        // The shift leaves the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three,
        // 0x07 for four.
        std::uint32_t cp = lead & (0x7F >> length);
        bool ok = true;
        for (std::size_t k = 1; k < length && ok; ++k) {
            const auto c = static_cast<unsigned char>(bytes[i + k]);
            ok = (c & 0xC0) == 0x80;
            cp = cp << 6 | (c & 0x3F);
        }
        // Overlong forms, surrogates and values beyond the last plane are malformed too.
        if (!ok || cp < min || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
            break;
        i += length;
    }
    return bytes.substr(0, i);
}

// Lets one object read several files. Fields left over from an earlier file would win over the new
// ones, since ReadComments keeps the first occurrence.
void TFLACfile::ResetData() {
    id3v2_.ResetData();
    fileSize_ = 0;
    sampleRate_ = 0;
    channels_ = 0;
    bitsPerSample_ = 0;
    samples_ = 0;
    audioStart_ = 0;
    duration_ = 0;
    bitRate_ = 0;
    fields_.clear();
    extra_.clear();
}

// Layout: a length and the vendor text, a count, then for each comment a length and NAME=value,
// with little-endian numbers. A length that does not fit ends the reading but keeps the comments
// already stored.
void TFLACfile::ReadComments(const std::string& block) {
    // Every length is checked against what is left of the block before it is used.
    std::size_t at = 0;
    if (!Fits(block, at, 4))
        return;
    const std::uint32_t vendorLength = LE32(block, at);
    at += 4;
    if (!Fits(block, at, vendorLength))
        return;
    at += vendorLength;
    if (!Fits(block, at, 4))
        return;
    const std::uint32_t count = LE32(block, at);
    at += 4;
    for (std::uint32_t n = 0; n < count && n < kMaxComments; ++n) {
        if (!Fits(block, at, 4))
            return;
        const std::uint32_t length = LE32(block, at);
        at += 4;
        if (!Fits(block, at, length))
            return;
        const std::string comment = block.substr(at, length);
        at += length;
        // Only the first equals sign separates, so a value may contain more of them; an entry
        // without one is skipped.
        const auto equals = comment.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string name = UpperAscii(comment.substr(0, equals));
        std::string value = ValidUtf8Prefix(comment.substr(equals + 1));
        if (IsKnownField(name) &&
            std::none_of(fields_.begin(), fields_.end(), [&](const auto& f) { return f.first == name; }))
            fields_.emplace_back(name, std::move(value));
        else
            extra_.emplace_back(name, std::move(value));
    }
}

bool TFLACfile::ReadFromFile(const std::string& path) {
    ResetData();
    id3v2_.ReadFromFile(path);
    TReaderFile file(path);
    fileSize_ = file.Size();
    // Every offset in the head counts from the end of the ID3v2 tag, or from 0 without one.
    const std::int64_t start = id3v2_.Exists() ? id3v2_.Size() : 0;
    const std::string head = file.ReadAt(start, kHeadSize);
    // A file too short for its first block is no FLAC stream.
    if (head.size() < kHeadSize)
        return false;
    // The rate is 20 bits wide and ends in the upper half of byte 20. For 0A C4 42 that is 10 *
    // 4096 + 196 * 16 + 4 = 44100; the same 0x42 then gives (0x21 & 7) + 1 = 2 channels.
    sampleRate_ =
        static_cast<std::int32_t>(Byte(head, 18) * 4096 + Byte(head, 19) * 16 + Byte(head, 20) / 16);
    channels_ = static_cast<std::int32_t>(((Byte(head, 20) / 2) & 7) + 1);
    bitsPerSample_ = static_cast<std::int32_t>((Byte(head, 20) & 1) * 16 + Byte(head, 21) / 16 + 1);
    samples_ = BE32(head, 22);

    std::int64_t at = start + static_cast<std::int64_t>(kHeadSize);
    // The top bit marks the last metadata block. When STREAMINFO carries it, there is nothing to
    // walk and the audio follows the head.
    if ((Byte(head, 4) & 0x80) == 0) {
        for (int n = 0; n < kMaxBlocks; ++n) {
            const std::string blockHeader = file.ReadAt(at, kBlockHeaderSize);
            // A truncated file ends the walk with what was read so far.
            if (blockHeader.size() < kBlockHeaderSize)
                break;
            const bool last = (Byte(blockHeader, 0) & 0x80) != 0;
            const std::uint32_t type = Byte(blockHeader, 0) & 0x7F;
            // The header is one byte of flag and type and three bytes of length, so the mask
            // removes the first byte.
            const std::uint32_t length = BE32(blockHeader, 0) & 0xFFFFFF;
            if (length == 0)
                break;
            at += static_cast<std::int64_t>(kBlockHeaderSize);
            if (type == kInvalidBlock) {
                // A zero sample count makes the validity check below fail, which rejects the file.
                samples_ = 0;
                break;
            }
            if (type == kBlockComment)
                ReadComments(file.ReadAt(at, length));
            // Padding, pictures and every other block are passed over by their length.
            at += length;
            if (last)
                break;
        }
    }
    // The marker is tested only here, after the walk, so a false result can leave comments and
    // stream values filled in.
    const bool valid = head.compare(0, 4, "fLaC") == 0 && channels_ > 0 && sampleRate_ > 0 &&
                       bitsPerSample_ > 0 && samples_ > 0;
    if (!valid)
        return false;
    audioStart_ = at;
    duration_ = static_cast<std::int64_t>(samples_) * 1000 / sampleRate_;
    // Bits per millisecond equal kbit/s: 1000000 audio bytes over 10000 ms give 800. A stream
    // shorter than one millisecond has duration 0 and keeps the rate 0 instead of dividing by it.
    if (duration_ > 0)
        bitRate_ =
            RoundHalfEven(static_cast<double>(fileSize_ - audioStart_) * 8 / static_cast<double>(duration_));
    return true;
}

std::string TFLACfile::Field(const std::string& name) const {
    for (const auto& [key, value] : fields_)
        if (key == name)
            return value;
    return {};
}

// An empty TITLE counts as a missing one, so the tag's title is used for both.
std::string TFLACfile::GetTitle() {
    const std::string value = Field("TITLE");
    return value.empty() && id3v2_.Exists() ? id3v2_.Title() : value;
}

std::string TFLACfile::GetArtist() {
    const std::string value = Field("ARTIST");
    return value.empty() && id3v2_.Exists() ? id3v2_.Artist() : value;
}

std::string TFLACfile::GetAlbum() {
    const std::string value = Field("ALBUM");
    return value.empty() && id3v2_.Exists() ? id3v2_.Album() : value;
}

std::int32_t TFLACfile::GetYear() {
    const std::string value = Field("DATE");
    // A DATE that is not empty decides alone: the tag's year is not asked even when the conversion
    // falls back to 0.
    if (!value.empty())
        return StrToIntDef(value, 0);
    return id3v2_.Exists() ? StrToIntDef(id3v2_.Year(), 0) : 0;
}
