/*
 * Builds small ASF files byte by byte, writes them out with WriteFixture and checks what TWMAfile
 * reads back. The helpers nest: number and text encoders feed the bodies, Object puts a GUID and a
 * length before a body, and Header joins the objects under the top-level header. Lengths are
 * worked out from the bytes, so a test that needs a wrong one writes it by hand or cuts the file.
 */
#include "sharing/props/wmafile.h"

#include "sharing/props/readerio.h"
#include "tests/sharing/props/propsbytes.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace propstest;

namespace {

// A GUID in the byte order ASF stores it: the first three groups little-endian.
std::string Guid(const char* text) {
    unsigned a, b, c, d[8];
    std::sscanf(text, "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &a, &b, &c, &d[0], &d[1], &d[2], &d[3], &d[4],
                &d[5], &d[6], &d[7]);
    // 75B22630-668E-11CF becomes 30 26 B2 75, 8E 66, CF 11; the last eight bytes follow in the
    // order they are written.
    std::string out = LE32(a) + LE16(b) + LE16(c);
    for (unsigned byte : d)
        out += static_cast<char>(byte);
    return out;
}
std::string LE64(std::uint64_t v) {
    return LE32(static_cast<std::uint32_t>(v)) + LE32(static_cast<std::uint32_t>(v >> 32));
}
// One code unit gives two bytes. With the terminator, "2003" takes 10 bytes, and the length fields
// built from the result count it.
std::string Utf16(const std::u16string& text, bool terminated = true) {
    std::string out;
    for (char16_t c : text)
        out += LE16(c);
    return terminated ? out + LE16(0) : out;
}
// The length counts the object's own 24 bytes, 16 of GUID and 8 of length, so a four-byte body
// gives 28.
std::string Object(const char* guid, const std::string& body) {
    return Guid(guid) + LE64(24 + body.size()) + body;
}
// 30 is the GUID (16), the length (8), the object count (4) and two fixed bytes.
std::string Header(const std::vector<std::string>& objects) {
    std::string body;
    for (const std::string& o : objects)
        body += o;
    return Guid("75B22630-668E-11CF-A6D9-00AA0062CE6C") + LE64(30 + body.size()) +
           LE32(static_cast<std::uint32_t>(objects.size())) + Bytes({1, 2}) + body;
}

// Durations are in units of 100 ns, the preroll in milliseconds. In flags, the lowest bit marks a
// broadcast.
std::string FileProperties(std::uint64_t fileSize, std::uint64_t playDuration, std::uint64_t preroll,
                           std::uint32_t flags, std::uint32_t maxBitRate) {
    return Object("8CABDCA1-A947-11CF-8EE4-00C00C205365",
                  std::string(16, 'i') + LE64(fileSize) + LE64(0) + LE64(10) + LE64(playDuration) +
                      LE64(playDuration) + LE64(preroll) + LE32(flags) + LE32(3200) + LE32(3200) +
                      LE32(maxBitRate));
}
std::string StreamProperties(const char* type, const std::string& typeSpecific) {
    return Object("B7DC0791-A9B7-11CF-8EE6-00C00C205365",
                  Guid(type) + std::string(16, '\0') + LE64(0) +
                      LE32(static_cast<std::uint32_t>(typeSpecific.size())) + LE32(0) + LE16(1) + LE32(0) +
                      typeSpecific);
}
constexpr const char* kAudio = "F8699E40-5B4D-11CF-A8FD-00805F5C442B";
constexpr const char* kVideo = "BC19EFC0-5B4D-11CF-A8FD-00805F5C442B";
std::string WaveFormat(std::uint32_t sampleRate) {
    return LE16(0x161) + LE16(2) + LE32(sampleRate) + LE32(16000) + LE16(4096) + LE16(16) + LE16(0);
}
// The size stands twice: up front and inside the 40-byte block that LE16(40) announces (4 + 4 + 4
// + 28 bytes).
std::string VideoFormat(std::uint32_t width, std::uint32_t height) {
    return LE32(width) + LE32(height) + Bytes({2}) + LE16(40) + LE32(40) + LE32(width) + LE32(height) +
           std::string(28, '\0');
}
// All five lengths come before the texts. An empty text has length 0, not the two bytes of a lone
// terminator.
std::string ContentDescription(const std::u16string& title, const std::u16string& author) {
    const std::string t = title.empty() ? "" : Utf16(title), a = author.empty() ? "" : Utf16(author);
    return Object("75B22633-668E-11CF-A6D9-00AA0062CE6C", LE16(static_cast<std::uint32_t>(t.size())) +
                                                              LE16(static_cast<std::uint32_t>(a.size())) +
                                                              LE16(0) + LE16(0) + LE16(0) + t + a);
}
// value holds bytes already encoded to suit type: 0 is text, 1 binary, 2 a boolean and 3 a 32-bit
// number.
struct TDescriptor {
    std::u16string name;
    int type;
    std::string value;
};
std::string ExtendedContent(const std::vector<TDescriptor>& descriptors) {
    std::string body = LE16(static_cast<std::uint32_t>(descriptors.size()));
    for (const auto& d : descriptors) {
        const std::string name = Utf16(d.name);
        body += LE16(static_cast<std::uint32_t>(name.size())) + name +
                LE16(static_cast<std::uint32_t>(d.type)) + LE16(static_cast<std::uint32_t>(d.value.size())) +
                d.value;
    }
    return Object("D2D0A440-E307-11D2-97F0-00A0C95EA850", body);
}

TEST(WMAfile, VideoWithAudioAndTexts) {
    const std::string file =
        Header({FileProperties(5000000, 1234567890, 0, 2, 320000),
                StreamProperties(kAudio, WaveFormat(44100)), StreamProperties(kVideo, VideoFormat(640, 480)),
                ContentDescription(u"Clip \u00E9t\u00E9", u""),
                ExtendedContent({{u"WM/AlbumArtist", 0, Utf16(u"Band")},
                                 {u"WM/AlbumTitle", 0, Utf16(u"Disc")},
                                 {u"WM/Year", 0, Utf16(u"2003")},
                                 {u"WM/TrackNumber", 3, LE32(4)}}),
                Object("298AE614-2622-4C17-B935-DAE07EE9289C", LE32(0))}) +
        std::string(64, '\0');
    TWMAfile reader;
    ASSERT_TRUE(reader.ReadFromFile(WriteFixture("a.wmv", file)));
    // The audio stream comes first in the header, yet one video stream makes the file a video.
    EXPECT_EQ(reader.GetFileType(), "video");
    EXPECT_EQ(reader.GetWidth(), 640);
    EXPECT_EQ(reader.GetHeight(), 480);
    EXPECT_EQ(reader.GetSampleRate(), 44100);
    // 1234567890 units of 100 ns are 123456.789 ms; the fraction is dropped.
    EXPECT_EQ(reader.GetDuration(), 123456);
    EXPECT_EQ(reader.GetBitRate(), 320000);
    EXPECT_EQ(reader.GetFileSize(), 5000000);
    EXPECT_EQ(reader.GetTitle(), "Clip \xC3\xA9t\xC3\xA9");
    EXPECT_EQ(reader.GetArtist(), "Band"); // the author is empty
    EXPECT_EQ(reader.GetAlbum(), "Disc");
    EXPECT_EQ(reader.GetYear(), 2003);
    // No Is_Protected attribute is set here: the encryption object at the end of the header marks
    // the file by being there.
    EXPECT_TRUE(reader.GetIsProtected());
    EXPECT_EQ(reader.GetAuthor(), "");
}

// 30000000 units are 3000 ms, and 1000 ms of preroll off that leaves 2000. The stream rates 64000
// + 500000 give 564000 and override the 999999 of the file properties. A numeric WM/Year leaves
// the year at 0, while Bitrate is accepted as text. In the last case two bytes stand where 200 are
// claimed.
TEST(WMAfile, AttributeTypesAndDefaults) {
    struct {
        const char* name;
        std::vector<std::string> objects;
        std::string artist;
        std::int32_t year, bitRate;
        std::int64_t duration;
        bool isProtected;
    } cases[] = {
        {"no year", {ContentDescription(u"T", u"Author")}, "Author", 0, 0, 0, false},
        // Preroll (ms) is not part of the playing time; a broadcast file has none.
        {"preroll", {FileProperties(0, 30000000, 1000, 0, 128000)}, "", 0, 128000, 2000, false},
        {"broadcast", {FileProperties(0, 30000000, 0, 1, 128000)}, "", 0, 128000, 0, false},
        // The streams' bit rates together stand for the file's.
        {"stream bit rates",
         {FileProperties(0, 0, 0, 0, 999999),
          Object("7BF875CE-468D-11D1-8D82-006097C9A2B2",
                 LE16(2) + LE16(1) + LE32(64000) + LE16(2) + LE32(500000))},
         "",
         0,
         564000,
         0,
         false},
        {"typed values",
         {ExtendedContent({{u"WM/Year", 3, LE32(1999)},
                           {u"Bitrate", 0, Utf16(u"96000")},
                           {u"Is_Protected", 2, LE32(1)},
                           {u"Author", 1, "binary"}})},
         "",
         0,
         96000,
         0,
         true},
        {"text boolean", {ExtendedContent({{u"Is_Protected", 0, Utf16(u"True")}})}, "", 0, 0, 0, true},
        // A string not terminated and a count beyond the object read what is there.
        {"lying lengths",
         {Object("D2D0A440-E307-11D2-97F0-00A0C95EA850",
                 LE16(40) + LE16(8) + Utf16(u"WM/Y", false) + LE16(0) + LE16(200) + "xx")},
         "",
         0,
         0,
         0,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TWMAfile reader;
        ASSERT_TRUE(reader.ReadFromFile(WriteFixture("b.wma", Header(c.objects))));
        // No case has a stream object, so audio is the default type.
        EXPECT_EQ(reader.GetFileType(), "audio");
        EXPECT_EQ(reader.GetArtist(), c.artist);
        EXPECT_EQ(reader.GetYear(), c.year);
        EXPECT_EQ(reader.GetBitRate(), c.bitRate);
        EXPECT_EQ(reader.GetDuration(), c.duration);
        EXPECT_EQ(reader.GetIsProtected(), c.isProtected);
    }
}

TEST(WMAfile, FilesThatAreNotWindowsMedia) {
    TWMAfile reader;
    // Opened but not readable: audio without values.
    ASSERT_TRUE(reader.ReadFromFile(WriteFixture("c.wma", "RIFF and more")));
    EXPECT_EQ(reader.GetFileType(), "audio");
    EXPECT_EQ(reader.GetDuration(), 0);
    // Not opened at all.
    EXPECT_FALSE(reader.ReadFromFile(testsupport::TestHome() + "/gone.wma"));
    // A header whose objects claim more than the file holds, or less than their own header.
    std::string header = Header({FileProperties(1, 1, 0, 0, 1), ContentDescription(u"Title", u"A")});
    // The full header is 184 bytes (30 + 104 + 50). Now the second object claims 50 bytes where 45
    // are left and is dropped whole, though the title's letters are still there; the first object
    // still counts.
    const std::string cut = header.substr(0, header.size() - 5);
    ASSERT_TRUE(reader.ReadFromFile(WriteFixture("d.wma", cut)));
    EXPECT_EQ(reader.GetTitle(), "");
    EXPECT_EQ(reader.GetBitRate(), 1);
    // A length of 3 is less than the object's own 24 bytes. The read must still end, and the bytes
    // that follow must not become a title.
    std::string tiny = Header({Guid("75B22633-668E-11CF-A6D9-00AA0062CE6C") + LE64(3)});
    ASSERT_TRUE(reader.ReadFromFile(WriteFixture("e.wma", tiny + std::string(100, 'z'))));
    EXPECT_EQ(reader.GetTitle(), "");
}

TEST(WMAfile, TextHelpers) {
    // U+1F600 arrives as the pair D83D DE00 and leaves as one four-byte sequence. The literal is
    // split because b would otherwise be read as another hex digit.
    EXPECT_EQ(Utf16LEToUtf8(Utf16(u"a\U0001F600b")), "a\xF0\x9F\x98\x80"
                                                     "b");
    // A high surrogate without its partner becomes U+FFFD, and the x after it is kept.
    EXPECT_EQ(Utf16LEToUtf8(LE16(0xD800) + LE16('x')), "\xEF\xBF\xBDx");
    EXPECT_EQ(GuidText(Guid("75B22630-668E-11CF-A6D9-00AA0062CE6C")),
              "{75B22630-668E-11CF-A6D9-00AA0062CE6C}");
}

} // namespace
