/*
 * Gives access to the streams inside a compound file, a container laid out as chains of fixed-size
 * sectors. Open has to succeed first: it sets the sector sizes, the list of allocation table
 * sectors and the directory entries that the other methods use. ReadStream then follows a stream's
 * chain either through the ordinary sectors or, for small streams, through the mini stream, which
 * is loaded on first need. Chains are checked for range and repetition as they are followed, so a
 * damaged file ends in a failure and not in an endless loop.
 */
#include "sharing/props/compoundfile.h"

#include "sharing/props/readerio.h"

#include <algorithm>
#include <unordered_set>

namespace {

// Header fields.
constexpr std::size_t kByteOrderAt = 0x1C;
constexpr std::size_t kSectorShiftAt = 0x1E;
constexpr std::size_t kMiniShiftAt = 0x20;
constexpr std::size_t kFatSectorCountAt = 0x2C;
constexpr std::size_t kFirstDirectoryAt = 0x30;
constexpr std::size_t kMiniCutoffAt = 0x38;
constexpr std::size_t kFirstMiniFatAt = 0x3C;
constexpr std::size_t kMiniFatCountAt = 0x40;
constexpr std::size_t kFirstDifatAt = 0x44;
constexpr std::size_t kDifatCountAt = 0x48;
constexpr std::size_t kHeaderDifatAt = 0x4C;
// 109 entries of 4 bytes from 0x4C end exactly at byte 512.
constexpr std::size_t kHeaderDifatEntries = 109;
constexpr std::size_t kEntrySize = 128;

// A directory entry's name: UTF-16LE, its byte length (with the closing zero) at 64.
std::string EntryName(std::string_view e) {
    // The name field is 64 bytes long, so a larger claimed length is cut to keep the loop out of
    // the fields behind it.
    std::size_t bytes = LE16(e, 64);
    if (bytes > 64)
        bytes = 64;
    std::string name;
    for (std::size_t i = 0; i + 1 < bytes; i += 2) {
        const std::uint32_t c = LE16(e, i);
        if (c == 0)
            break;
        AppendUtf8(name, c);
    }
    return name;
}

} // namespace

TCompoundFile::TCompoundFile(const std::string& path) : file_(std::make_unique<TReaderFile>(path)) {}

// Defined here because unique_ptr needs the complete TReaderFile type to delete it.
TCompoundFile::~TCompoundFile() = default;

bool TCompoundFile::Open() {
    const std::string h = file_->ReadAt(0, kHeaderSize);
    if (h.size() < kHeaderSize || h.compare(0, 8, kSignature, 8) != 0 || LE16(h, kByteOrderAt) != 0xFFFE)
        return false;
    const std::uint32_t shift = LE16(h, kSectorShiftAt), miniShift = LE16(h, kMiniShiftAt);
    // Allows sectors of 512 or 4096 bytes and mini sectors of 64.
    if ((shift != 9 && shift != 12) || miniShift != 6)
        return false;
    sectorSize_ = 1u << shift;
    miniSectorSize_ = 1u << miniShift;
    miniCutoff_ = LE32(h, kMiniCutoffAt);
    firstMiniFat_ = LE32(h, kFirstMiniFatAt);
    miniFatSectors_ = LE32(h, kMiniFatCountAt);
    // Sector n lies at (n + 1) x sector size; only whole sectors inside the file count.
    const auto size = static_cast<std::uint64_t>(file_->Size());
    // The header takes the first sector's place: 2560 bytes at 512 each leave 4 sectors, numbered
    // 0 to 3. A file shorter than one sector gives 0 instead of wrapping below it.
    sectorCount_ = size / sectorSize_ > 0 ? size / sectorSize_ - 1 : 0;

    // The allocation table's sectors: 109 in the header, the rest in the chain of DIFAT sectors.
    const std::uint64_t fatCount = LE32(h, kFatSectorCountAt);
    // The table cannot have more sectors than the file, which also bounds the list built from this
    // count.
    if (fatCount > sectorCount_)
        return false;
    fatSectors_.clear();
    for (std::size_t i = 0; i < kHeaderDifatEntries && fatSectors_.size() < fatCount; ++i)
        fatSectors_.push_back(LE32(h, kHeaderDifatAt + 4 * i));
    std::uint32_t difat = LE32(h, kFirstDifatAt);
    const std::uint64_t difatCount = LE32(h, kDifatCountAt);
    std::unordered_set<std::uint32_t> seen;
    // Runs only when the header's entries were not enough. The set of visited sectors stops a
    // chain that loops back.
    for (std::uint64_t d = 0; fatSectors_.size() < fatCount; ++d) {
        if (d >= difatCount || difat >= sectorCount_ || !seen.insert(difat).second)
            return false;
        const std::string s =
            file_->ReadAt((static_cast<std::int64_t>(difat) + 1) * sectorSize_, sectorSize_);
        if (s.size() != sectorSize_)
            return false;
        // The last 4 bytes link to the next DIFAT sector, so a 512-byte sector holds 127 entries.
        const std::size_t per = sectorSize_ / 4 - 1;
        for (std::size_t i = 0; i < per && fatSectors_.size() < fatCount; ++i)
            fatSectors_.push_back(LE32(s, 4 * i));
        difat = LE32(s, 4 * per);
    }
    // Checked once here, so NextSector can use these numbers without testing their range.
    for (std::uint32_t f : fatSectors_)
        if (f >= sectorCount_)
            return false;

    std::string directory;
    if (!ReadChain(LE32(h, kFirstDirectoryAt), kMaxDirectoryEntries * kEntrySize, directory))
        return false;
    entries_.clear();
    // An entry's position is the number by which Left, Right and Child refer to it, so unused
    // entries must be kept too.
    for (std::size_t at = 0; at + kEntrySize <= directory.size(); at += kEntrySize) {
        const std::string_view e = std::string_view(directory).substr(at, kEntrySize);
        TEntry entry;
        entry.Name = EntryName(e);
        entry.Type = static_cast<std::uint8_t>(Byte(e, 66));
        entry.Left = LE32(e, 68);
        entry.Right = LE32(e, 72);
        entry.Child = LE32(e, 76);
        entry.Start = LE32(e, 116);
        // Version 3 files keep only the low half of the size.
        entry.Size =
            shift == 9 ? LE32(e, 120) : static_cast<std::uint64_t>(LE32(e, 124)) << 32 | LE32(e, 120);
        entries_.push_back(entry);
    }
    // LoadMiniStream and RootChildren take entry 0 as the root without asking again.
    return !entries_.empty() && entries_[0].Type == kRoot;
}

std::vector<std::uint32_t> TCompoundFile::RootChildren() const {
    std::vector<std::uint32_t> out;
    if (entries_.empty())
        return out;
    // An in-order walk of the root's tree with an explicit stack; an entry met twice ends it.
    std::unordered_set<std::uint32_t> seen;
    std::vector<std::uint32_t> stack;
    std::uint32_t node = entries_[0].Child;
    while (node != kNoStream || !stack.empty()) {
        while (node != kNoStream) {
            // An index outside the directory also ends the walk; the entries gathered so far are
            // still returned.
            if (node >= entries_.size() || !seen.insert(node).second)
                return out;
            stack.push_back(node);
            node = entries_[node].Left;
        }
        node = stack.back();
        stack.pop_back();
        // Emitted after its left side and before its right: node 2 with left 1 and right 3 gives
        // 1, 2, 3.
        out.push_back(node);
        node = entries_[node].Right;
    }
    return out;
}

// Reads one table entry straight from the file. With 512-byte sectors, sector 300 is found in
// table sector 300 / 128 = 2, at entry 44, byte 176.
bool TCompoundFile::NextSector(std::uint32_t sector, std::uint32_t& next) const {
    const std::uint32_t perSector = sectorSize_ / 4;
    const std::size_t index = sector / perSector;
    if (index >= fatSectors_.size())
        return false;
    const std::string entry = file_->ReadAt(
        (static_cast<std::int64_t>(fatSectors_[index]) + 1) * sectorSize_ + (sector % perSector) * 4, 4);
    if (entry.size() != 4)
        return false;
    next = LE32(entry, 0);
    return true;
}

// Reaching maxSectors counts as success, so a longer chain is simply cut. A start that is already
// the end marker gives an empty list.
bool TCompoundFile::Chain(std::uint32_t start, std::size_t maxSectors,
                          std::vector<std::uint32_t>& sectors) const {
    sectors.clear();
    std::unordered_set<std::uint32_t> seen;
    std::uint32_t sector = start;
    while (sector != kEndOfChain && sectors.size() < maxSectors) {
        if (sector >= sectorCount_ || !seen.insert(sector).second)
            return false;
        sectors.push_back(sector);
        // The first argument is passed by value, so overwriting sector through the second does not
        // disturb the lookup.
        if (!NextSector(sector, sector))
            return false;
    }
    return true;
}

// Rounds the limit up to whole sectors and trims afterwards: 1000 bytes read two sectors of 512. A
// chain that ends early still succeeds with fewer bytes, so callers that need an exact length must
// compare it.
bool TCompoundFile::ReadChain(std::uint32_t start, std::size_t maxBytes, std::string& out) const {
    out.clear();
    std::vector<std::uint32_t> sectors;
    if (!Chain(start, (maxBytes + sectorSize_ - 1) / sectorSize_, sectors))
        return false;
    for (std::uint32_t s : sectors) {
        const std::string data = file_->ReadAt((static_cast<std::int64_t>(s) + 1) * sectorSize_, sectorSize_);
        if (data.size() != sectorSize_)
            return false;
        out += data;
    }
    if (out.size() > maxBytes)
        out.resize(maxBytes);
    return true;
}

bool TCompoundFile::LoadMiniStream() {
    if (miniLoaded_)
        return miniOk_;
    // Set before the attempt, so a failed load is remembered and not repeated for each small
    // stream.
    miniLoaded_ = true;
    const TEntry& root = entries_[0];
    // The root entry's own start and size describe the mini stream, which lies in ordinary
    // sectors.
    const std::size_t streamBytes =
        static_cast<std::size_t>(std::min<std::uint64_t>(root.Size, kMaxMiniStream));
    const std::size_t tableBytes =
        std::min<std::size_t>(static_cast<std::size_t>(miniFatSectors_) * sectorSize_, kMaxMiniStream);
    miniOk_ =
        ReadChain(root.Start, streamBytes, miniStream_) && ReadChain(firstMiniFat_, tableBytes, miniFat_);
    return miniOk_;
}

// Reads at most maxSize bytes. After a false result, out may hold part of the stream and must not
// be used.
bool TCompoundFile::ReadStream(const TEntry& entry, std::size_t maxSize, std::string& out) {
    out.clear();
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(entry.Size, maxSize));
    // The full size, not the capped one, decides where the stream is stored.
    if (entry.Size >= miniCutoff_)
        return ReadChain(entry.Start, want, out) && out.size() == want;
    // Small streams live in the mini stream, chained through the mini allocation table.
    if (!LoadMiniStream())
        return false;
    std::unordered_set<std::uint32_t> seen;
    std::uint32_t mini = entry.Start;
    // A wanted length of 0 succeeds without looking at the start sector.
    while (out.size() < want) {
        const std::uint64_t at = static_cast<std::uint64_t>(mini) * miniSectorSize_;
        // A chain that ends before the wanted length is a failure. The offset is 64-bit, so a huge
        // mini sector number fails the bounds test instead of wrapping into range.
        if (mini == kEndOfChain || at + miniSectorSize_ > miniStream_.size() || !seen.insert(mini).second ||
            static_cast<std::uint64_t>(mini) * 4 + 4 > miniFat_.size())
            return false;
        out.append(miniStream_, static_cast<std::size_t>(at), miniSectorSize_);
        mini = LE32(miniFat_, static_cast<std::size_t>(mini) * 4);
    }
    // Whole mini sectors were appended: a 100-byte stream collects 128 bytes and is cut back here.
    out.resize(want);
    return true;
}
