#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TReaderFile;

// A read-only view of a structured-storage (compound) document: its header, the sector chains of
// its allocation tables, its directory and the streams of its root storage. Everything taken from
// the file is checked before use: a sector outside the file, a chain that loops or runs longer
// than the file allows, or a table that does not fit makes the read fail instead of going astray.
class TCompoundFile {
  public:
    static constexpr char kSignature[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
    static constexpr std::size_t kHeaderSize = 512;
    // Sector numbers with a meaning of their own.
    static constexpr std::uint32_t kMaxRegularSector = 0xFFFFFFFA;
    static constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
    static constexpr std::uint32_t kFreeSector = 0xFFFFFFFF;
    static constexpr std::uint32_t kNoStream = 0xFFFFFFFF;
    // Limits of what is read: directory entries, and the bytes of the mini stream and mini table.
    static constexpr std::size_t kMaxDirectoryEntries = 16384;
    static constexpr std::size_t kMaxMiniStream = 8 * 1024 * 1024;

    enum TEntryType : std::uint8_t { kEmpty = 0, kStorage = 1, kStream = 2, kRoot = 5 }; // as stored

    struct TEntry {
        std::string Name; // UTF-8
        std::uint8_t Type = kEmpty;
        std::uint32_t Left = kNoStream;
        std::uint32_t Right = kNoStream;
        std::uint32_t Child = kNoStream;
        std::uint32_t Start = 0;
        std::uint64_t Size = 0;
    };

    // Raises EFOpenError when the file cannot be opened.
    explicit TCompoundFile(const std::string& path);
    ~TCompoundFile();
    TCompoundFile(const TCompoundFile&) = delete;
    TCompoundFile& operator=(const TCompoundFile&) = delete;

    // Reads the header, the allocation table's sector list and the directory; false when the file
    // is not a compound document or its structure is damaged.
    bool Open();

    const std::vector<TEntry>& Entries() const { return entries_; }
    // The entries of the root storage, in directory order (a walk of its tree that refuses loops).
    std::vector<std::uint32_t> RootChildren() const;
    // The stream's bytes, at most maxSize of them; false when its chain is damaged.
    bool ReadStream(const TEntry& entry, std::size_t maxSize, std::string& out);

  private:
    bool NextSector(std::uint32_t sector, std::uint32_t& next) const;
    // The sectors of a chain, at most maxSectors of them; false on a loop or a sector outside
    // the file.
    bool Chain(std::uint32_t start, std::size_t maxSectors, std::vector<std::uint32_t>& sectors) const;
    bool ReadChain(std::uint32_t start, std::size_t maxBytes, std::string& out) const;
    bool LoadMiniStream();

    std::unique_ptr<TReaderFile> file_;
    std::uint32_t sectorSize_ = 512;
    std::uint32_t miniSectorSize_ = 64;
    std::uint32_t miniCutoff_ = 4096;
    std::uint64_t sectorCount_ = 0;
    std::uint32_t firstMiniFat_ = kEndOfChain;
    std::uint32_t miniFatSectors_ = 0;
    // The sectors of the allocation table, in order.
    std::vector<std::uint32_t> fatSectors_;
    std::vector<TEntry> entries_;
    bool miniLoaded_ = false;
    bool miniOk_ = false;
    std::string miniStream_;
    std::string miniFat_;
};
