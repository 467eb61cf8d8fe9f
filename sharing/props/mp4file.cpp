/*
 * Walks the nested atoms of an MP4 file and collects its time scale, duration, tracks and metadata
 * items, from which the getters work out their answers. WalkAtoms descends into containers and
 * hands other atoms to ReadLeaf; metadata below "meta" takes its own path through ReadMeta,
 * ReadItem and AddItem. Order matters: a "trak" appends a track, and the atoms that follow write
 * to tracks_.back(). The counter atomsVisited_ is shared by all the loops, so it bounds the work
 * for the whole file rather than for one level.
 */
#include "sharing/props/mp4file.h"

#include "sharing/props/readerio.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {

// A 32-bit size and a four-character type; the large form adds a 64-bit size behind them.
constexpr std::size_t kHeaderSize = 8;
constexpr std::size_t kLargeHeaderSize = 16;

// Atoms whose body is nothing but further atoms. "meta" and "stsd" are absent because other fields
// precede their children: the walk would take those bytes for an atom size. Some literals are
// split after "\xA9" because a hex escape takes in every hex digit that follows, such as the "a"
// of "alb".
const char* const kContainers[] = {"moov",
                                   "trak",
                                   "edts",
                                   "mdia",
                                   "minf",
                                   "stbl",
                                   "udta",
                                   "ilst",
                                   "sinf",
                                   "schi",
                                   "drms",
                                   "\xA9nam",
                                   "\xA9"
                                   "ART",
                                   "\xA9wrt",
                                   "\xA9"
                                   "alb",
                                   "\xA9"
                                   "day",
                                   "\xA9too",
                                   "\xA9"
                                   "cmt",
                                   "\xA9gen",
                                   "trkn",
                                   "disk",
                                   "cpil",
                                   "gnre",
                                   "tmpo",
                                   "covr"};

// Sample entries that describe sound, for a track whose handler was not met first.
bool IsAudioSampleEntry(const std::string& type) {
    // Entries of other types are read for a sample rate only when the track's "hdlr" has already
    // said "soun".
    for (const char* t : {"mp4a", "samr", "sawb", "alac", "ac-3", "ec-3", "Opus", "fLaC", ".mp3", "sowt",
                          "twos", "lpcm", "ulaw", "alaw"})
        if (type == t)
            return true;
    return false;
}

bool IsContainer(const std::string& type) {
    for (const char* c : kContainers)
        if (type == c)
            return true;
    return false;
}

// The standard name of a metadata item by its code.
std::string StandardItemName(const std::string& code) {
    // ReadItem asks for these only when an item carries no "name" of its own. Codes not listed all
    // share the name "unknown".
    static const std::pair<const char*, const char*> names[] = {{"\xA9nam", "title"},
                                                                {"\xA9"
                                                                 "ART",
                                                                 "artist"},
                                                                {"\xA9wrt", "writer"},
                                                                {"\xA9"
                                                                 "alb",
                                                                 "album"},
                                                                {"\xA9"
                                                                 "day",
                                                                 "date"},
                                                                {"\xA9too", "tool"},
                                                                {"\xA9"
                                                                 "cmt",
                                                                 "comment"},
                                                                {"\xA9gen", "genre"},
                                                                {"trkn", "track"},
                                                                {"disk", "disc"},
                                                                {"cpil", "compilation"},
                                                                {"gnre", "genre"},
                                                                {"tmpo", "tempo"},
                                                                {"covr", "cover"}};
    for (const auto& [c, name] : names)
        if (code == c)
            return name;
    return "unknown";
}

// A descriptor length of the elementary stream descriptor: up to four bytes of seven bits each,
// the high bit meaning that another byte follows.
std::uint32_t DescriptorLength(const std::string& b, std::size_t& at) {
    // The bytes 0x81 0x05 give 1 * 128 + 5 = 133, and the padded form 0x80 0x80 0x80 0x14 gives
    // 20. On return, at stands behind the bytes used. If the buffer ends early the result is what
    // was gathered so far, so callers still check that their fields fit.
    std::uint32_t length = 0;
    for (int n = 0; n < 4 && at < b.size(); ++n) {
        const std::uint32_t c = Byte(b, at++);
        length = length << 7 | (c & 0x7F);
        if ((c & 0x80) == 0)
            break;
    }
    return length;
}

} // namespace

// One atom's place in the file. Start is an absolute position and Size counts the header too, so
// the content runs from Body() up to End().
struct TMP4file::TAtom {
    std::string Type;
    std::int64_t Start = 0;
    std::uint64_t Size = 0; // 0 ends the level
    std::int64_t HeaderSize = 0;
    std::int64_t Body() const { return Start + HeaderSize; }
    // The end by the atom's size, kept within the range of file positions.
    std::int64_t End() const {
        // Size may be any 64-bit number from the file. Added without this bound it could wrap to a
        // negative position and send the walk backwards; now the end stops at the largest
        // position, which finishes the loops.
        const auto room = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() - Start);
        return Size > room ? std::numeric_limits<std::int64_t>::max()
                           : Start + static_cast<std::int64_t>(Size);
    }
};

namespace {

// Sets size 0 when the header cannot be read whole.
void ReadAtomHeader(const TReaderFile& file, std::int64_t at, std::string& type, std::uint64_t& size,
                    std::int64_t& headerSize) {
    // Sixteen bytes are asked for at once so that the large form needs no second read. Near the
    // end of the file fewer may come, and eight are enough for the short form.
    const std::string h = file.ReadAt(at, kLargeHeaderSize);
    size = 0;
    headerSize = kHeaderSize;
    if (h.size() < kHeaderSize)
        return;
    type = h.substr(4, 4);
    size = BE32(h, 0);
    // A size of 1 announces the 64-bit size behind the type: a high half of 1 and a low half of 0
    // mean 4294967296 bytes. If that field is cut off, the size becomes 0 and the caller stops.
    if (size == 1) {
        headerSize = kLargeHeaderSize;
        size = h.size() < kLargeHeaderSize ? 0 : static_cast<std::uint64_t>(BE32(h, 8)) << 32 | BE32(h, 12);
    }
}

} // namespace

void TMP4file::ResetData() {
    fileSize_ = 0;
    timeScale_ = 0;
    movieDuration_ = 0;
    tracks_.clear();
    items_.clear();
    // The count belongs to one file: left as it was, it would shorten the walk through the next
    // one.
    atomsVisited_ = 0;
}

bool TMP4file::ReadFromFile(const std::string& path) {
    ResetData();
    TReaderFile file(path);
    fileSize_ = file.Size();
    // The top level has no parent, so its end is open and the file size stops the loop. The result
    // is true even when no known atom turns up; the getters then answer with zeros and "audio".
    // Nothing is caught here, so an exception raised while reading reaches the caller.
    WalkAtoms(file, 0, std::numeric_limits<std::int64_t>::max(), 0);
    return true;
}

void TMP4file::WalkAtoms(const TReaderFile& file, std::int64_t begin, std::int64_t end, int depth) {
    // The top level has depth 0. Containers nested beyond kMaxDepth are passed over without an
    // error, and the levels above go on.
    if (depth > kMaxDepth)
        return;
    std::int64_t at = begin;
    while (at < end && at < fileSize_ && atomsVisited_ < kMaxAtoms) {
        TAtom atom;
        atom.Start = at;
        ReadAtomHeader(file, at, atom.Type, atom.Size, atom.HeaderSize);
        // Without a size the next atom cannot be found, so this level ends while the callers carry
        // on behind their own atom.
        if (atom.Size == 0)
            return;
        ++atomsVisited_;
        // A size smaller than its own header cannot hold anything: the walk goes on behind the
        // header.
        if (atom.Size < static_cast<std::uint64_t>(atom.HeaderSize)) {
            // An atom of size 5 with an 8-byte header moves the walk on by 8. So every pass
            // advances by at least a header and the loop cannot stand still.
            at = atom.Body();
            continue;
        }
        if (IsContainer(atom.Type)) {
            if (atom.Type == "trak") {
                // Ends this level only: what follows in the same parent is not read either, but
                // the outer levels continue.
                if (tracks_.size() >= kMaxTracks)
                    return;
                // Appended before the descent, so that the atoms inside find their own track at
                // the back.
                tracks_.emplace_back();
            }
            WalkAtoms(file, atom.Body(), atom.End(), depth + 1);
        } else {
            ReadLeaf(file, atom, depth);
        }
        at = atom.End();
    }
}

// Types not named here are ignored without reading their body, so large media data costs one
// header read.
void TMP4file::ReadLeaf(const TReaderFile& file, const TAtom& atom, int depth) {
    if (atom.Type == "mvhd") {
        // Version and flags, creation and modification times, then the time scale and duration:
        // 32-bit times and duration in version 0, 64-bit ones in version 1.
        const std::string b = file.ReadAt(atom.Body(), 32);
        // Byte 0 is the version. The time scale lies at 4 + 4 + 4 = 12 in version 0 and at 4 + 8 +
        // 8 = 20 in version 1. A body too short for its version changes nothing, so without
        // another "mvhd" the duration stays 0.
        if (b.size() >= 20 && Byte(b, 0) == 0) {
            timeScale_ = BE32(b, 12);
            movieDuration_ = BE32(b, 16);
        } else if (b.size() == 32 && Byte(b, 0) == 1) {
            timeScale_ = BE32(b, 20);
            movieDuration_ = static_cast<std::uint64_t>(BE32(b, 24)) << 32 | BE32(b, 28);
        }
    } else if (atom.Type == "mdhd") {
        const std::string b = file.ReadAt(atom.Body(), 24);
        // The time scale sits at the same two offsets as in "mvhd". It is kept per track because
        // GetSampleRate falls back on it. A version 1 body of fewer than 24 bytes gives 0.
        if (!tracks_.empty() && b.size() >= 16)
            tracks_.back().MediaTimeScale =
                Byte(b, 0) == 1 ? (b.size() >= 24 ? BE32(b, 20) : 0) : BE32(b, 12);
    } else if (atom.Type == "hdlr") {
        const std::string b = file.ReadAt(atom.Body(), 12);
        // The handler type follows four bytes of version and flags and four more bytes. Other
        // handlers leave HandlerType as it is. A "hdlr" inside "meta" does not come through here,
        // since ReadMeta steps over it, and so cannot change the type of the last track.
        if (b.size() == 12 && !tracks_.empty()) {
            const std::string handler = b.substr(8, 4);
            if (handler == "soun")
                tracks_.back().HandlerType = 1;
            else if (handler == "vide")
                tracks_.back().HandlerType = 2;
        }
    } else if (atom.Type == "stsd") {
        ReadSampleDescriptions(file, atom);
    } else if (atom.Type == "esds") {
        ReadDecoderDescriptor(file, atom.Body(), atom.End());
    } else if (atom.Type == "meta") {
        ReadMeta(file, atom, depth);
    }
}

// Goes through the entries of "stsd", taking the sample rate from sound entries and the bit rate
// from the "esds" of an "mp4a" entry. The entries start 8 bytes into the body, behind version,
// flags and count.
void TMP4file::ReadSampleDescriptions(const TReaderFile& file, const TAtom& atom) {
    const std::string b = file.ReadAt(atom.Body(), 8);
    if (b.size() < 8)
        return;
    const std::uint32_t count = BE32(b, 4);
    std::int64_t at = atom.Body() + 8;
    // The count is read from the file and may be up to 4294967295, so the end of the atom and the
    // shared atom count bound the loop as well.
    for (std::uint32_t n = 0; n < count && at < atom.End() && atomsVisited_ < kMaxAtoms; ++n) {
        TAtom entry;
        entry.Start = at;
        ReadAtomHeader(file, at, entry.Type, entry.Size, entry.HeaderSize);
        // This covers size 0 too, which is what an unreadable header gives, so the loop also ends
        // at the end of the file. Unlike WalkAtoms it does not try to go on behind the header.
        if (entry.Size < static_cast<std::uint64_t>(entry.HeaderSize))
            return;
        ++atomsVisited_;
        // The first entry that yields a rate wins. When "hdlr" comes later in the file HandlerType
        // is not yet known, and the type of the entry decides instead.
        if (!tracks_.empty() && tracks_.back().SampleRate == 0 &&
            (tracks_.back().HandlerType == 1 || IsAudioSampleEntry(entry.Type)))
            ReadAudioSampleEntry(file, entry);
        if (entry.Type == "mp4a") {
            // Reserved bytes, data-reference index, reserved, channel count, sample size,
            // pre-defined, reserved, the sample rate's integer part and its 16-bit fraction.
            constexpr std::int64_t kAudioEntrySize = 28;
            // The fixed fields add up to 6 + 2 + 8 + 2 + 2 + 2 + 2 + 4 = 28 bytes. Just this one
            // position is tried: if another atom stands there, no bit rate is taken from the
            // entry.
            TAtom esds;
            esds.Start = entry.Body() + kAudioEntrySize;
            ReadAtomHeader(file, esds.Start, esds.Type, esds.Size, esds.HeaderSize);
            if (esds.Size != 0 && esds.Type == "esds")
                ReadDecoderDescriptor(file, esds.Body(), esds.End());
        }
        at = entry.End();
    }
}

// The caller has made sure that a track exists and that the entry is at least as large as its
// header.
void TMP4file::ReadAudioSampleEntry(const TReaderFile& file, const TAtom& entry) {
    // Six reserved bytes and the data-reference index, the version, revision and vendor, channel
    // count, sample size, compression id and packet size, then the sample rate as a 16.16 number.
    // Version 2 (QuickTime) keeps 65536 there and the true rate as a 64-bit float at 32.
    constexpr std::size_t kVersionAt = 8, kRateAt = 24, kRate2At = 32;
    const std::string b = file.ReadAt(entry.Body(), kRate2At + 8);
    // Up to 40 bytes are read, but 28 suffice for the plain rate. The second test is about the
    // entry itself: in a shorter one the bytes at 24 would belong to whatever follows it.
    if (b.size() < kRateAt + 4 || static_cast<std::uint64_t>(entry.End() - entry.Body()) < kRateAt + 4)
        return;
    // Takes the integer part and drops the fraction: 0xBB80 followed by 0x0000 is 48000. Sixteen
    // bits end at 65535, so higher rates need the version 2 field.
    std::uint32_t rate = BE16(b, kRateAt);
    if (BE16(b, kVersionAt) == 2 && b.size() >= kRate2At + 8) {
        const std::uint64_t bits =
            static_cast<std::uint64_t>(BE32(b, kRate2At)) << 32 | BE32(b, kRate2At + 4);
        double value = 0;
        static_assert(sizeof value == sizeof bits);
        // Copies the bit pattern into the double; a pointer cast would break the aliasing rules.
        std::memcpy(&value, &bits, sizeof value);
        // Converting a double beyond the integer's range is undefined, hence the bounds; NaN fails
        // both comparisons as well. Adding 0.5 rounds, so 95999.7 becomes 96000. A result of 0
        // counts as unknown: a later entry may still fill it in.
        rate = value >= 1 && value <= 16777216.0 ? static_cast<std::uint32_t>(value + 0.5) : 0;
    }
    tracks_.back().SampleRate = rate;
}

// Answers from the first track that is marked as sound or has a sample rate. A picture track ahead
// of it, with neither, is skipped. A sound track without a rate answers with its time scale, even
// if that is 0, and later tracks are not asked.
std::int32_t TMP4file::GetSampleRate() {
    for (const TTrack& t : tracks_) {
        if (t.HandlerType != 1 && t.SampleRate == 0)
            continue;
        const std::uint32_t rate = t.SampleRate != 0 ? t.SampleRate : t.MediaTimeScale;
        // Both sources are unsigned 32-bit numbers, so larger values are cut to INT32_MAX instead
        // of turning negative.
        return static_cast<std::int32_t>(std::min<std::uint32_t>(rate, INT32_MAX));
    }
    return 0;
}

// Expects the range of an "esds" body and stores the average bit rate in the last track. Any
// mismatch on the way leaves that track unchanged.
void TMP4file::ReadDecoderDescriptor(const TReaderFile& file, std::int64_t at, std::int64_t end) {
    if (tracks_.empty() || at >= end)
        return;
    // Version and flags, the ES descriptor's tag, length and three bytes, the decoder
    // configuration's tag and length and its first 13 bytes: 4 + 1 + 4 + 3 + 1 + 4 + 13.
    constexpr std::size_t kEnough = 30;
    const std::string b =
        file.ReadAt(at, static_cast<std::size_t>(std::min<std::int64_t>(kEnough, end - at)));
    // Starts behind version and flags. With one-byte lengths the trace is: tag 3 at 4, its length
    // at 5, three bytes from 6, tag 4 at 9, its length at 10, the decoder fields from 11 and the
    // average bit rate at 20.
    std::size_t p = 4;
    if (p >= b.size())
        return;
    // Tag 3 is followed by a length and three bytes to step over. With any other value there is no
    // length to read, and two further bytes are skipped.
    if (Byte(b, p++) == 3) {
        if (DescriptorLength(b, p) < 20)
            return;
        p += 3;
    } else {
        p += 2;
    }
    // p moves past the tag only if it is inside the buffer, since the first test ends the
    // expression otherwise.
    if (p >= b.size() || Byte(b, p++) != 4)
        return;
    // The fields up to the average bit rate take 1 + 1 + 3 + 4 + 4 = 13 bytes, so a length of 12
    // or less cannot hold it. The average starts at 1 + 1 + 3 + 4 = 9.
    if (DescriptorLength(b, p) <= 12)
        return;
    // Object type, stream type and buffer size, maximum bit rate, average bit rate.
    if (Fits(b, p, 13))
        tracks_.back().AverageBitRate = BE32(b, p + 9);
}

void TMP4file::ReadMeta(const TReaderFile& file, const TAtom& atom, int depth) {
    // One step stricter than WalkAtoms, because the children read here lie a level deeper than the
    // atom itself.
    if (depth >= kMaxDepth)
        return;
    // Version and flags take four bytes before the first child.
    std::int64_t at = atom.Body() + 4;
    const std::int64_t end = atom.End();
    while (at < end && at < fileSize_ && atomsVisited_ < kMaxAtoms) {
        TAtom child;
        child.Start = at;
        ReadAtomHeader(file, at, child.Type, child.Size, child.HeaderSize);
        if (child.Size == 0)
            return;
        ++atomsVisited_;
        if (child.Size < static_cast<std::uint64_t>(child.HeaderSize)) {
            at = child.Body();
            continue;
        }
        // Just the item list is opened; other children are stepped over by their size.
        if (child.Type == "ilst") {
            std::int64_t itemAt = child.Body();
            while (itemAt < child.End() && itemAt < fileSize_ && atomsVisited_ < kMaxAtoms) {
                TAtom item;
                item.Start = itemAt;
                ReadAtomHeader(file, itemAt, item.Type, item.Size, item.HeaderSize);
                // Leaves the item list alone: the outer loop continues behind it, as the size of
                // the list itself is known.
                if (item.Size == 0)
                    break;
                ++atomsVisited_;
                if (item.Size < static_cast<std::uint64_t>(item.HeaderSize)) {
                    itemAt = item.Body();
                    continue;
                }
                // The type is not checked, so an item with an unlisted code is kept as well, under
                // its own name or as "unknown".
                ReadItem(file, item);
                itemAt = item.End();
            }
        }
        at = child.End();
    }
}

// Turns one metadata item into entries of items_. Numeric items are added as soon as their "data"
// is read. Text is held back until all children are seen, so that "name" and "data" may come in
// either order; of several "data" children the last one counts.
void TMP4file::ReadItem(const TReaderFile& file, const TAtom& item) {
    std::string name, value;
    // Set once a numeric item is dealt with; it ends the loop and keeps the text branch at the end
    // from adding the item again.
    bool complete = false;
    std::int64_t at = item.Body();
    while (!complete && at < item.End() && at < fileSize_ && atomsVisited_ < kMaxAtoms) {
        TAtom child;
        child.Start = at;
        ReadAtomHeader(file, at, child.Type, child.Size, child.HeaderSize);
        if (child.Size == 0)
            break;
        ++atomsVisited_;
        if (child.Size < static_cast<std::uint64_t>(child.HeaderSize)) {
            at = child.Body();
            continue;
        }
        // Cannot wrap below zero, because sizes smaller than the header were sorted out just
        // above.
        const std::uint64_t payload = child.Size - static_cast<std::uint64_t>(child.HeaderSize);
        if (child.Type == "data") {
            // Version and flags, then four reserved bytes before the value.
            const std::int64_t valueAt = child.Body() + 8;
            if (item.Type == "gnre" || item.Type == "tmpo") {
                // Eight bytes stand before the value and the number takes two. With less, complete
                // stays false and the next child is tried.
                if (payload >= 10) {
                    const std::string b = file.ReadAt(valueAt, 2);
                    if (b.size() == 2) {
                        const int number = static_cast<int>(BE16(b, 0));
                        if (item.Type == "tmpo") {
                            char text[32];
                            // Pads with zeros to five digits: 120 becomes "00120 BPM".
                            std::snprintf(text, sizeof text, "%.5d BPM", number);
                            AddItem("tempo", text);
                        } else if (const std::string genre = ID3v1GenreName(number); !genre.empty()) {
                            AddItem("genre", genre);
                        }
                    }
                    // Also reached when the genre number has no name or the value could not be
                    // read; the item then adds nothing.
                    complete = true;
                }
            } else if (item.Type == "trkn" || item.Type == "disk") {
                // The eight bytes before the value plus the eight read here make 16.
                if (payload > 15) {
                    const std::string b = file.ReadAt(valueAt, 8);
                    if (b.size() == 8) {
                        const bool track = item.Type == "trkn";
                        // The value 00 00 00 03 00 0C 00 00 means number 3 of 12, stored as
                        // "track" 3 and "totaltracks" 12. A total of 0 adds no second entry.
                        const std::uint32_t number = BE16(b, 2), total = BE16(b, 4);
                        AddItem(track ? "track" : "disc", std::to_string(number));
                        if (total != 0)
                            AddItem(track ? "totaltracks" : "totaldiscs", std::to_string(total));
                    }
                    complete = true;
                }
            } else if (payload > 8) {
                // The size is cut to kMaxValue before the read, so a huge claimed size does not
                // ask for as much memory. The bytes are kept as stored, whatever kind of data the
                // atom declares, so a "cpil" flag becomes a one-byte string.
                value = file.ReadAt(
                    valueAt, static_cast<std::size_t>(std::min<std::uint64_t>(payload - 8, kMaxValue)));
            } else {
                // An empty "data" also discards the value of an earlier one.
                value.clear();
            }
        } else if (child.Type == "name" && payload > 4) {
            // Four bytes of version and flags stand before the text.
            name = file.ReadAt(child.Body() + 4,
                               static_cast<std::size_t>(std::min<std::uint64_t>(payload - 4, kMaxValue)));
        }
        at = child.End();
    }
    // The item's own name goes before the standard one. An item "\xA9nam" with the value "Song"
    // and no "name" child is stored as "title".
    if (!complete && !value.empty())
        AddItem(name.empty() ? StandardItemName(item.Type) : name, value);
}

// Items beyond kMaxItems are dropped silently. A repeated name is not replaced here but added
// again.
void TMP4file::AddItem(std::string name, std::string value) {
    if (items_.size() < kMaxItems)
        items_.emplace_back(std::move(name), std::move(value));
}

// Searches from the back, so the latest of several items with one name wins. Stored values are
// never empty, so an empty result means that the item was not found.
std::string TMP4file::Item(const std::string& name) const {
    for (auto it = items_.rbegin(); it != items_.rend(); ++it)
        if (it->first == name)
            return it->second;
    return {};
}

// One picture track makes the whole file "video", whatever its position. A file without tracks
// counts as "audio".
std::string TMP4file::GetFileType() {
    for (const TTrack& t : tracks_)
        if (t.HandlerType == 2)
            return "video";
    return "audio";
}

std::int32_t TMP4file::GetBitRate() {
    // Taken from the first track in file order, sound or not, and given in thousands: 128000
    // becomes 128. A 32-bit number divided by 1000 always fits the result type.
    return tracks_.empty() ? 0 : static_cast<std::int32_t>(tracks_.front().AverageBitRate / 1000);
}

std::int64_t TMP4file::GetDuration() {
    // No "mvhd" was read or it holds a zero; this also guards the divisions below.
    if (timeScale_ == 0)
        return 0;
    // Milliseconds of any duration a 64-bit header holds, without overflowing on the way.
    const std::uint64_t whole = movieDuration_ / timeScale_, rest = movieDuration_ % timeScale_;
    // Example: 5000 units at 600 a second are 8 whole seconds and 200 units left, so 8000 + 200 *
    // 1000 / 600 = 8333 ms. The remainder is smaller than the 32-bit time scale, so its product
    // fits; whole seconds too many for the result give INT64_MAX.
    const std::uint64_t ms = whole > static_cast<std::uint64_t>(INT64_MAX) / 1000 - 1
                                 ? static_cast<std::uint64_t>(INT64_MAX)
                                 : whole * 1000 + rest * 1000 / timeScale_;
    return static_cast<std::int64_t>(ms);
}

// Looks up a genre by a position counted from 1, one above the number an ID3v1 tag stores, which
// counts from 0. The order of the table carries the meaning: a name moved or inserted changes the
// genre of every position behind it.
std::string ID3v1GenreName(int position) {
    static const char* const names[] = {"Blues",
                                        "Classic Rock",
                                        "Country",
                                        "Dance",
                                        "Disco",
                                        "Funk",
                                        "Grunge",
                                        "Hip-Hop",
                                        "Jazz",
                                        "Metal",
                                        "New Age",
                                        "Oldies",
                                        "Other",
                                        "Pop",
                                        "R&B",
                                        "Rap",
                                        "Reggae",
                                        "Rock",
                                        "Techno",
                                        "Industrial",
                                        "Alternative",
                                        "Ska",
                                        "Death Metal",
                                        "Pranks",
                                        "Soundtrack",
                                        "Euro-Techno",
                                        "Ambient",
                                        "Trip-Hop",
                                        "Vocal",
                                        "Jazz+Funk",
                                        "Fusion",
                                        "Trance",
                                        "Classical",
                                        "Instrumental",
                                        "Acid",
                                        "House",
                                        "Game",
                                        "Sound Clip",
                                        "Gospel",
                                        "Noise",
                                        "AlternRock",
                                        "Bass",
                                        "Soul",
                                        "Punk",
                                        "Space",
                                        "Meditative",
                                        "Instrumental Pop",
                                        "Instrumental Rock",
                                        "Ethnic",
                                        "Gothic",
                                        "Darkwave",
                                        "Techno-Industrial",
                                        "Electronic",
                                        "Pop-Folk",
                                        "Eurodance",
                                        "Dream",
                                        "Southern Rock",
                                        "Comedy",
                                        "Cult",
                                        "Gangsta",
                                        "Top 40",
                                        "Christian Rap",
                                        "Pop/Funk",
                                        "Jungle",
                                        "Native American",
                                        "Cabaret",
                                        "New Wave",
                                        "Psychadelic",
                                        "Rave",
                                        "Showtunes",
                                        "Trailer",
                                        "Lo-Fi",
                                        "Tribal",
                                        "Acid Punk",
                                        "Acid Jazz",
                                        "Polka",
                                        "Retro",
                                        "Musical",
                                        "Rock & Roll",
                                        "Hard Rock",
                                        "Folk",
                                        "Folk-Rock",
                                        "National Folk",
                                        "Swing",
                                        "Fast Fusion",
                                        "Bebob",
                                        "Latin",
                                        "Revival",
                                        "Celtic",
                                        "Bluegrass",
                                        "Avantgarde",
                                        "Gothic Rock",
                                        "Progessive Rock",
                                        "Psychedelic Rock",
                                        "Symphonic Rock",
                                        "Slow Rock",
                                        "Big Band",
                                        "Chorus",
                                        "Easy Listening",
                                        "Acoustic",
                                        "Humour",
                                        "Speech",
                                        "Chanson",
                                        "Opera",
                                        "Chamber Music",
                                        "Sonata",
                                        "Symphony",
                                        "Booty Bass",
                                        "Primus",
                                        "Porn Groove",
                                        "Satire",
                                        "Slow Jam",
                                        "Club",
                                        "Tango",
                                        "Samba",
                                        "Folklore",
                                        "Ballad",
                                        "Power Ballad",
                                        "Rhythmic Soul",
                                        "Freestyle",
                                        "Duet",
                                        "Punk Rock",
                                        "Drum Solo",
                                        "A capella",
                                        "Euro-House",
                                        "Dance Hall",
                                        "Goa",
                                        "Drum & Bass",
                                        "Club-House",
                                        "Hardcore",
                                        "Terror",
                                        "Indie",
                                        "BritPop",
                                        "Negerpunk",
                                        "Polsk Punk",
                                        "Beat",
                                        "Christian Gangsta Rap",
                                        "Heavy Metal",
                                        "Black Metal",
                                        "Crossover",
                                        "Contemporary Christian",
                                        "Christian Rock",
                                        "Merengue",
                                        "Salsa",
                                        "Trash Metal",
                                        "Anime",
                                        "JPop",
                                        "SynthPop"};
    // Catches a name added or lost, but not two names that changed places.
    static_assert(std::size(names) == 148);
    // Position 1 is "Blues" and 148 is "SynthPop"; 0, negative and larger numbers give an empty
    // string, which ReadItem takes as no genre.
    if (position < 1 || position > static_cast<int>(std::size(names)))
        return {};
    return names[position - 1];
}
