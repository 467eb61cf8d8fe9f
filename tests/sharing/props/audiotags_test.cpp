/*
 * Checks the readers for ID3v1 with Lyrics3, ID3v2 and APE tags against files built byte by byte.
 * A typical test joins tag bytes from the builder helpers with filler audio, writes them through
 * WriteFixture, calls ReadFromFile and compares the getters; DecodeFrameText is also called
 * directly, without a file. Order in the joined string matters: ID3v2 goes before the audio, while
 * Lyrics3, APE and ID3v1 follow it, with ID3v1 last. ReadFromFile returning true means only that
 * the file could be examined, and Exists tells whether a tag was found. Expected texts are UTF-8
 * whatever encoding the tag used.
 */
#include "sharing/props/audiotags.h"

#include "tests/sharing/props/propsbytes.h"

#include <gtest/gtest.h>

using namespace propstest;

namespace {

// Filler without any tag marker. At 600 bytes it is longer than the 128-byte ID3v1 area, so a file
// made of it alone reads successfully and simply has no tag.
const std::string kAudio(600, 'x');

// ---------------------------------------------------------------------------------------------
// ID3v1 and Lyrics3

TEST(ID3v1, FieldsLoseTheirZeroFillAndReadAsLatin1) {
    // The title holds a single Latin-1 byte, 0xE9, which must come back as the two UTF-8 bytes C3
    // A9. The artist ends in spaces, so trimming is checked as well as the removal of the zero
    // fill.
    const std::string path = WriteFixture("a.mp3", kAudio + Id3v1("Caf\xE9", "Artist  ", "Album", "1999"));
    TID3v1 tag;
    ASSERT_TRUE(tag.ReadFromFile(path));
    EXPECT_TRUE(tag.Exists());
    EXPECT_EQ(tag.Title(), "Caf\xC3\xA9");
    EXPECT_EQ(tag.Artist(), "Artist");
    EXPECT_EQ(tag.Album(), "Album");
    EXPECT_EQ(tag.Year(), "1999");
    EXPECT_EQ(tag.TotalTagSize(), 128);
}

TEST(ID3v1, NoTagAndShortFiles) {
    TID3v1 tag;
    // Success without a tag: the last 128 bytes were there to be read but do not form one, so the
    // result is true while Exists is false and the size is 0.
    EXPECT_TRUE(tag.ReadFromFile(WriteFixture("plain.mp3", kAudio)));
    EXPECT_FALSE(tag.Exists());
    EXPECT_EQ(tag.TotalTagSize(), 0);
    // Shorter than the tag: the tag area cannot be read.
    EXPECT_FALSE(tag.ReadFromFile(WriteFixture("short.mp3", "TAG")));
    EXPECT_FALSE(tag.ReadFromFile(testsupport::TestHome() + "/missing.mp3"));
}

TEST(ID3v1, Lyrics3FieldsReplaceTheShortTexts) {
    // ETT replaces the title and EAR the artist, while IND and LYR must be stepped over to reach
    // them. No field here carries an album, so that text still comes from the ID3v1 tag. The
    // spaces around the ETT text must be trimmed.
    const std::string lyrics = Lyrics3(Lyrics3Field("IND", "0110") + Lyrics3Field("LYR", "la la") +
                                       Lyrics3Field("ETT", " A title longer than thirty characters ") +
                                       Lyrics3Field("EAR", "The Artist"));
    const std::string path =
        WriteFixture("l.mp3", kAudio + lyrics + Id3v1("A title longer than thirty ch", "Art", "Alb", "2001"));
    TID3v1 tag;
    ASSERT_TRUE(tag.ReadFromFile(path));
    EXPECT_EQ(tag.Title(), "A title longer than thirty characters");
    EXPECT_EQ(tag.Artist(), "The Artist");
    EXPECT_EQ(tag.Album(), "Alb");
    // The stored size leaves out the block's own ending: six digits plus the nine characters of
    // "LYRICS200" make 15 bytes. The total on the next line counts the whole block and the
    // 128-byte tag.
    EXPECT_EQ(tag.Lyrics3Size(), static_cast<int>(lyrics.size()) - 15);
    EXPECT_EQ(tag.TotalTagSize(), static_cast<int>(lyrics.size()) + 128);

    // Without an ID3v1 tag the block ends the file.
    ASSERT_TRUE(tag.ReadFromFile(WriteFixture("l2.mp3", kAudio + lyrics)));
    // Exists speaks for the ID3v1 tag alone. The Lyrics3 title is still delivered and the block
    // still counts towards the total, now without the 128 bytes.
    EXPECT_FALSE(tag.Exists());
    EXPECT_EQ(tag.Title(), "A title longer than thirty characters");
    EXPECT_EQ(tag.TotalTagSize(), static_cast<int>(lyrics.size()));
}

TEST(ID3v1, DamagedLyrics3BlocksCountForNothing) {
    const std::string tail = Id3v1("T", "", "", "");
    // Each block is followed by a valid ID3v1 tag, so a rejected block must leave the title "T"
    // and a total of exactly 128. The "moved" case overwrites the first two letters of the opening
    // marker and keeps the length, so the size leads to the right place but the marker there does
    // not match.
    struct Case {
        const char* name;
        std::string block;
    } cases[] = {
        // The size does not lead to "LYRICSBEGIN".
        {"moved", "xx" + Lyrics3(Lyrics3Field("ETT", "Lost")).substr(2) + ""},
        // The size reaches before the start of the file.
        {"before start", "LYRICSBEGIN999999LYRICS200"},
        {"not a number", "LYRICSBEGIN" + Lyrics3Field("ETT", "Lost") + "12a456LYRICS200"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TID3v1 tag;
        // No audio goes in front here, so the block begins at offset 0 and a size of 999999 points
        // well before the start of the file.
        ASSERT_TRUE(tag.ReadFromFile(WriteFixture("d.mp3", c.block + tail)));
        EXPECT_EQ(tag.Lyrics3Size(), 0);
        EXPECT_EQ(tag.Title(), "T");
        EXPECT_EQ(tag.TotalTagSize(), 128);
    }
    // A field length that runs past the block ends the walk; the block still counts.
    const std::string runaway = Lyrics3("ETT99999Lost");
    TID3v1 tag;
    ASSERT_TRUE(tag.ReadFromFile(WriteFixture("r.mp3", runaway + tail)));
    EXPECT_EQ(tag.Title(), "T");
    // Lyrics3TagSize covers the complete block with its size digits and end marker, unlike
    // Lyrics3Size, which is 15 less. The field claims 99999 bytes where only four follow, so its
    // text is not used, yet the block's size stays valid.
    EXPECT_EQ(tag.Lyrics3TagSize(), static_cast<int>(runaway.size()));
}

// ---------------------------------------------------------------------------------------------
// ID3v2

struct Id3v2Case {
    const char* name;
    std::string tag;
    // Expected getter results in UTF-8. An empty string is a real expectation: the reader must
    // leave that field empty.
    std::string title, artist, album, year;
};

TEST(ID3v2, FramesByVersionEncodingAndFallback) {
    // Texts with zeros inside are built with an explicit length, because std::string would
    // otherwise stop at the first zero. Literals such as "\x03" "Caf" are split because a hex
    // escape swallows every hex digit after it, and C, a and f are hex digits. In the synchsafe
    // case the frame content is 200 bytes, stored as 00 00 01 48; read as a plain number that is
    // 328, and the walk would miss the TIT2 frame behind it. In the data length case, 6 counts the
    // encoding byte and the five letters of "Sized".
    const Id3v2Case cases[] = {
        {"2.3 latin-1",
         Id3v2(3, 0,
               Frame3("TIT2", Latin1Text("Song")) + Frame3("TPE1", Latin1Text("Singer")) +
                   Frame3("TALB", Latin1Text(std::string("Record\0", 7))) +
                   Frame3("TYER", Latin1Text("1987"))),
         "Song", "Singer", "Record", "1987"},
        {"2.3 utf-16 with its mark", Id3v2(3, 0, Frame3("TIT2", Utf16Text(u"Stra\u00DFe \u266B"))),
         "Stra\xC3\x9F"
         "e \xE2\x99\xAB",
         "", "", ""},
        {"2.3 utf-16 big-endian mark", Id3v2(3, 0, Frame3("TPE1", Utf16Text(u"Big", true))), "", "Big", "",
         ""},
        {"2.3 y with diaeresis is a character, not a mark",
         Id3v2(3, 0, Frame3("TIT2", Utf16Text(u"\u00FF!"))), "\xC3\xBF!", "", "", ""},
        // UTF-8 (encoding 3) and UTF-16 big-endian without a mark (encoding 2) are read: tools
        // write them for every text beyond ASCII.
        {"2.4 utf-8",
         Id3v2(4, 0,
               Frame4("TIT2", "\x03"
                              "Caf\xC3\xA9 \xE2\x99\xAB") +
                   Frame4("TIT1", Latin1Text("Group"))),
         "Caf\xC3\xA9 \xE2\x99\xAB", "", "", ""},
        {"2.4 utf-8, values split by zeros", Id3v2(4, 0, Frame4("TPE1", std::string("\x03One\0Two", 8))), "",
         "One", "", ""},
        {"2.4 utf-16 big-endian", Id3v2(4, 0, Frame4("TALB", std::string("\x02\0S\0t\x00\xDF\0e", 9))), "",
         "",
         "St\xC3\x9F"
         "e",
         ""},
        {"2.3 broken utf-8 reads as latin-1",
         Id3v2(3, 0,
               Frame3("TIT2", "\x03"
                              "Caf\xE9")),
         "Caf\xC3\xA9", "", "", ""},
        {"2.3 unknown encoding falls back",
         Id3v2(3, 0,
               Frame3("TIT2", "\x04"
                              "Utf") +
                   Frame3("TIT1", Latin1Text("Group"))),
         "Group", "", "", ""},
        {"2.3 other frames do nothing",
         Id3v2(3, 0,
               Frame3("TCON", Latin1Text("Rock")) + Frame3("COMM", Latin1Text(std::string("eng\0Nice", 8))) +
                   Frame3("TOPE", Latin1Text("Original")) + Frame3("TOAL", Latin1Text("First"))),
         "", "Original", "First", ""},
        {"2.3 later frame wins",
         Id3v2(3, 0, Frame3("TIT2", Latin1Text("One")) + Frame3("TIT2", Latin1Text("Two"))), "Two", "", "",
         ""},
        {"2.3 compressed frame skipped",
         Id3v2(3, 0, Frame3("TIT2", Latin1Text("Packed"), 0x80) + Frame3("TPE1", Latin1Text("After"))), "",
         "After", "", ""},
        {"2.3 walk stops at padding", Id3v2(3, 0, Frame3("TIT2", Latin1Text("Before")), 40), "Before", "", "",
         ""},
        {"2.4 recording date", Id3v2(4, 0, Frame4("TDRC", Latin1Text("2004-05-01"))), "", "", "", "2004"},
        // A frame of 200 bytes: its synchsafe size differs from the plain number.
        {"2.4 synchsafe frame sizes",
         Id3v2(4, 0, Frame4("COMM", Latin1Text(std::string(199, 'c'))) + Frame4("TIT2", Latin1Text("Later"))),
         "Later", "", "", ""},
        {"2.4 data length indicator", Id3v2(4, 0, Frame4("TIT2", BE32(6) + Latin1Text("Sized"), 0x01)),
         "Sized", "", "", ""},
        {"2.2 frames",
         Id3v2(2, 0,
               Frame2("TT2", Latin1Text("Old")) + Frame2("TP1", Latin1Text("Timer")) +
                   Frame2("TOT", Latin1Text("Orig")) + Frame2("TOR", Latin1Text("19991231"))),
         "Old", "Timer", "Orig", "1999"},
    };
    for (const Id3v2Case& c : cases) {
        SCOPED_TRACE(c.name);
        TID3v2 tag;
        // A failed ASSERT leaves the whole test, so later cases do not run; the EXPECT checks
        // below let the loop go on. The trace names the case in either event.
        ASSERT_TRUE(tag.ReadFromFile(WriteFixture("v2.mp3", c.tag + kAudio)));
        EXPECT_TRUE(tag.Exists());
        // The size covers the header, the frames and any padding, so it equals the length of
        // everything in front of the audio.
        EXPECT_EQ(tag.Size(), static_cast<int>(c.tag.size()));
        EXPECT_EQ(tag.Title(), c.title);
        EXPECT_EQ(tag.Artist(), c.artist);
        EXPECT_EQ(tag.Album(), c.album);
        EXPECT_EQ(tag.Year(), c.year);
    }
}

TEST(ID3v2, UnsynchronisedTagsWithExtendedHeaders) {
    // Version 3: the whole tag after the header is unsynchronised, the extended header included;
    // a title with 0xFF in it (and a UTF-16 mark) only reads right once the zero bytes are gone.
    const std::string ext3 = BE32(6) + Bytes({0, 0, 0, 0, 0, 0});
    // Frame sizes are written before the whole body is unsynchronised, so they count the original
    // bytes. The reader must therefore remove the inserted zeros before it walks the frames. The
    // version 3 extended header stores 6 but takes 10 bytes, as its size leaves out its own four.
    const std::string body3 = ext3 +
                              Frame3("TIT2", Latin1Text("\xFF\xFF"
                                                        "bar")) +
                              Frame3("TPE1", Utf16Text(u"\u00FFx")) + Frame3("TALB", Latin1Text("End"));
    const std::string v3 =
        "ID3" + Bytes({3, 0, 0xC0}) + Synchsafe(Unsynchronise(body3).size()) + Unsynchronise(body3);
    // Version 4: the extended header counts itself; frames are unsynchronised one by one.
    const std::string ext4 = Synchsafe(6) + Bytes({1, 0});
    // Here the text is unsynchronised before the frame is built, so the version 4 frame is made
    // from the longer content, and frame flag 0x02 marks it. A zero left inside would cut the
    // title short, since text ends at the first zero after it has begun.
    const std::string tit2 = Unsynchronise(Latin1Text("\xFF\xFF"
                                                      "four"));
    const std::string body4 = ext4 + Frame4("TIT2", tit2, 0x02) + Frame4("TPE1", Latin1Text("Plain"));
    // Header flag 0x40 announces only the extended header; the 0xC0 used for version 3 also sets
    // 0x80 for unsynchronisation of the whole tag. The stored size in both counts the body as
    // written, without the ten header bytes.
    const std::string v4 = "ID3" + Bytes({4, 0, 0x40}) + Synchsafe(body4.size()) + body4;

    struct {
        const char* name;
        std::string tag;
        std::string title, artist, album;
    } cases[] = {
        {"2.3", v3,
         "\xC3\xBF\xC3\xBF"
         "bar",
         "\xC3\xBFx", "End"},
        {"2.4", v4,
         "\xC3\xBF\xC3\xBF"
         "four",
         "Plain", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TID3v2 tag;
        ASSERT_TRUE(tag.ReadFromFile(WriteFixture("u.mp3", c.tag + kAudio)));
        EXPECT_EQ(tag.Size(), static_cast<int>(c.tag.size()));
        EXPECT_EQ(tag.Title(), c.title);
        EXPECT_EQ(tag.Artist(), c.artist);
        EXPECT_EQ(tag.Album(), c.album);
    }
}

TEST(ID3v2, HeaderSizesAndVersions) {
    // One object reads all the files in turn, so a read must not keep results from the one before.
    // The file without a tag shows this: Exists has to go from true back to false.
    TID3v2 tag;
    // A footer adds ten bytes to the size.
    const std::string withFooter = "ID3" + Bytes({4, 0, 0x10}) + Synchsafe(20) + std::string(20, '\0') +
                                   "3DI" + Bytes({4, 0, 0x10}) + Synchsafe(20);
    ASSERT_TRUE(tag.ReadFromFile(WriteFixture("f.mp3", withFooter + kAudio)));
    // Ten bytes of header, 20 of body and 10 of footer. The stored size of 20 covers the body
    // alone.
    EXPECT_EQ(tag.Size(), 40);

    // Version 5: the header is known, no frame is read.
    const std::string v5 = Id3v2(5, 0, Frame3("TIT2", Latin1Text("No")));
    ASSERT_TRUE(tag.ReadFromFile(WriteFixture("v5.mp3", v5 + kAudio)));
    EXPECT_TRUE(tag.Exists());
    EXPECT_EQ(tag.Version(), 5);
    EXPECT_EQ(tag.Size(), static_cast<int>(v5.size()));
    EXPECT_EQ(tag.Title(), "");

    // A size beyond the file is no size, and no frame is read.
    ASSERT_TRUE(tag.ReadFromFile(WriteFixture("big.mp3", "ID3" + Bytes({3, 0, 0}) + Synchsafe(100000) +
                                                             Frame3("TIT2", Latin1Text("Cut")))));
    EXPECT_TRUE(tag.Exists());
    EXPECT_EQ(tag.Size(), 0);
    EXPECT_EQ(tag.Title(), "");

    // No tag, and files too short for a header.
    ASSERT_TRUE(tag.ReadFromFile(WriteFixture("none.mp3", kAudio)));
    EXPECT_FALSE(tag.Exists());
    EXPECT_EQ(tag.Size(), 0);
    // Four bytes start like a tag but cannot hold the ten-byte header, so this is a failed read
    // and not merely a missing tag.
    EXPECT_FALSE(tag.ReadFromFile(WriteFixture("tiny.mp3", "ID3\3")));
}

TEST(ID3v2, FrameContentIsCappedAndFramesStayInsideTheTag) {
    TID3v2 tag;
    // Only the first 500 bytes of a frame are read: the encoding byte and 499 characters.
    ASSERT_TRUE(tag.ReadFromFile(WriteFixture(
        "long.mp3",
        Id3v2(3, 0, Frame3("TIT2", Latin1Text(std::string(700, 'a'))) + Frame3("TPE1", Latin1Text("Next"))) +
            kAudio)));
    // Latin1Text puts one encoding byte before the 700 characters, so a limit of 500 bytes leaves
    // 499 of them. The cap applies to the content kept, not to the step to the next frame: TPE1 is
    // found only if the walk moves on by the full frame size.
    EXPECT_EQ(tag.Title(), std::string(499, 'a'));
    EXPECT_EQ(tag.Artist(), "Next");

    // A frame that claims more than the tag holds: only what lies inside the tag is its content.
    const std::string claim = "TIT2" + BE32(0x7FFFFFF0) + Bytes({0, 0}) + Latin1Text("Inside");
    // The bytes after the tag are readable text on purpose. If the huge claimed size were limited
    // by the end of the file instead of the end of the tag, "TAIL-NOT-TAG" would show up in the
    // title.
    ASSERT_TRUE(tag.ReadFromFile(WriteFixture("claim.mp3", Id3v2(3, 0, claim) + "TAIL-NOT-TAG")));
    EXPECT_EQ(tag.Title(), "Inside");
}

TEST(ID3v2, DecodeFrameText) {
    EXPECT_EQ(DecodeFrameText(""), "");
    // The length of 12 takes in the literal's own closing zero, so three zeros follow the trailing
    // space. Both the zeros and the spaces have to go.
    EXPECT_EQ(DecodeFrameText(Latin1Text(std::string("  padded \0\0", 12))), "padded");
    // Several values in one version 4 frame: the first is taken.
    EXPECT_EQ(DecodeFrameText(Latin1Text(std::string("one\0two", 7))), "one");
    EXPECT_EQ(DecodeFrameText(Latin1Text(std::string("\0\0lead", 6))), "lead");
    // An odd byte at the end of UTF-16 text is dropped; a lone surrogate becomes U+FFFD.
    EXPECT_EQ(DecodeFrameText(Utf16Text(u"ab") + "c"), "ab");
    EXPECT_EQ(DecodeFrameText(Utf16Text(std::u16string(1, char16_t(0xD800)) + u"z")), "\xEF\xBF\xBDz");
    // A character beyond 16 bits takes two UTF-16 units, which must be joined into one four-byte
    // UTF-8 sequence.
    EXPECT_EQ(DecodeFrameText(Utf16Text(u"\U0001F3B5")), "\xF0\x9F\x8E\xB5");
}

// ---------------------------------------------------------------------------------------------
// APE

TEST(APETag, ItemsBeforeTheID3v1Tag) {
    const std::string items = ApeItem("Title", " Ape title ") + ApeItem("ARTIST", "Ape artist") +
                              ApeItem("Year", "2003") + ApeItem("Comment", std::string(300, 'c'));
    // With an ID3v1 tag at the end, the APE footer lies 128 bytes before the end of the file, and
    // the reader has to look for it there.
    const std::string path = WriteFixture("a.ape", kAudio + ApeTag(items, 4) + Id3v1("v1", "", "", ""));
    TAPETag tag;
    ASSERT_TRUE(tag.ReadFromFile(path));
    EXPECT_TRUE(tag.Exists());
    EXPECT_EQ(tag.Version(), 2000);
    // The items plus a 32-byte footer; the ID3v1 tag behind them is not counted.
    EXPECT_EQ(tag.Size(), static_cast<int>(items.size() + 32));
    // Item names match without regard to case, in the stored key as well as in the request, and
    // values lose their outer spaces. A value is capped at 250 bytes, and a name that is not
    // present gives an empty string.
    EXPECT_EQ(tag.Item("title"), "Ape title");
    EXPECT_EQ(tag.Item("Artist"), "Ape artist");
    EXPECT_EQ(tag.Item("YEAR"), "2003");
    EXPECT_EQ(tag.Item("Comment"), std::string(250, 'c'));
    EXPECT_EQ(tag.Item("Album"), "");
}

TEST(APETag, DamagedItemsKeepWhatCameBefore) {
    // The stated item count is only an upper limit: the walk ends at the first item that does not
    // fit and keeps those read before it. In the second case the count is 3, but the Artist value
    // claims 0x7FFFFFFF bytes, so only Title is kept.
    struct {
        const char* name;
        std::string items;
        std::uint32_t count;
        std::size_t kept;
    } cases[] = {
        {"count beyond the items", ApeItem("Title", "T") + ApeItem("Album", "A"), 1000, 2},
        {"value longer than the tag",
         ApeItem("Title", "T") + LE32(0x7FFFFFFF) + LE32(0) + "Artist" + '\0' + "x", 3, 1},
        {"key without end", ApeItem("Title", "T") + LE32(1) + LE32(0) + std::string(300, 'k'), 2, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TAPETag tag;
        ASSERT_TRUE(tag.ReadFromFile(WriteFixture("d.ape", kAudio + ApeTag(c.items, c.count))));
        EXPECT_EQ(tag.Items().size(), c.kept);
        EXPECT_EQ(tag.Item("Title"), "T");
    }
    // A tag size larger than the file: the footer is there, the items are not looked for.
    TAPETag tag;
    // The footer is exactly 32 bytes: 8 for the marker, four numbers of 4, and 8 zeros. The single
    // "x" written before it makes the file 33 bytes long, the shortest length the reader accepts.
    const std::string footer =
        "APETAGEX" + LE32(2000) + LE32(0x7FFFFFFF) + LE32(5) + LE32(0) + std::string(8, '\0');
    ASSERT_TRUE(tag.ReadFromFile(WriteFixture("huge.ape", "x" + footer)));
    EXPECT_TRUE(tag.Exists());
    EXPECT_TRUE(tag.Items().empty());
}

TEST(APETag, ShortFilesAndUtf8Values) {
    TAPETag tag;
    // A file of just 32 bytes, the size of a footer, is refused; one byte more is read and found
    // to have no tag.
    EXPECT_FALSE(tag.ReadFromFile(WriteFixture("s.ape", std::string(32, 'x'))));
    EXPECT_TRUE(tag.ReadFromFile(WriteFixture("t.ape", std::string(33, 'x'))));
    EXPECT_FALSE(tag.Exists());
    // A value cut at 250 bytes loses the character the cut went through; Latin-1 values of
    // old tags become UTF-8.
    const std::string value = std::string(249, 'a') + "\xC3\xA9";
    // The title is 249 letters plus a two-byte character, 251 bytes in all, so the cut at 250
    // leaves a lone 0xC3. That byte must be dropped before the text is judged as UTF-8 or Latin-1;
    // otherwise it would pass for a Latin-1 letter and end up in the title. The 0xE9 in the artist
    // is not valid UTF-8 and does get the Latin-1 reading.
    ASSERT_TRUE(tag.ReadFromFile(
        WriteFixture("u.ape", kAudio + ApeTag(ApeItem("Title", value) + ApeItem("Artist", "Ren\xE9"), 2))));
    EXPECT_EQ(tag.Item("Title"), std::string(249, 'a'));
    EXPECT_EQ(tag.Item("Artist"), "Ren\xC3\xA9");
}

} // namespace
