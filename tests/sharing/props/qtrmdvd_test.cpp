/*
 * Builds small QuickTime, RealMedia and DVD information files in memory and checks what TQTFile,
 * TRMFile and TDVDvFile report after reading them. The QuickTime and RealMedia helpers nest
 * finished byte strings from the inside out, because each big-endian atom or chunk size is
 * computed from its content. The tables write each row's content through WriteFixture, read it
 * with a fresh reader and compare the getters, even after a refusal, when the defaults must still
 * show.
 */
#include "sharing/props/dvdvfile.h"
#include "sharing/props/qtfile.h"
#include "sharing/props/rmfile.h"
#include "tests/sharing/props/propsbytes.h"

#include <gtest/gtest.h>
#include <zlib.h>

using namespace propstest;

namespace {

std::string Atom(const std::string& type, const std::string& data) {
    // The size counts the 8 header bytes as well as the data, so an empty "free" atom says 8.
    return BE32(static_cast<std::uint32_t>(data.size() + 8)) + type + data;
}
std::string MediaHeader(std::uint32_t scale, std::uint32_t duration) {
    // Scale is ticks per second, so the length in milliseconds is duration x 1000 / scale: 54000
    // at 600 gives 90000, and 4410000 at 44100 gives 100000.
    return Atom("mdhd", BE32(0) + BE32(0) + BE32(0) + BE32(scale) + BE32(duration) + BE16(0) + BE16(0));
}
// A sample table with one description.
std::string SampleDescription(const std::string& description) {
    // The description's size field counts itself, hence the 4. The format code is already part of
    // the string, so a video description of 82 bytes says 86.
    return Atom("stsd",
                BE32(0) + BE32(1) + BE32(static_cast<std::uint32_t>(description.size() + 4)) + description);
}
std::string VideoDescription(int width, int height) {
    // Width and height lie 28 and 30 bytes into the string. SoundDescription has its rate and a
    // zero at the same two places, which the v0.mov row depends on.
    return "avc1" + std::string(6, '\0') + BE16(1) + std::string(16, '\0') + BE16(width) + BE16(height) +
           std::string(50, '\0');
}
// A sound description: version 1 with a "wave" atom, or version 0 without.
std::string SoundDescription(int rate, bool withWave) {
    // The rate is 16.16 fixed point: the whole part comes first and the zero after it is the
    // fraction, so rates above 65535 do not fit.
    std::string d = "mp4a" + std::string(6, '\0') + BE16(1) + BE16(withWave ? 1 : 0) + BE16(0) + "appl" +
                    BE16(2) + BE16(16) + BE16(0) + BE16(0) + BE16(rate) + BE16(0);
    // Version 1 has 16 more bytes before the first nested atom, so these zeros must precede "wave"
    // and go together with the version field above.
    if (withWave)
        d += std::string(16, '\0') + Atom("wave", Atom("frma", "mp4a"));
    return d;
}
std::string Track(const std::string& header, const std::string& description) {
    return Atom("trak", Atom("mdia", header + Atom("minf", Atom("stbl", SampleDescription(description)))));
}
std::string Title(const std::string& text) {
    // An item is its size, id, text length, language and text, so the size is the text plus 12:
    // "Clip" gives 16. The second id is split into two literals because the A of "ART" would
    // otherwise be read as another hex digit of the escape.
    return Atom("udta", BE32(static_cast<std::uint32_t>(text.size() + 12)) + "\xA9nam" +
                            BE16(static_cast<std::uint32_t>(text.size())) + BE16(0) + text + BE32(16) +
                            "\xA9"
                            "ART" +
                            BE16(4) + BE16(0) + "Band");
}

std::string Compressed(const std::string& movie) {
    // compressBound gives the worst-case length; compress2 then replaces size with the length
    // really used.
    uLongf size = compressBound(static_cast<uLong>(movie.size()));
    std::string out(size, '\0');
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                        reinterpret_cast<const Bytef*>(movie.data()), static_cast<uLong>(movie.size()), 9),
              Z_OK);
    // Without this cut the unused zeros would stay behind the packed stream and enlarge the atom
    // built around it.
    out.resize(size);
    return out;
}
std::string CompressedMovie(const std::string& movie, const std::string& data) {
    // Only the length of movie is used, as the announced unpacked size. The packed bytes come
    // separately, so a row can announce a size that its data does not have.
    return Atom("moov",
                Atom("cmov", Atom("dcom", "zlib") +
                                 Atom("cmvd", BE32(static_cast<std::uint32_t>(movie.size())) + data)));
}

TEST(QTFile, Movies) {
    // The sound track lasts 100000 ms and the picture track 90000; the rows that use both expect
    // 100000.
    const std::string movie = Track(MediaHeader(600, 54000), VideoDescription(320, 240)) +
                              Track(MediaHeader(44100, 4410000), SoundDescription(44100, true));
    const std::string mdat = Atom("mdat", std::string(300, '\0'));
    // In v0.mov the width of 22050 is the sample rate read from the width's place, and its time
    // scale of 0 must give duration 0 instead of a division. The huge.mov row announces 33,554,432
    // unpacked bytes. A leading "free" atom is passed over, but mdat.mov, with its media data
    // ahead of the movie, is refused.
    struct {
        const char* name;
        std::string content;
        bool accepted;
        std::string type;
        std::int32_t width, height, sampleRate;
        std::int64_t duration;
        std::string title;
    } cases[] = {
        {"movie.mov", Atom("moov", movie) + mdat + Title("Clip"), true, "video", 320, 240, 44100, 100000,
         "Clip"},
        {"free.mov", Atom("free", "") + Atom("moov", movie) + mdat, true, "video", 320, 240, 44100, 100000,
         ""},
        {"sound.mov", Atom("moov", Track(MediaHeader(8000, 8000), SoundDescription(22050, true))) + mdat,
         true, "audio", 0, 0, 22050, 1000, ""},
        // A sound description without its "wave" atom reads as a picture.
        {"v0.mov", Atom("moov", Track(MediaHeader(0, 8000), SoundDescription(22050, false))) + mdat, true,
         "video", 22050, 0, 0, 0, ""},
        {"zlib.mov", CompressedMovie(movie, Compressed(movie)) + mdat + Title("Packed"), true, "video", 320,
         240, 44100, 100000, "Packed"},
        {"badzlib.mov", CompressedMovie(movie, std::string(200, 'x')) + mdat, false, "audio", 0, 0, 0, 0, ""},
        {"huge.mov", CompressedMovie(std::string(0x2000000, '\0'), Compressed("x")) + mdat, false, "audio", 0,
         0, 0, 0, ""},
        {"mdat.mov", mdat + Atom("moov", movie), false, "audio", 0, 0, 0, 0, ""},
        {"short.mov", Atom("moov", std::string(100, '\0')), false, "audio", 0, 0, 0, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TQTFile reader;
        ASSERT_EQ(reader.ReadFromFile(WriteFixture(c.name, c.content)), c.accepted);
        EXPECT_EQ(reader.GetFileType(), c.type);
        EXPECT_EQ(reader.GetWidth(), c.width);
        EXPECT_EQ(reader.GetHeight(), c.height);
        EXPECT_EQ(reader.GetSampleRate(), c.sampleRate);
        EXPECT_EQ(reader.GetDuration(), c.duration);
        EXPECT_EQ(reader.GetTitle(), c.title);
    }
}

TEST(QTFile, UserDataItemsThatLieAboutTheirSize) {
    // Sizes below the item header, and beyond the file, end the walk inside the buffer.
    for (std::uint32_t size : {0u, 11u, 0xFFFFFFF0u}) {
        // The item really takes 15 bytes, and the "udta" atom claims 32 where 23 remain. The movie
        // atom holds only zeros, so a title can come from nowhere else.
        const std::string file = Atom("moov", std::string(120, '\0')) + BE32(0x20) + "udta" + BE32(size) +
                                 "\xA9nam" + BE16(3) + BE16(0) + "abc";
        TQTFile reader;
        ASSERT_TRUE(reader.ReadFromFile(WriteFixture("udta.mov", file))) << size;
        // A size of 12 or less leaves no room for text and gives no title. With 0xFFFFFFF0 the
        // text is still read up to its own length; adding that size to a 32-bit offset would wrap
        // around.
        EXPECT_EQ(reader.GetTitle(), size > 12 ? "abc" : "") << size;
    }
}

std::string RMChunk(const std::string& id, const std::string& body) {
    return id + BE32(static_cast<std::uint32_t>(body.size() + 8)) + body;
}
std::string Properties(std::uint32_t duration) {
    // The duration is already in milliseconds and starts 22 bytes into the body, after a 16-bit
    // version and five 32-bit fields.
    return RMChunk("PROP", BE16(0) + BE32(0) + BE32(0) + BE32(0) + BE32(0) + BE32(0) + BE32(duration) +
                               BE32(0) + BE32(0) + BE32(0) + BE16(2) + BE16(0));
}
std::string MediaProperties(std::uint32_t average, const std::string& mime) {
    // The stream name and the MIME type each follow a single length byte, so mime must stay below
    // 256 characters.
    return RMChunk("MDPR", BE16(0) + BE16(0) + BE32(0) + BE32(average) + BE32(0) + BE32(0) + BE32(0) +
                               BE32(0) + BE32(0) + Bytes({6}) + "Stream" + Bytes({int(mime.size())}) + mime +
                               BE32(0));
}
std::string Content(const std::string& title, const std::string& author) {
    // Each text follows a 16-bit length. An empty title still writes its zero length, or the
    // author would be read in its place.
    return RMChunk("CONT", BE16(0) + BE16(static_cast<std::uint32_t>(title.size())) + title +
                               BE16(static_cast<std::uint32_t>(author.size())) + author + BE16(1) + "c" +
                               BE16(0));
}
std::string RealMedia(const std::string& chunks) {
    return Padded(RMChunk(".RMF", BE16(0) + BE32(0) + BE32(4)) + chunks, 400);
}

TEST(RMFile, Headers) {
    // In clip.rm the second stream makes the type "video", yet the bit rate stays that of the
    // first, 44100 and not 300000. In cut.rm the title claims 60000 bytes where 7 are left.
    struct {
        const char* name;
        std::string content;
        bool accepted;
        std::string type;
        std::int32_t bitRate;
        std::int64_t duration;
        std::string title, author;
    } cases[] = {
        {"clip.rm",
         RealMedia(Properties(215000) + MediaProperties(44100, "audio/x-pn-realaudio") +
                   MediaProperties(300000, "video/x-pn-realvideo") + Content("Song", "Band")),
         true, "video", 44100, 215000, "Song", "Band"},
        {"song.ra", RealMedia(Properties(1000) + MediaProperties(20000, "audio/x-pn-realaudio")), true,
         "audio", 20000, 1000, "", ""},
        // A chunk id whose size's upper half is not zero is a chance match: the next one counts.
        {"chance.rm", RealMedia("PROP" + BE32(0x00010000) + Properties(5000) + Content("", "Only")), true,
         "audio", 0, 5000, "", "Only"},
        // A content chunk cut by the end of the head keeps what is there.
        {"cut.rm",
         RMChunk(".RMF", BE16(0) + BE32(0) + BE32(4)) + std::string(120, '\0') + "CONT" + BE32(40) + BE16(0) +
             BE16(60000) + "Partial",
         true, "audio", 0, 0, "Partial", ""},
        {"short.rm", RMChunk(".RMF", std::string(20, '\0')), false, "audio", 0, 0, "", ""},
        {"other.rm", Padded(".RMX", 400), false, "audio", 0, 0, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TRMFile reader;
        ASSERT_EQ(reader.ReadFromFile(WriteFixture(c.name, c.content)), c.accepted);
        EXPECT_EQ(reader.GetFileType(), c.type);
        EXPECT_EQ(reader.GetBitRate(), c.bitRate);
        EXPECT_EQ(reader.GetDuration(), c.duration);
        EXPECT_EQ(reader.GetTitle(), c.title);
        EXPECT_EQ(reader.GetAuthor(), c.author);
    }
}

// A title set's information file: video attributes, audio stream count, first audio record.
std::string TitleSet(int standard, int size, int audioStreams, int rateBits) {
    // Byte 512 holds the standard from bit 4 up and byte 513 the picture size from bit 3 up. The
    // stream count follows in two bytes, and the rate bits are in the second byte of the audio
    // record.
    return Padded("DVDVIDEO-VTS", 512) + Bytes({standard << 4, size << 3}) + BE16(audioStreams) +
           Bytes({0, rateBits << 4, 0, 0, 0, 0, 0, 0}) + std::string(100, '\0');
}

TEST(DVDvFile, InformationFiles) {
    // Standard 1 gives 576 lines and 0 gives 480; size 3 halves them, so pal.ifo is 352 x 288. The
    // rate is 48000 only with at least one audio stream and rate bits of 0: half.ifo has no stream
    // and ntsc704.ifo has other bits. An unknown standard clears the size but not the sound.
    struct {
        const char* name;
        std::string content;
        bool accepted;
        std::int32_t width, height, sampleRate;
    } cases[] = {
        {"pal.ifo", TitleSet(1, 3, 1, 0), true, 352, 288, 48000},
        {"ntsc.ifo", TitleSet(0, 0, 2, 0), true, 720, 480, 48000},
        {"ntsc704.ifo", TitleSet(0, 1, 1, 1), true, 704, 480, 0},
        {"half.ifo", TitleSet(1, 2, 0, 0), true, 352, 576, 0},
        {"odd.ifo", TitleSet(2, 0, 1, 0), true, 0, 0, 48000},
        {"manager.ifo", Padded("DVDVIDEO-VMG", 600), true, 0, 0, 0},
        {"cut.ifo", Padded("DVDVIDEO-VTS", 513), true, 0, 0, 0},
        {"other.ifo", Padded("DVDVIDEO-XYZ", 600), false, 0, 0, 0},
        {"notdvd.ifo", Padded("DVDAUDIO-VTS", 600), false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TDVDvFile reader;
        ASSERT_EQ(reader.ReadFromFile(WriteFixture(c.name, c.content)), c.accepted);
        // The type is "video" for refused files too, unlike the "audio" default of the other two
        // readers.
        EXPECT_EQ(reader.GetFileType(), "video");
        EXPECT_EQ(reader.GetWidth(), c.width);
        EXPECT_EQ(reader.GetHeight(), c.height);
        EXPECT_EQ(reader.GetSampleRate(), c.sampleRate);
    }
}

} // namespace
