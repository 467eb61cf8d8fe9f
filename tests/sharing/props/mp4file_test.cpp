/*
 * Builds MP4 files in memory from nested atoms, writes them to disk through WriteFixture and
 * compares what TMP4file reads back with values worked out by hand. The small builders compose
 * from the inside out: sample descriptions and handlers go into tracks, data atoms into metadata
 * items, and these into a movie atom. One test goes through FillFileProps instead, to check the
 * units and values that end up in a TFile row. The rest covers odd sizes, deep nesting, long item
 * lists and the genre numbering that the metadata relies on.
 */
#include "sharing/props/mp4file.h"

#include "common/db/filetables.h"
#include "sharing/props/fillfileprops.h"
#include "tests/sharing/props/propsbytes.h"

#include <gtest/gtest.h>

using namespace propstest;

namespace {

// The size field is big-endian and counts its own 8-byte header, so a 3-byte body gives 11. The
// type must be exactly four bytes, or the size no longer matches what is written.
std::string Atom(const std::string& type, const std::string& body) {
    return BE32(static_cast<std::uint32_t>(8 + body.size())) + type + body;
}
// The 64-bit form: size field 1, then the size.
std::string LargeAtom(const std::string& type, const std::string& body) {
    // The header is 16 bytes here: the marker 1, the type and a 64-bit size whose high half is
    // zero. A 100-byte body gives a size of 116.
    return BE32(1) + type + BE32(0) + BE32(static_cast<std::uint32_t>(16 + body.size())) + body;
}

// A version-0 header: the 12 zero bytes are version, flags and two 32-bit times, so the time scale
// starts at body offset 12. The duration counts units of that scale: 10584000 / 44100 is 240 s.
std::string Mvhd(std::uint32_t timeScale, std::uint32_t duration) {
    return Atom("mvhd", std::string(12, '\0') + BE32(timeScale) + BE32(duration) + std::string(80, '\0'));
}
// The handler code must sit 8 bytes into the body, after version, flags and one reserved field.
std::string Hdlr(const std::string& handler) {
    return Atom("hdlr", std::string(8, '\0') + handler + std::string(12, '\0'));
}
// An audio sample description whose decoder descriptor carries the average bit rate.
std::string Stsd(std::uint32_t averageBitRate) {
    // The length 13 covers two type bytes, a 3-byte buffer size and two rates. The maximum rate
    // comes first and is 1000 higher than the average, so a reader that takes the wrong field
    // fails the bit-rate checks.
    const std::string decoderConfig =
        Bytes({0x04, 13, 0x40, 0x15, 0, 0, 0}) + BE32(averageBitRate + 1000) + BE32(averageBitRate);
    // The outer length is spread over four bytes, the first three holding nothing but the
    // continuation bit, so the decoder descriptor does not start where a one-byte length would put
    // it.
    const std::string es = Bytes({0x03, 0x80, 0x80, 0x80, 25, 0, 1, 0}) + decoderConfig + Bytes({0x06, 1, 2});
    // The sample rate is a 16.16 fixed-point number: 44100 is its whole part and the zero after it
    // the fraction. The esds atom follows the 28 bytes of fixed fields.
    const std::string mp4a =
        Atom("mp4a", std::string(6, '\0') + BE16(1) + std::string(8, '\0') + BE16(2) + BE16(16) + BE16(0) +
                         BE16(0) + BE16(44100) + BE16(0) + Atom("esds", BE32(0) + es));
    return Atom("stsd", BE32(0) + BE32(1) + mp4a);
}
// A video track gets the same mp4a sample description as a sound track, so the handler code is
// what tells the two apart.
std::string Trak(const std::string& handler, std::uint32_t averageBitRate) {
    return Atom("trak", Atom("tkhd", std::string(84, '\0')) +
                            Atom("mdia", Hdlr(handler) + Atom("minf", Atom("stbl", Stsd(averageBitRate)))));
}
// Binary values such as trkn and gnre are also written with the default flag 1, which marks text,
// so the expected numbers depend on decoding by the item's name.
std::string Data(const std::string& value, std::uint32_t flags = 1) {
    return Atom("data", BE32(flags) + BE32(0) + value);
}
// Unlike the plain containers around it, meta has four bytes of version and flags before its first
// child. A walk that did not skip them would take them for an atom size.
std::string Meta(const std::string& items) {
    return Atom("udta", Atom("meta", BE32(0) + Hdlr("mdir") + Atom("ilst", items)));
}

TEST(MP4file, MovieTracksAndMetadata) {
    // The movie comes after the media data, so the reader has to step over the 64-bit atom to
    // reach it. Names such as "\xA9" "ART" are split because a hex escape would otherwise swallow
    // the A as another digit; "\xA9nam" needs no split, as n is not a hex digit.
    const std::string file =
        Atom("ftyp", "M4A " + BE32(0)) + Atom("free", std::string(20, '\0')) +
        LargeAtom("mdat", std::string(100, 'x')) +
        Atom("moov",
             Mvhd(44100, 10584000) + Trak("soun", 128000) + Trak("vide", 900000) +
                 Meta(Atom("\xA9nam", Data("Title")) +
                      Atom("\xA9"
                           "ART",
                           Data("Artist")) +
                      Atom("\xA9"
                           "alb",
                           Data("Album")) +
                      Atom("\xA9"
                           "day",
                           Data("2004")) +
                      Atom("trkn", Data(BE16(0) + BE16(3) + BE16(12) + BE16(0))) +
                      Atom("disk", Data(BE16(0) + BE16(1) + BE16(0) + BE16(0))) +
                      Atom("gnre", Data(BE16(148))) + Atom("tmpo", Data(BE16(120))) +
                      Atom("----", Atom("mean", "com.x") + Atom("name", BE32(0) + "MOOD") + Data("calm")) +
                      Atom("xyzw", Data("odd"))));
    TMP4file reader;
    ASSERT_TRUE(reader.ReadFromFile(WriteFixture("a.m4a", file)));
    // One video track is enough for "video", even though the sound track comes first.
    EXPECT_EQ(reader.GetFileType(), "video");
    EXPECT_EQ(reader.GetDuration(), 240000);
    EXPECT_EQ(reader.GetSampleRate(), 44100);
    EXPECT_EQ(reader.GetBitRate(), 128); // the first track's
    ASSERT_EQ(reader.Tracks().size(), 2u);
    EXPECT_EQ(reader.Tracks()[1].AverageBitRate, 900000u);
    EXPECT_EQ(reader.GetTitle(), "Title");
    EXPECT_EQ(reader.GetArtist(), "Artist");
    EXPECT_EQ(reader.GetAlbum(), "Album");
    EXPECT_EQ(reader.GetYear(), 2004);
    EXPECT_EQ(reader.GetFileSize(), static_cast<std::int32_t>(file.size()));
    // Items keep file order. A total of 0 adds no entry, so disk gives just "disc", while trkn
    // gives both 3 and 12. The "----" item is named by its name atom, and an unrecognised atom is
    // kept under "unknown".
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"title", "Title"},     {"artist", "Artist"},  {"album", "Album"}, {"date", "2004"},
        {"track", "3"},         {"totaltracks", "12"}, {"disc", "1"},      {"genre", "SynthPop"},
        {"tempo", "00120 BPM"}, {"MOOD", "calm"},      {"unknown", "odd"}};
    EXPECT_EQ(reader.Items(), expected);
}

TEST(MP4file, SmallAndOddFiles) {
    // Content that is no MP4 at all, even an empty file, still reads successfully as "audio" with
    // zero values. A full date gives year 0, because the year is taken only from a text that is a
    // plain number.
    struct {
        const char* name;
        std::string content;
        std::string type;
        std::int32_t year;
        std::int64_t duration;
    } cases[] = {
        {"full date",
         Atom("moov", Meta(Atom("\xA9"
                                "day",
                                Data("2004-05-01")))),
         "audio", 0, 0},
        {"last item wins",
         Atom("moov", Meta(Atom("\xA9"
                                "day",
                                Data("1990")) +
                           Atom("\xA9"
                                "day",
                                Data("1991")))),
         "audio", 1991, 0},
        {"no time scale", Atom("moov", Mvhd(0, 1000)), "audio", 0, 0},
        {"not mp4", "plain text, nothing else", "audio", 0, 0},
        {"empty", "", "audio", 0, 0},
        // A size below its header: the walk goes on after the header and still finds the movie.
        {"small size", BE32(3) + "junk" + Atom("moov", Mvhd(1000, 5000)), "audio", 0, 5000},
        // A size far beyond the file ends the walk without reading past it.
        {"huge size", BE32(1) + "moov" + BE32(0xFFFFFFFF) + BE32(0xFFFFFFF0) + Mvhd(1000, 5000), "audio", 0,
         5000},
        {"video only", Atom("moov", Trak("vide", 0)), "video", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TMP4file reader;
        ASSERT_TRUE(reader.ReadFromFile(WriteFixture("b.mp4", c.content)));
        EXPECT_EQ(reader.GetFileType(), c.type);
        EXPECT_EQ(reader.GetYear(), c.year);
        EXPECT_EQ(reader.GetDuration(), c.duration);
    }
    // A file that cannot be opened raises an exception, in contrast to unusable content, which is
    // accepted.
    TMP4file gone;
    EXPECT_THROW(gone.ReadFromFile(testsupport::TestHome() + "/gone.mp4"), EFOpenError);
}

TEST(MP4file, NestingAndCountsAreBounded) {
    // Containers nested far deeper than any real file: the walk stops at its depth bound.
    std::string deep = Mvhd(600, 600);
    for (int i = 0; i < 5000; ++i)
        deep = Atom("trak", deep);
    TMP4file reader;
    ASSERT_TRUE(reader.ReadFromFile(WriteFixture("deep.mp4", deep)));
    EXPECT_LE(reader.Tracks().size(), static_cast<std::size_t>(TMP4file::kMaxDepth + 1));
    // The movie header sits at the innermost level. Had the walk got there, 600 units at 600 per
    // second would have given 1000 ms.
    EXPECT_EQ(reader.GetDuration(), 0);

    // Many metadata items keep only the bounded number.
    std::string items;
    for (int i = 0; i < 2000; ++i)
        items += Atom("\xA9nam", Data("t" + std::to_string(i)));
    // The 2000 items must stay above kMaxItems, or the limit would go untested.
    ASSERT_TRUE(reader.ReadFromFile(WriteFixture("many.mp4", Atom("moov", Meta(items)))));
    EXPECT_EQ(reader.Items().size(), TMP4file::kMaxItems);
}

TEST(MP4file, ReachesTheFileRowThroughTheDispatcher) {
    const std::string file = Atom("moov", Mvhd(600, 90000) + Trak("soun", 96000) +
                                              Meta(Atom("\xA9nam", Data("Don't")) + Atom("\xA9"
                                                                                         "day",
                                                                                         Data("2007"))));
    TFile row;
    // The upper-case extension must still select the MP4 reader, and the apostrophe must reach the
    // row unchanged. The duration is 90000 / 600 = 150 s.
    ASSERT_TRUE(FillFileProps(WriteFixture("Song.M4A", file), row));
    EXPECT_EQ(row.FileType, "audio");
    EXPECT_EQ(row.SongTitle, "Don't");
    EXPECT_EQ(row.Year, 2007);
    EXPECT_EQ(row.Duration, 150000);
    // The row holds bit/s; the sample rate is the sound track's (the synthetic entry says 44100),
    // never the movie's clock of 600.
    EXPECT_EQ(row.BitRate, 96000);
    EXPECT_EQ(row.SampleRate, 44100);
    EXPECT_EQ(row.FileSize, static_cast<std::int64_t>(file.size()));
}

// Positions are one-based, one more than the genre byte in an ID3v1 tag, where Blues is 0. That is
// how gnre 148 becomes SynthPop; numbers outside 1 to 148 give an empty name.
TEST(ID3v1GenreName, Positions) {
    EXPECT_EQ(ID3v1GenreName(1), "Blues");
    EXPECT_EQ(ID3v1GenreName(18), "Rock");
    EXPECT_EQ(ID3v1GenreName(148), "SynthPop");
    EXPECT_EQ(ID3v1GenreName(0), "");
    EXPECT_EQ(ID3v1GenreName(149), "");
}

} // namespace
