/*
 * Checks how property sets inside compound documents are read, from single typed values up to a
 * filled file row. Nearly all the input is made here: typed values go into a property set stream,
 * streams go into a TCompoundBuilder, and the built bytes are written to the test's home for
 * TXPFile, TOfficeFile, TCompoundFile or FillFileProps to open. Building also records where each
 * part landed, and the damage tests turn those positions into byte offsets, so Build has to run
 * before any position is used. The last tests need no document and check the display text helpers
 * and the getters over them.
 */
#include "sharing/props/propertyset.h"

#include "common/db/filetables.h"
#include "sharing/props/compoundfile.h"
#include "sharing/props/fillfileprops.h"
#include "sharing/props/readerio.h"
#include "sharing/props/xpfile.h"
#include "tests/sharing/props/propsbytes.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace propstest;

namespace {

// Ends a chain, and also stands as the start of a stream without data, which owns no sector.
constexpr std::uint32_t kEnd = 0xFFFFFFFE;
// Marks an unused table entry, and in directory entries a missing sibling or child.
constexpr std::uint32_t kFree = 0xFFFFFFFF;
constexpr std::uint32_t kFatMark = 0xFFFFFFFD;

// A structured-storage document of version 3 (512-byte sectors): streams under 4,096 bytes go to
// the mini stream, the others get chains of their own. Where things landed is kept so that tests
// can damage them.
struct TCompoundBuilder {
    struct TStream {
        std::string Name;
        std::string Data;
    };
    // Order matters: stream i becomes directory entry i + 1, after the root, and its start is kept
    // in StreamStarts[i]. Tests address streams by these indexes, so a change of order in Document
    // moves their targets.
    std::vector<TStream> Streams;
    // Filled by Build.
    std::vector<std::uint32_t> Fat;
    // Sector numbers count from the end of the header, so sector n begins at byte 512 + 512 * n.
    std::uint32_t DirectoryStart = 0, MiniFatStart = kEnd, MiniStreamStart = kEnd, FatStart = 0;
    // The unit depends on the stream: a sector number for data of 4,096 bytes or more, a 64-byte
    // mini sector number for less, and kEnd for none.
    std::vector<std::uint32_t> StreamStarts;

    // Sectors are laid down in dependency order: large streams, mini stream, mini table,
    // directory, allocation table. The directory needs the starts of all that precede it, and the
    // allocation table needs the final sector count.
    std::string Build() {
        std::vector<std::string> sectors;
        Fat.clear();
        // Appends the data as consecutive sectors and links them in Fat, which grows in step with
        // the sectors. For 1,000 bytes beginning at sector 5, Fat[5] becomes 6 and Fat[6] becomes
        // kEnd. The damage tests rely on the sectors of a chain lying side by side.
        const auto chain = [&](const std::string& data) -> std::uint32_t {
            if (data.empty())
                return kEnd;
            const auto start = static_cast<std::uint32_t>(sectors.size());
            for (std::size_t at = 0; at < data.size(); at += 512) {
                sectors.push_back(Padded(data.substr(at, 512), 512));
                // The sector has already been added, so the size is the number of the next one.
                Fat.push_back(at + 512 < data.size() ? static_cast<std::uint32_t>(sectors.size()) : kEnd);
            }
            return start;
        };
        std::string mini, miniFat;
        StreamStarts.clear();
        std::vector<std::uint32_t> starts;
        for (const TStream& s : Streams) {
            // The limit must equal the 4096 written into the header, because a reader uses that
            // value to choose between the two tables.
            if (s.Data.size() >= 4096) {
                starts.push_back(chain(s.Data));
            } else {
                // The division is exact because each piece is padded to 64 bytes. In Document the
                // three 4,000-byte streams take 63 mini sectors each, so the summary starts at
                // mini sector 189.
                const auto first = static_cast<std::uint32_t>(mini.size() / 64);
                for (std::size_t at = 0; at < s.Data.size(); at += 64) {
                    mini += Padded(s.Data.substr(at, 64), 64);
                    miniFat +=
                        LE32(at + 64 < s.Data.size() ? static_cast<std::uint32_t>(mini.size() / 64) : kEnd);
                }
                starts.push_back(s.Data.empty() ? kEnd : first);
            }
        }
        StreamStarts = starts;
        // The mini stream is itself an ordinary chain, and the root entry carries its start and
        // size.
        MiniStreamStart = chain(mini);
        MiniFatStart = chain(miniFat);
        std::string directory =
            Entry("Root Entry", 5, kFree, Streams.empty() ? kFree : 1, MiniStreamStart, mini.size());
        // The entries form a plain list through their right siblings, in the order of Streams: the
        // root's child is entry 1, entry 1 points to 2, and the last one to kFree.
        for (std::size_t i = 0; i < Streams.size(); ++i)
            directory +=
                Entry(Streams[i].Name, 2, i + 1 < Streams.size() ? static_cast<std::uint32_t>(i + 2) : kFree,
                      kFree, starts[i], Streams[i].Data.size());
        DirectoryStart = chain(directory);
        // The allocation table's own sectors come last.
        std::size_t fatSectors = 1;
        // The table must also describe its own sectors, so adding one can call for another. With
        // 127 other sectors one table sector is enough (128 entries, 512 bytes); with 128 it takes
        // two, as 129 entries need 516 bytes.
        while ((sectors.size() + fatSectors) * 4 > fatSectors * 512)
            ++fatSectors;
        FatStart = static_cast<std::uint32_t>(sectors.size());
        // Fat has one entry per sector so far, so these marks fall exactly on the table's own
        // sectors from FatStart on. The rest of the last table sector is then filled as free.
        for (std::size_t i = 0; i < fatSectors; ++i)
            Fat.push_back(kFatMark);
        Fat.resize(fatSectors * 128, kFree);
        // The 9 and the 6 are shifts, giving sectors of 512 and mini sectors of 64 bytes. These
        // fields take 76 bytes. The damage tests overwrite some by offset: the sector shift at
        // 0x1E, the count of table sectors at 0x2C and the directory start at 0x30.
        std::string header = std::string(TCompoundFile::kSignature, 8) + std::string(16, '\0') + LE16(0x3E) +
                             LE16(3) + LE16(0xFFFE) + LE16(9) + LE16(6) + std::string(6, '\0') + LE32(0) +
                             LE32(static_cast<std::uint32_t>(fatSectors)) + LE32(DirectoryStart) + LE32(0) +
                             LE32(4096) + LE32(MiniFatStart) +
                             LE32(static_cast<std::uint32_t>((miniFat.size() + 511) / 512)) + LE32(kEnd) +
                             LE32(0);
        // The 109 entries of 4 bytes complete the header to 76 + 436 = 512 bytes. No further list
        // of table sectors is written, so a document must manage with 109 of them.
        for (std::size_t i = 0; i < 109; ++i)
            header += LE32(i < fatSectors ? static_cast<std::uint32_t>(FatStart + i) : kFree);
        std::string file = header;
        for (const std::string& s : sectors)
            file += s;
        for (std::size_t i = 0; i < Fat.size(); ++i)
            file += LE32(Fat[i]);
        return file;
    }

    // Makes one directory entry of 128 bytes, four to a sector. Type 5 is the root and 2 a stream.
    // The right sibling lies at offset 72, which the looping tree case relies on. A name may have
    // at most 31 characters, since its closing zero must fit into the 64 bytes too.
    static std::string Entry(const std::string& name, int type, std::uint32_t right, std::uint32_t child,
                             std::uint32_t start, std::size_t size) {
        std::string utf16;
        for (char c : name)
            utf16 += LE16(static_cast<unsigned char>(c));
        // The name's length is in bytes and counts the closing zero: "Data" gives 8 + 2 = 10.
        return Padded(utf16, 64) + LE16(static_cast<std::uint32_t>(utf16.size() + 2)) + Bytes({type, 1}) +
               LE32(kFree) + LE32(right) + LE32(child) + std::string(16, '\0') + LE32(0) +
               std::string(16, '\0') + LE32(start) + LE32(static_cast<std::uint32_t>(size)) + LE32(0);
    }
};

// The first three fields are stored low byte first and the last eight bytes in reading order, so
// the stored bytes differ in order from the text form that GuidText gives.
std::string Guid(std::uint32_t a, int b, int c, std::initializer_list<int> rest) {
    return LE32(a) + LE16(b) + LE16(c) + Bytes(rest);
}
const std::string kSummary =
    Guid(0xF29F85E0, 0x4FF9, 0x1068, {0xAB, 0x91, 0x08, 0x00, 0x2B, 0x27, 0xB3, 0xD9});
const std::string kDocSummary =
    Guid(0xD5CDD502, 0x2E9C, 0x101B, {0x93, 0x97, 0x08, 0x00, 0x2B, 0x2C, 0xF9, 0xAE});
const std::string kMusic = Guid(0x56A3372E, 0xCE9C, 0x11D2, {0x9F, 0x0E, 0x00, 0x60, 0x97, 0xC6, 0x86, 0xF6});
const std::string kVideoSummary =
    Guid(0x64440491, 0x4C8B, 0x11D1, {0x8B, 0x70, 0x08, 0x00, 0x36, 0xB1, 0x1A, 0x03});

// Typed values as a property set stores them.
std::string Text(const std::string& text) {
    // The length counts the closing zero, which the padding to a multiple of four supplies: "Firm"
    // takes 8 + 5 = 13 bytes, padded to 16.
    return Padded(LE32(30) + LE32(static_cast<std::uint32_t>(text.size() + 1)) + text,
                  (text.size() + 1 + 8 + 3) / 4 * 4);
}
// Here the length counts UTF-16 units, not bytes, so a character outside the basic plane counts as
// two.
std::string WideText(const std::u16string& text) {
    std::string out = LE32(31) + LE32(static_cast<std::uint32_t>(text.size() + 1));
    for (char16_t c : text)
        out += LE16(c);
    return Padded(out + LE16(0), (out.size() + 2 + 3) / 4 * 4);
}
std::string Int32(std::uint32_t v) {
    return LE32(3) + LE32(v);
}
std::string Int16(std::uint32_t v) {
    return LE32(2) + LE16(v) + LE16(0);
}
std::string FileTime(std::uint64_t ticks) {
    return LE32(64) + LE32(static_cast<std::uint32_t>(ticks)) + LE32(static_cast<std::uint32_t>(ticks >> 32));
}

// A property set stream of one section.
std::string PropertySet(const std::string& fmtid,
                        const std::vector<std::pair<std::uint32_t, std::string>>& values) {
    // Offsets count from the start of the section, whose size, count and table come before the
    // values. With two values the first lies at 8 + 16 = 24; if it is Text("T"), 12 bytes long,
    // the second lies at 36.
    std::string table, data;
    const std::size_t start = 8 + 8 * values.size();
    for (const auto& [id, value] : values) {
        table += LE32(id) + LE32(static_cast<std::uint32_t>(start + data.size()));
        data += value;
    }
    const std::string section = LE32(static_cast<std::uint32_t>(start + data.size())) +
                                LE32(static_cast<std::uint32_t>(values.size())) + table + data;
    // This header is 48 bytes long, so the section follows directly; its offset is the word at
    // byte 44.
    return LE16(0xFFFE) + LE16(0) + LE32(0x00020005) + std::string(16, '\0') + LE32(1) + fmtid + LE32(48) +
           section;
}

// 2010-11-12 13:14:15 UTC in file-time ticks.
constexpr std::uint64_t kCreated = (1289567655ULL + 11644473600ULL) * 10000000ULL;

// The summary set alone takes 208 bytes and lands in the mini stream. A padding of 6,000 lifts it
// over the 4,096 limit into sectors of its own, with the same properties.
TCompoundBuilder Document(std::size_t summaryPadding = 0) {
    TCompoundBuilder b;
    std::string summary = PropertySet(kSummary, {{1, Int16(1252)},
                                                 {2, Text("Report \xE9t\xE9")},
                                                 {4, Text("O'Neil")},
                                                 {12, FileTime(kCreated)},
                                                 {10, FileTime(5025ULL * 10000000ULL)},
                                                 {14, Int32(3)},
                                                 {40, Text("beyond 32")}});
    // The zeros follow the section and are not counted in its size, so they change only where the
    // stream is stored.
    summary += std::string(summaryPadding, '\0');
    // Small streams ahead of the sets, so that theirs lie beyond the first sectors of the mini
    // stream and of its table.
    // A Word document's stream starts with its file information block: flags 0, not encrypted.
    b.Streams = {{"WordDocument", std::string(12, '\0') + std::string(4988, 'w')},
                 {"1Table", std::string(4000, '1')},
                 {"Data", std::string(4000, 'd')},
                 {"\x01"
                  "CompObj",
                  std::string(4000, 'c')},
                 {"\x05SummaryInformation", summary},
                 {"\x05"
                  "DocumentSummaryInformation",
                  PropertySet(kDocSummary, {{15, Text("Firm")}, {2, Text("")}})}};
    return b;
}

TEST(OfficeFile, SummaryAndDocumentSummarySets) {
    for (std::size_t padding : {0, 6000}) { // in the mini stream, and in sectors of its own
        SCOPED_TRACE(padding);
        TCompoundBuilder b = Document(padding);
        TOfficeFile reader;
        ASSERT_TRUE(reader.ReadFromFile(WriteFixture("report.doc", b.Build())));
        EXPECT_EQ(reader.GetFileType(), "officedoc");
        EXPECT_EQ(reader.GetTitle(), "Report \xC3\xA9t\xC3\xA9"); // Windows-1252 to UTF-8
        EXPECT_EQ(reader.GetAuthor(), "O'Neil");
        EXPECT_EQ(reader.Value("pages"), "3");
        EXPECT_EQ(reader.Value("Created"), "2010-11-12 13:14");
        // An editing time is a span, not a date: 5,025 seconds are 1 hour, 23 minutes and 45
        // seconds.
        EXPECT_EQ(reader.Value("Total Editing Time"), "01:23:45");
        EXPECT_EQ(reader.Value("Company"), "Firm");
        // Ids beyond 32 and empty texts are not kept.
        EXPECT_EQ(reader.Value("Category"), "");
        // Six properties and the store's own "protected" entry: this document is not protected.
        EXPECT_EQ(reader.Properties().size(), 7u);
        // The editing time must not be taken for a playing time.
        EXPECT_EQ(reader.GetDuration(), 0);
        EXPECT_EQ(reader.Value("protected"), "No");
        EXPECT_FALSE(reader.GetIsProtected());
    }
}

TEST(OfficeFile, WideTextsAndTheUtf16CodePage) {
    TCompoundBuilder b;
    b.Streams = {{"\x05SummaryInformation",
                  PropertySet(kSummary, {{2, WideText(u"B\u00FCcher \U0001F600")}, {4, WideText(u"A")}})}};
    TOfficeFile reader;
    ASSERT_TRUE(reader.ReadFromFile(WriteFixture("wide.xls", b.Build())));
    // The literal is split because a hex escape takes in all hex digits that follow, and the c of
    // "cher" is one.
    EXPECT_EQ(reader.GetTitle(), "B\xC3\xBC"
                                 "cher \xF0\x9F\x98\x80");
    EXPECT_EQ(reader.GetAuthor(), "A");
}

TEST(XPFile, TypeWordFromTheSetsMet) {
    TCompoundBuilder b;
    b.Streams = {{"\x05"
                  "aaaa",
                  PropertySet(kVideoSummary, {})},
                 {"\x05"
                  "bbbb",
                  PropertySet(kMusic, {})},
                 {"\x05SummaryInformation", PropertySet(kSummary, {{2, Text("Clip")}})}};
    // The sets for video and music hold no values, so their format ids alone must decide the type.
    TXPFile reader;
    ASSERT_TRUE(reader.ReadFromFile(WriteFixture("clip", b.Build())));
    EXPECT_EQ(reader.GetFileType(), "video"); // audio does not replace video
    EXPECT_EQ(reader.GetTitle(), "Clip");
    // A storage without sets, and a file that is no compound document.
    TCompoundBuilder empty;
    empty.Streams = {{"WordDocument", "text"}};
    EXPECT_FALSE(reader.ReadFromFile(WriteFixture("empty.doc", empty.Build())));
    EXPECT_FALSE(reader.ReadFromFile(WriteFixture("plain.doc", std::string(2000, 'x'))));
    EXPECT_FALSE(reader.ReadFromFile(testsupport::TestHome() + "/gone.doc"));
    TOfficeFile office;
    EXPECT_FALSE(office.ReadFromFile(WriteFixture("empty.doc", empty.Build())));
}

TEST(FillFileProps, CompoundDocumentsAreDescribedByTheirPropertySets) {
    const std::string content = Document().Build();
    struct {
        const char* name;
        std::string type;
    } cases[] = {{"report.doc", "officedoc"},
                 {"report.xls", "officedoc"},
                 {"report", "general"},
                 {"r.mp3", "general"}};
    // The name decides whether the type is officedoc, yet title and author are expected from the
    // sets in all four cases, even under .mp3.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TFile row;
        ASSERT_TRUE(FillFileProps(WriteFixture(c.name, content), row));
        EXPECT_EQ(row.FileType, c.type);
        EXPECT_EQ(row.SongTitle, "Report \xC3\xA9t\xC3\xA9");
        EXPECT_EQ(row.Author, "O'Neil");
        EXPECT_EQ(row.FileSize, static_cast<std::int64_t>(content.size()));
        // An ordinary document is not stored as protected.
        EXPECT_FALSE(row.Protected);
    }
}

// A document is protected only when it is: encrypted (Word's flag, a workbook's FILEPASS record,
// an encrypted package), password-protected (the summary's security word) or rights-managed.
TEST(OfficeFile, ProtectedOnlyWhenEncryptedPasswordedOrRightsManaged) {
    // The stream goes in front of the others, which shifts their indexes by one; it is added
    // before Build, so the positions agree.
    const auto withStream = [](const std::string& name, std::string data) {
        TCompoundBuilder b = Document();
        b.Streams.insert(b.Streams.begin(), {name, std::move(data)});
        return b.Build();
    };
    // Five words, so the flag word that follows lies at byte 10. The cases differ there in one
    // bit: 0x0100 means encrypted, 0x0200 does not.
    const std::string fib = LE16(0xA5EC) + LE16(0xC1) + LE16(0) + LE16(0) + LE16(0);
    // Records are an id, a length and that many bytes. In open.xls the 0x002F record stands after
    // the 0x000A record that closes the block, so it must not count.
    const std::string bof = LE16(0x0809) + LE16(4) + LE16(0x0600) + LE16(5);
    struct {
        const char* name;
        std::string content;
        bool isProtected;
    } cases[] = {
        {"plain.doc", Document().Build(), false},
        {"encrypted.doc",
         [&] {
             TCompoundBuilder b = Document();
             b.Streams[0].Data = fib + LE16(0x0100) + std::string(5000, 'w');
             return b.Build();
         }(),
         true},
        {"clear.doc",
         [&] {
             TCompoundBuilder b = Document();
             b.Streams[0].Data = fib + LE16(0x0200) + std::string(5000, 'w');
             return b.Build();
         }(),
         false},
        {"filepass.xls",
         withStream("Workbook", bof + LE16(0x002F) + LE16(2) + LE16(1) + LE16(0x000A) + LE16(0)), true},
        {"open.xls",
         withStream("Workbook", bof + LE16(0x0042) + LE16(2) + LE16(1252) + LE16(0x000A) + LE16(0) +
                                    LE16(0x002F) + LE16(0)),
         false},
        {"package.doc", withStream("EncryptionInfo", "x"), true},
        {"rights.ppt",
         withStream("\x06"
                    "DataSpaces",
                    "x"),
         true},
        {"passworded.doc",
         [&] {
             TCompoundBuilder b;
             b.Streams = {
                 {"\x05SummaryInformation", PropertySet(kSummary, {{2, Text("T")}, {19, Int32(1)}})}};
             return b.Build();
         }(),
         true},
        {"read-only.doc",
         [&] {
             // The security word is 4 here against 1 in the case before. A check for any nonzero
             // value would wrongly report this document as protected.
             TCompoundBuilder b;
             b.Streams = {
                 {"\x05SummaryInformation", PropertySet(kSummary, {{2, Text("T")}, {19, Int32(4)}})}};
             return b.Build();
         }(),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TFile row;
        ASSERT_TRUE(FillFileProps(WriteFixture(c.name, c.content), row));
        EXPECT_EQ(row.Protected, c.isProtected);
        TXPFile shell;
        ASSERT_TRUE(shell.ReadFromFile(WriteFixture(c.name, c.content)));
        EXPECT_EQ(shell.GetIsProtected(), c.isProtected);
    }
}

// Damage done to a good document: every one must be refused or read in part, never followed out
// of the file or round a loop.
TEST(CompoundFile, DamagedStructures) {
    using TDamage = std::function<void(TCompoundBuilder&, std::string&)>;
    // Overwrites one allocation table entry in the finished file. The table's sectors are
    // consecutive, so the entry of any sector is 4 * sector bytes past the table's start.
    const auto putFat = [](TCompoundBuilder& b, std::string& f, std::uint32_t sector, std::uint32_t value) {
        const std::size_t at = 512 + 512 * std::size_t(b.FatStart) + 4 * sector;
        f.replace(at, 4, LE32(value));
    };
    // The three results are separate stages: the container opens, the office reader finds a usable
    // set, and the title is read. A looping mini chain spoils only the summary, so the file is
    // still accepted through its other set, without a title.
    struct {
        const char* name;
        TDamage damage;
        bool opens;
        bool accepted;
        bool summaryRead;
    } cases[] = {
        {"intact", [](TCompoundBuilder&, std::string&) {}, true, true, true},
        {"directory loops",
         [&](TCompoundBuilder& b, std::string& f) { putFat(b, f, b.DirectoryStart, b.DirectoryStart); },
         false, false, false},
        {"directory leaves the file",
         [&](TCompoundBuilder& b, std::string& f) { putFat(b, f, b.DirectoryStart, 5000); }, false, false,
         false},
        {"first directory sector beyond the file",
         [](TCompoundBuilder&, std::string& f) { f.replace(0x30, 4, LE32(0x7FFFFFFF)); }, false, false,
         false},
        {"allocation table larger than the file",
         [](TCompoundBuilder&, std::string& f) { f.replace(0x2C, 4, LE32(0xFFFFFFF0)); }, false, false,
         false},
        {"missing DIFAT chain", [](TCompoundBuilder&, std::string& f) { f.replace(0x2C, 4, LE32(110)); },
         false, false, false},
        {"mini stream loops",
         [&](TCompoundBuilder& b, std::string& f) { putFat(b, f, b.MiniStreamStart, b.MiniStreamStart); },
         true, false, false},
        {"mini table chain loops",
         [&](TCompoundBuilder& b, std::string& f) { putFat(b, f, b.MiniFatStart, b.MiniFatStart); }, true,
         false, false},
        {"mini chain loops",
         [](TCompoundBuilder& b, std::string& f) {
             // The summary's first mini sector points at itself.
             const std::uint32_t mini = b.StreamStarts[4];
             // A mini table sector holds 128 entries. Mini sector 189 is therefore entry 61 of the
             // table's second sector, 244 bytes in.
             const std::size_t at = 512 + 512 * std::size_t(b.MiniFatStart + mini / 128) + 4 * (mini % 128);
             f.replace(at, 4, LE32(mini));
         },
         true, true, false},
        {"root tree loops",
         [](TCompoundBuilder& b, std::string& f) {
             // The last entry's right sibling is the first again.
             const std::size_t at = 512 + 512 * std::size_t(b.DirectoryStart + 1) + 128 * 2 + 72;
             // The directory's second sector holds entries 4 to 7, so 128 * 2 reaches entry 6, the
             // document summary. The loop closes after all entries have been met, so everything is
             // still readable.
             f.replace(at, 4, LE32(1));
         },
         true, true, true},
        {"sector shift", [](TCompoundBuilder&, std::string& f) { f.replace(0x1E, 2, LE16(30)); }, false,
         false, false},
        {"cut after the header", [](TCompoundBuilder&, std::string& f) { f.resize(700); }, false, false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TCompoundBuilder b = Document();
        std::string file = b.Build();
        c.damage(b, file);
        const std::string path = WriteFixture("damaged.doc", file);
        TCompoundFile compound(path);
        ASSERT_EQ(compound.Open(), c.opens);
        TOfficeFile reader;
        EXPECT_EQ(reader.ReadFromFile(path), c.accepted);
        EXPECT_EQ(reader.GetTitle(), c.summaryRead ? "Report \xC3\xA9t\xC3\xA9" : "");
    }
}

TEST(PropertySet, ValuesThatLieAboutTheirSize) {
    // The lengths are chosen to break careless arithmetic: 0x80000000 wide characters are
    // 0x100000000 bytes, which is 0 in 32 bits. The other two are a number without its value and a
    // type that is not read.
    const std::string lies[] = {
        PropertySet(kSummary, {{2, LE32(30) + LE32(0xFFFFFFFF) + "abc"}}),
        PropertySet(kSummary, {{2, LE32(31) + LE32(0x80000000) + "abc"}}),
        PropertySet(kSummary, {{2, LE32(3)}}),
        PropertySet(kSummary, {{2, LE32(99) + LE32(1)}}),
    };
    for (const std::string& stream : lies) {
        TPropertySet set;
        // The section and its table are well formed, so parsing succeeds; the fault shows only
        // when the value is read.
        ASSERT_TRUE(set.Parse(stream));
        TPropValue value;
        EXPECT_FALSE(set.ReadProperty(2, value));
    }
    // An offset past the section, and a section past the stream.
    std::string stream = PropertySet(kSummary, {{2, Text("x")}});
    // Past the 48-byte header come the section's size and count, then the first id, so byte 12 of
    // the section is that property's offset.
    stream.replace(48 + 12, 4, LE32(0x7FFFFFFF));
    TPropertySet set;
    ASSERT_TRUE(set.Parse(stream));
    TPropValue value;
    EXPECT_FALSE(set.ReadProperty(2, value));
    stream.replace(44, 4, LE32(0xFFFFFFF0));
    EXPECT_FALSE(set.Parse(stream));
    // Forty bytes end inside the format id, which spans bytes 28 to 43.
    EXPECT_FALSE(set.Parse(stream.substr(0, 40)));
    EXPECT_EQ(GuidText(kSummary), kFmtidSummaryInformation);
    EXPECT_EQ(GuidText(kDocSummary), kFmtidDocSummaryInformation);
}

TEST(XPFile, DisplayTextHelpers) {
    // Leading blanks are skipped and reading stops at the first other character, so "1,024" gives
    // 1. A number too large for 32 bits gives 0 rather than a clipped value.
    const std::pair<const char*, std::int32_t> numbers[] = {
        {"128kbps", 128}, {"128 kbps", 128}, {" 44 kHz", 44},   {"1,024", 1},
        {"", 0},          {"kbps", 0},       {"99999999999", 0}};
    for (const auto& [text, number] : numbers)
        EXPECT_EQ(LeadingNumber(text), number) << text;
    // The form read is hh:mm:ss, so "00:03:25" is 3 * 60 + 25 = 205. A shorter text is not taken
    // as minutes and seconds: "3:25" gives 300.
    const std::pair<const char*, std::int64_t> durations[] = {
        {"00:03:25", 205}, {"3:25", 300}, {"01:00:00 hours", 3600}, {"", 0}, {"ab:cd:ef", 0}};
    for (const auto& [text, seconds] : durations)
        EXPECT_EQ(DurationTextToSeconds(text), seconds) << text;
    EXPECT_EQ(FirstWord("  two words "), "two");
}

// The getters over display texts as the desktop would show them.
class TShownFile : public TXPFile {
  public:
    // Sets an entry directly through the base class, so the getters can be tested without a file.
    void Show(const std::string& name, const std::string& text) { SetValue(name, text); }
};

TEST(XPFile, GettersReadTheDisplayTexts) {
    TShownFile f;
    // A missing entry counts as protected, so a reader has to store "No" for an ordinary document.
    EXPECT_TRUE(f.GetIsProtected()); // no entry
    EXPECT_EQ(f.GetResolution(), "");
    EXPECT_EQ(f.GetDuration(), 0);
    f.Show("Bit Rate", "128kbps");
    f.Show("Audio sample rate", "44 kHz");
    f.Show("Duration", "00:03:25");
    f.Show("Protected", "No");
    f.Show("Horizontal Resolution", "96 dpi");
    f.Show("Year", "2004");
    f.Show("Album Title", "Disc");
    f.Show("Width", "640 pixels");
    EXPECT_EQ(f.GetBitRate(), 128);
    EXPECT_EQ(f.GetSampleRate(), 44);
    // The getter answers milliseconds: 205 seconds become 205000.
    EXPECT_EQ(f.GetDuration(), 205000);
    EXPECT_FALSE(f.GetIsProtected());
    // One missing side counts as 0; with both missing the text is empty, as checked above.
    EXPECT_EQ(f.GetResolution(), "96 x 0");
    EXPECT_EQ(f.GetYear(), 2004);
    EXPECT_EQ(f.GetAlbum(), "Disc");
    EXPECT_EQ(f.GetWidth(), 640);
    // A later text replaces an earlier one of the same name; an empty one removes it.
    f.Show("YEAR", "1999 AD");
    // The year must be a number as a whole, unlike the width, which is taken from the front of
    // "640 pixels". The 0 also shows that names match whatever their case, as the old 2004 is
    // gone.
    EXPECT_EQ(f.GetYear(), 0);
    f.Show("protected", "");
    EXPECT_TRUE(f.GetIsProtected());
}

} // namespace
