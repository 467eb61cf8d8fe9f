/*
 * Assembles Ogg pages and CD track files byte by byte and checks what TOggFile, TSpeex and
 * TCDAtrack make of them. Page is the base of the Ogg tests: the other builders produce Vorbis,
 * Speex, media-stream and comment packets, which it wraps with a serial number and a granule
 * position. The expected durations come from the last granule, from a nominal rate or, for CD
 * tracks, from a sector count. The CD test also depends on a database file in the configuration
 * folder, so its order of steps matters.
 */
#include "platform/folders.h"
#include "sharing/props/cdatrack.h"
#include "sharing/props/oggfile.h"
#include "sharing/props/readerio.h"
#include "sharing/props/speex.h"
#include "tests/sharing/props/propsbytes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

using namespace propstest;

namespace {

// One Ogg page holding the packets (the last one left open when open is set).
std::string Page(std::uint32_t serial, std::uint32_t granule, const std::vector<std::string>& packets,
                 bool open = false) {
    // A packet's length is stored as a run of 255s and a final value below 255, which ends the
    // packet: 300 becomes 255, 45, and 255 becomes 255, 0. An open packet lacks that final value
    // and so continues on the next page. Its length must then be a multiple of 255, or the table
    // would cover fewer bytes than the body holds.
    std::string table, body;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        std::size_t n = packets[i].size();
        while (n >= 255) {
            table += '\xFF';
            n -= 255;
        }
        if (!(open && i + 1 == packets.size()))
            table += static_cast<char>(n);
        body += packets[i];
    }
    // Flags, page sequence number and checksum stay zero, so these pages would fail a reader that
    // verified them. The granule position is 64 bits wide with a zero high half. The table's
    // length is a single byte, which limits a page to 255 entries.
    return "OggS" + Bytes({0, 0}) + LE32(granule) + LE32(0) + LE32(serial) + LE32(0) + LE32(0) +
           Bytes({int(table.size())}) + table + body;
}

// The three rates are maximum, nominal and minimum; only the nominal one is set.
std::string VorbisId(std::uint32_t rate, std::uint32_t nominal, int channels = 2) {
    return "\x01vorbis" + LE32(0) + Bytes({channels}) + LE32(rate) + LE32(0) + LE32(nominal) + LE32(0) +
           Bytes({0xB8, 1});
}
// A nonzero count replaces the true number of comments, which lets a test claim more than are
// present. The framing byte that ends a Vorbis comment packet is not added here; a caller that
// wants it appends it.
std::string CommentList(const std::vector<std::string>& comments, std::uint32_t count = 0) {
    std::string out = LE32(6) + "vendor" + LE32(count ? count : static_cast<std::uint32_t>(comments.size()));
    for (const std::string& c : comments)
        out += LE32(static_cast<std::uint32_t>(c.size())) + c;
    return out;
}
// An Ogg media stream header: the kind, time unit, samples per unit, then two 32-bit values
// (width and height, or 16-bit channels and block align, then the bytes per second).
std::string MediaHeader(const std::string& kind, std::uint64_t unit, std::uint64_t samples, std::uint32_t a,
                        std::uint32_t b, std::uint32_t c = 0) {
    // Time unit and samples per unit are 64-bit fields written with a zero high half, so larger
    // values would be cut. The unit counts 100 ns steps: 400000 is 40 ms, or 25 frames per second.
    return "\x01" + Padded(kind, 8) + "XVID" + LE32(0) + LE32(unit & 0xFFFFFFFF) + LE32(0) +
           LE32(samples & 0xFFFFFFFF) + LE32(0) + LE32(0) + LE32(0) + LE16(0) + LE16(0) + LE32(a) + LE32(b) +
           LE32(c);
}

TEST(OggFile, VorbisWithComments) {
    // The comment and setup headers share the second page, as encoders write them.
    const std::string file = Page(0x1234, 0, {VorbisId(44100, 128000)}) +
                             Page(0x1234, 0,
                                  {"\x03vorbis" +
                                       CommentList({"TITLE=Song", "artist=Band", "ALBUM=Disc", "DATE=2004",
                                                    "COPYRIGHT=me", "COMMENT", "TITLE=Song, again"}) +
                                       "\x01",
                                   "\x05vorbis" + std::string(300, 's')}) +
                             Page(0x1234, 22050, {std::string(200, 'a')}) +
                             Page(0x1234, 441000, {std::string(200, 'a')});
    TOggFile reader;
    ASSERT_TRUE(reader.ReadFromFile(WriteFixture("song.ogg", file)));
    EXPECT_EQ(reader.GetFileType(), "audio");
    EXPECT_EQ(reader.GetTitle(), "Song, again");
    EXPECT_EQ(reader.GetArtist(), "Band");
    EXPECT_EQ(reader.GetAuthor(), "Band");
    EXPECT_EQ(reader.GetAlbum(), "Disc");
    EXPECT_EQ(reader.GetYear(), 2004);
    EXPECT_TRUE(reader.GetIsProtected());
    EXPECT_EQ(reader.GetSampleRate(), 44100);
    EXPECT_EQ(reader.GetBitRate(), 128000);
    // The last page's granule gives the length: 441000 samples / 44100 per second = 10 s.
    EXPECT_EQ(reader.GetDuration(), 10000);
    EXPECT_EQ(reader.GetFileSize(), static_cast<std::int32_t>(file.size()));
    ASSERT_EQ(reader.Streams().size(), 1u);
}

TEST(OggFile, MediaStreamsTakeTheDurationFromTheFirst) {
    // The audio stream's last page comes after the video's and has a granule worth about 208 s, so
    // a reader that simply took the final page would get the wrong duration. In the audio header,
    // 2 | 4 << 16 packs two channels and a block align of 4 into one 32-bit value, and 16000 bytes
    // per second become 128000 bit/s.
    const std::string file = Page(1, 0, {MediaHeader("video", 400000, 1, 640, 480)}) +
                             Page(2, 0, {MediaHeader("audio", 10000000, 48000, 2 | 4 << 16, 16000)}) +
                             Page(3, 0, {MediaHeader("text", 10000000, 1, 0, 0)}) +
                             Page(1, 2500, {std::string(150, 'v')}) +
                             Page(2, 9999999, {std::string(150, 'a')});
    TOggFile reader;
    ASSERT_TRUE(reader.ReadFromFile(WriteFixture("film.ogm", file)));
    EXPECT_EQ(reader.GetFileType(), "video");
    EXPECT_EQ(reader.GetWidth(), 640);
    EXPECT_EQ(reader.GetHeight(), 480);
    EXPECT_EQ(reader.GetSampleRate(), 48000);
    EXPECT_EQ(reader.GetBitRate(), 128000);
    EXPECT_EQ(reader.GetDuration(), 100000); // 2,500 frames at 25 per second
    EXPECT_FALSE(reader.GetIsProtected());
    ASSERT_EQ(reader.Streams().size(), 3u);
    EXPECT_EQ(reader.Streams()[2].Kind, TOggFile::kText);
}

TEST(OggFile, RefusedFiles) {
    const std::string id = Page(7, 0, {VorbisId(44100, 0xFFFFFFFF)});
    const std::string tail = Page(7, 100, {std::string(150, 'a')});
    // The same identification page followed by the tail is accepted further down, so each refusal
    // here comes from the one thing that was changed: a missing second page, a wrong capture
    // pattern or a comment size that runs past the data.
    struct {
        const char* name;
        std::string content;
    } cases[] = {
        {"short.ogg", id},
        {"other.ogg", "OggX" + id.substr(4) + tail},
        // Comment headers that do not fit in the head.
        {"vendor.ogg", id + Page(7, 0, {"\x03vorbis" + LE32(0xFFFFFFF0) + "v"}) + tail},
        {"count.ogg", id + Page(7, 0, {"\x03vorbis" + CommentList({"TITLE=x"}, 1000)}) + tail},
        {"length.ogg", id + Page(7, 0, {"\x03vorbis" + LE32(0) + LE32(1) + LE32(60000) + "TITLE=x"}) + tail},
    };
    for (const auto& c : cases) {
        TOggFile reader;
        EXPECT_FALSE(reader.ReadFromFile(WriteFixture(c.name, c.content))) << c.name;
    }
    // A nominal rate of -1 is no rate.
    TOggFile reader;
    // This file has no comment packet, and it is still accepted.
    ASSERT_TRUE(reader.ReadFromFile(WriteFixture("vbr.ogg", id + tail)));
    EXPECT_EQ(reader.GetBitRate(), 0);
}

// The packet is 80 bytes long, as its own size field says: 8 for the signature, 20 for the version
// text and 13 fields of 4 bytes. The bit rate is written as -1, meaning unknown.
std::string SpeexHeader(std::uint32_t rate, std::uint32_t channels) {
    return "Speex   " + Padded("speex-1.2", 20) + LE32(1) + LE32(80) + LE32(rate) + LE32(1) + LE32(4) +
           LE32(channels) + LE32(0xFFFFFFFF) + LE32(320) + LE32(0) + LE32(1) + LE32(0) + LE32(0) + LE32(0);
}

TEST(Speex, SpeexStreams) {
    // The comment packet runs over two pages.
    const std::string comments = CommentList({"TITLE=" + std::string(300, 't'), "ARTIST=Band"});
    // The comment list is 339 bytes long. The first 255 fill an open page and the other 84 finish
    // the packet on the next, so ARTIST is found only if the two parts are joined.
    const std::string file = Page(9, 0, {SpeexHeader(0x10000 + 16000, 1)}) +
                             Page(9, 0, {comments.substr(0, 255)}, true) +
                             Page(9, 0, {comments.substr(255)}) + Page(9, 80000, {std::string(500, 'x')}) +
                             Page(9, 160000, {std::string(100, 'x')});
    TSpeex reader;
    ASSERT_TRUE(reader.ReadFromFile(WriteFixture("talk.spx", file)));
    EXPECT_EQ(reader.GetFileType(), "audio");
    EXPECT_EQ(reader.Version(), "speex-1.2");
    EXPECT_EQ(reader.GetSampleRate(), 16000); // the low 16 bits
    EXPECT_EQ(reader.Channels(), 1);
    EXPECT_EQ(reader.Samples(), 160000);
    EXPECT_EQ(reader.GetDuration(), 10000);
    // Bits divided by milliseconds give kbit/s, averaged over the whole file including its
    // headers, whereas TOggFile reports bit/s.
    EXPECT_EQ(reader.GetBitRate(), RoundHalfEven(file.size() * 8 / 10000.0));
    EXPECT_EQ(reader.Comment().Vendor(), "vendor");
    ASSERT_EQ(reader.Comment().Comments().size(), 2u);
    EXPECT_EQ(reader.Comment().Comments()[1], "ARTIST=Band");
}

TEST(Speex, VorbisWithoutGranulesFallsBackOnTheNominalRate) {
    const std::string file = Page(9, 0, {VorbisId(44100, 128000, 2)}) +
                             Page(9, 0, {"\x03vorbis" + CommentList({"TITLE=x"})}) +
                             Page(9, 0, {std::string(20000, 'x')});
    TSpeex reader;
    ASSERT_TRUE(reader.ReadFromFile(WriteFixture("music.spx", file)));
    EXPECT_EQ(reader.GetSampleRate(), 44100);
    EXPECT_EQ(reader.Channels(), 2);
    EXPECT_EQ(reader.Samples(), 0);
    // At 128 kbit/s a millisecond takes 16 bytes, so the formula comes to size / 16. The file is
    // 20224 bytes long: 1264 ms, which in turn gives a bit rate of 128.
    const std::int64_t duration = static_cast<std::int64_t>(file.size()) * 2000 / 128 / 2 / 125;
    EXPECT_EQ(reader.GetDuration(), duration);
    EXPECT_EQ(reader.GetBitRate(), RoundHalfEven(file.size() * 8.0 / duration));
    ASSERT_EQ(reader.Comment().Comments().size(), 1u);
}

TEST(Speex, RefusedAndDamagedFiles) {
    // In order: nothing at all, a bare capture pattern, a codec the reader does not know, and a
    // Speex header cut to half its 80 bytes.
    for (const std::string& content : {std::string(), std::string("OggS"), Page(1, 0, {"\x01opus"}),
                                       Page(1, 0, {SpeexHeader(8000, 1).substr(0, 40)})}) {
        TSpeex reader;
        EXPECT_FALSE(reader.ReadFromFile(WriteFixture("bad.spx", content)))
            << testing::PrintToString(content);
        EXPECT_EQ(reader.GetDuration(), 0);
    }
    // Comment lists that lie about their sizes keep what lies inside the packet.
    const std::string lying = LE32(3) + "ven" + LE32(0xFFFFFFFF) + LE32(0xFFFFFF00) + "TITLE=x";
    TSpeex reader;
    ASSERT_TRUE(reader.ReadFromFile(
        WriteFixture("lying.spx", Page(1, 0, {SpeexHeader(8000, 1)}) + Page(1, 0, {lying}))));
    ASSERT_EQ(reader.Comment().Comments().size(), 1u);
    EXPECT_EQ(reader.Comment().Comments()[0], "TITLE=x");
    // With no granule and no known rate there is nothing to work out a duration from, and the bit
    // rate stays 0 as well.
    EXPECT_EQ(reader.GetDuration(), 0);
    EXPECT_EQ(reader.GetBitRate(), 0);
}

// The file is 44 bytes long, so the RIFF size is 36 and the format chunk 24. Lengths are in CD
// sectors, 75 to the second: 13500 is 180 s.
std::string CdTrack(int track, std::uint32_t disc, std::uint32_t sectors) {
    return "RIFF" + LE32(36) + "CDDAfmt " + LE32(24) + LE16(1) + LE16(track) + LE32(disc) + LE32(0) +
           LE32(sectors) + LE32(0) + LE32(0);
}

TEST(CDAtrack, TrackFiles) {
    const std::string folder = platform::ConfigHome() + "/quorvel";
    std::filesystem::create_directories(folder);
    {
        // This block has to run before the database is written below, or the title would not be
        // empty.
        TCDAtrack reader;
        // No database: the length only.
        ASSERT_TRUE(reader.ReadFromFile(WriteFixture("Track03.dat", CdTrack(3, 0x0A1B2C3D, 13500))));
        EXPECT_EQ(reader.GetDuration(), 180000);
        EXPECT_EQ(reader.GetTitle(), "");
    }
    // The temporary stream is closed at the end of the statement, so the text is on disk before a
    // reader opens it. Disc 5 is found under [05] and disc 0x0A1B2C3D under [a1b2c3d]; the spaces
    // around an equals sign do not matter.
    std::ofstream(TCDAtrack::DatabasePath())
        << "[05]\r\n3=Wrong disc\r\n[a1b2c3d]\r\nArtist = Band\r\ntitle=Album\r\n3=Track Three\r\n4=Four\r\n";
    // Track01.dat holds track number 3 and gets that track's title, so the number comes from the
    // content and not from the file name. Track 9 has no entry but still gets the disc's artist
    // and album, and its single sector, 13.33 ms, becomes 13. A different RIFF type or a file one
    // byte short is accepted with empty values.
    struct {
        const char* name;
        std::string content;
        bool accepted;
        std::string title, artist, album;
        std::int64_t duration;
    } cases[] = {
        {"Track03.dat", CdTrack(3, 0x0A1B2C3D, 13500), true, "Track Three", "Band", "Album", 180000},
        {"Track01.dat", CdTrack(3, 5, 75), true, "Wrong disc", "", "", 1000},
        {"Track09.dat", CdTrack(9, 0x0A1B2C3D, 1), true, "", "Band", "Album", 13},
        {"other.dat", Padded("RIFF" + LE32(36) + "WAVEfmt ", 44), true, "", "", "", 0},
        {"short.dat", CdTrack(3, 5, 75).substr(0, 43), true, "", "", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TCDAtrack reader;
        ASSERT_EQ(reader.ReadFromFile(WriteFixture(c.name, c.content)), c.accepted);
        EXPECT_EQ(reader.GetFileType(), "audio");
        EXPECT_EQ(reader.GetTitle(), c.title);
        EXPECT_EQ(reader.GetArtist(), c.artist);
        EXPECT_EQ(reader.GetAlbum(), c.album);
        EXPECT_EQ(reader.GetDuration(), c.duration);
    }
    // The reader catches its own errors: a file it cannot open is refused.
    TCDAtrack reader;
    EXPECT_FALSE(reader.ReadFromFile(testsupport::TestHome() + "/gone.dat"));
}

} // namespace
