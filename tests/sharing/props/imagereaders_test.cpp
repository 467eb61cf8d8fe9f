/*
 * Builds small JPEG, GIF, BMP, PCX, PNG and TIFF files byte by byte, feeds them to the image
 * readers and compares the reported size, depth, resolution, author and title. Helpers compose
 * strings from the inside out: a payload is wrapped in a segment, chunk or directory, then in a
 * whole file, which WriteFixture puts on disk and a reader opens by path. Lengths and offsets are
 * computed from the parts, so a fixture stays consistent unless a test damages it on purpose.
 * Damaged input is expected to give false, an exception or empty metadata, depending on the format
 * and on what is broken.
 */
#include "sharing/props/imagereaders.h"

#include "sharing/props/exifdata.h"
#include "sharing/props/readerio.h"
#include "tests/sharing/props/propsbytes.h"

#include <gtest/gtest.h>

#include <vector>

using namespace propstest;

namespace {

// ---------------------------------------------------------------------------------------------
// JPEG

std::string Segment(int marker, const std::string& payload) {
    // The big-endian length counts its own two bytes but not the marker, hence size + 2: a 10-byte
    // payload is stored as 12.
    return Bytes({0xFF, marker}) + BE16(static_cast<std::uint32_t>(payload.size() + 2)) + payload;
}
std::string Jfif(int x, int y) {
    // The explicit length 5 keeps the NUL that ends the identifier; a plain literal would stop
    // before it. After the version, the 1 sets the density unit to dots per inch, and the two
    // final zeros say there is no thumbnail.
    return Segment(0xE0, std::string("JFIF\0", 5) + Bytes({1, 2, 1}) + BE16(x) + BE16(y) + Bytes({0, 0}));
}
std::string StartOfFrame(int marker, int width, int height, int components) {
    // Height comes before width in a frame header. Precision is 8 bits per sample, so the expected
    // depth is 8 times the component count, and every component adds three filler bytes.
    return Segment(marker, Bytes({8}) + BE16(height) + BE16(width) + Bytes({components}) +
                               std::string(3 * components, '\x11'));
}
// An EXIF segment of a little-endian TIFF block: X and Y resolution, and the artist and Windows
// author fields when given.
std::string Exif(std::uint32_t xres, std::uint32_t yres, const std::string& artist,
                 const std::u16string& author) {
    std::vector<std::string> entries;
    std::string data;
    // Each bool adds 0 or 1. The total must equal the number of entries pushed below, because both
    // the directory's count field and dataStart depend on it.
    int count = 2 + !artist.empty() + !author.empty();
    // TIFF header, entry count, 12 bytes per entry and the four-byte link to the next directory.
    // With artist and author, that is 8 + 2 + 48 + 4 = 62, so X resolution lies at 62 and Y
    // resolution at 70, counted from the "II" and not from the start of the segment.
    const std::uint32_t dataStart = 8 + 2 + 12 * count + 4;
    // Appends the bytes to the data area and returns the offset they got, ready to be the entry's
    // value field. The offset is taken before the append, so it points at the first byte added.
    auto outOfLine = [&](const std::string& bytes) {
        const auto at = dataStart + static_cast<std::uint32_t>(data.size());
        data += bytes;
        return LE32(at);
    };
    entries.push_back(LE16(282) + LE16(5) + LE32(1) + outOfLine(LE32(xres) + LE32(1)));
    entries.push_back(LE16(283) + LE16(5) + LE32(1) + outOfLine(LE32(yres) + LE32(1)));
    if (!artist.empty()) {
        // The count of a text entry includes the NUL. "Ann" therefore takes exactly four bytes and
        // is stored in the entry itself; a longer name goes to the data area.
        const std::string text = artist + '\0';
        entries.push_back(LE16(315) + LE16(2) + LE32(static_cast<std::uint32_t>(text.size())) +
                          (text.size() <= 4 ? Padded(text, 4) : outOfLine(text)));
    }
    if (!author.empty()) {
        std::string utf16;
        for (char16_t c : author + u'\0')
            utf16 += LE16(c);
        // The Windows author is a byte array (type 1) holding UTF-16LE, so its count is in bytes:
        // "Zoë" and its terminator give 8.
        entries.push_back(LE16(0x9C9D) + LE16(1) + LE32(static_cast<std::uint32_t>(utf16.size())) +
                          outOfLine(utf16));
    }
    std::string tiff = "II" + LE16(42) + LE32(8) + LE16(static_cast<std::uint32_t>(count));
    for (const std::string& e : entries)
        tiff += e;
    // The zero after the entries is the link to a next directory, meaning there is none. It is
    // part of dataStart, so leaving it out would shift every offset by four.
    return Segment(0xE1, std::string("Exif\0\0", 6) + tiff + LE32(0) + data);
}
// A Photoshop segment with an IPTC block; the by-line only when given.
std::string Iptc(const std::string& byline) {
    // A title record is always present, so the block is valid IPTC even without a by-line. That
    // lets a test tell an absent by-line from an absent block.
    std::string records = Bytes({0x1C, 2, 5}) + BE16(5) + "Title";
    if (!byline.empty())
        records += Bytes({0x1C, 2, 80}) + BE16(static_cast<std::uint32_t>(byline.size())) + byline;
    // Photoshop resources are padded to an even length. The padding is added before the size is
    // taken and so is counted in it.
    if (records.size() % 2)
        records += '\0';
    // 0x0404 is the resource number for IPTC data, and the two zero bytes are an empty, padded
    // resource name.
    return Segment(0xED, std::string("Photoshop 3.0\0", 14) + "8BIM" + BE16(0x0404) + Bytes({0, 0}) +
                             BE32(static_cast<std::uint32_t>(records.size())) + records);
}
std::string Jpeg(const std::string& segments) {
    // The 200 filler bytes contain no 0xFF, so they cannot pass for a marker, and they make the
    // file longer than the 128-byte margin of the search.
    return Bytes({0xFF, 0xD8}) + segments + Segment(0xDA, std::string(10, '\0')) + std::string(200, '\x42') +
           Bytes({0xFF, 0xD9});
}

// The table fixes the order of precedence. JFIF density beats EXIF resolution; for the author, an
// IPTC block beats the Windows author field, which beats the EXIF artist. An IPTC block decides
// even without a by-line: the author is then empty and does not fall back to "Ann".
TEST(JpegFile, SizeDepthResolutionAndAuthor) {
    struct {
        const char* name;
        std::string file;
        int width, height, depth;
        std::string resolution, author;
    } cases[] = {
        {"JFIF density wins over EXIF",
         Jpeg(Jfif(72, 72) + Exif(300, 300, "Ann", u"") + StartOfFrame(0xC0, 640, 480, 3)), 640, 480, 24,
         "72 x 72", "Ann"},
        {"EXIF alone", Jpeg(Exif(300, 240, "Ann", u"") + StartOfFrame(0xC1, 10, 20, 1)), 10, 20, 8,
         "300 x 240", "Ann"},
        {"Windows author before artist", Jpeg(Exif(96, 96, "Ann", u"Zo\u00EB") + StartOfFrame(0xC0, 1, 1, 3)),
         1, 1, 24, "96 x 96", "Zo\xC3\xAB"},
        {"IPTC by-line", Jpeg(Exif(72, 72, "Ann", u"") + Iptc("Bob") + StartOfFrame(0xC3, 5, 6, 4)), 5, 6, 32,
         "72 x 72", "Bob"},
        {"IPTC without by-line empties the author",
         Jpeg(Exif(72, 72, "Ann", u"") + Iptc("") + StartOfFrame(0xC0, 5, 6, 3)), 5, 6, 24, "72 x 72", ""},
        {"no density anywhere", Jpeg(StartOfFrame(0xC0, 300, 200, 3)), 300, 200, 24, "", ""},
        // Markers that are not a frame start are jumped over; a Huffman table (C4) is one.
        {"skips other segments",
         Jpeg(Segment(0xC4, std::string(30, '\0')) + Segment(0xFE, "comment") + StartOfFrame(0xC1, 7, 8, 3)),
         7, 8, 24, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new reader for each case, so a value left empty by one file cannot come from the file
        // before it.
        TJpegFile reader;
        ASSERT_TRUE(reader.ReadFromFile(WriteFixture("p.jpg", c.file)));
        EXPECT_EQ(reader.GetFileType(), "image");
        EXPECT_EQ(reader.GetFileSize(), static_cast<int>(c.file.size()));
        EXPECT_EQ(reader.GetWidth(), c.width);
        EXPECT_EQ(reader.GetHeight(), c.height);
        EXPECT_EQ(reader.GetBitDepth(), c.depth);
        EXPECT_EQ(reader.GetResolution(), c.resolution);
        EXPECT_EQ(reader.GetAuthor(), c.author);
    }
}

TEST(JpegFile, OnlyTheHeadOfTheFileIsSearched) {
    // Filler bytes are skipped one at a time; the frame start must lie within the first
    // 262,016 bytes (the head of 262,144 less 128).
    auto file = [](std::size_t sofAt) {
        std::string f = Bytes({0xFF, 0xD8, 0xFF, 0x01});
        // Needs sofAt of at least 4, or the opening bytes would be cut off, and at most 300,000,
        // or the unsigned subtraction below would wrap.
        f.resize(sofAt, '\0');
        // The tail shrinks as sofAt grows, so both files have 300,019 bytes and differ only in
        // where the frame start lies.
        return f + StartOfFrame(0xC0, 64, 32, 3) + std::string(300000 - sofAt, '\0');
    };
    TJpegFile reader;
    EXPECT_TRUE(reader.ReadFromFile(WriteFixture("in.jpg", file(262016))));
    EXPECT_EQ(reader.GetWidth(), 64);
    EXPECT_FALSE(reader.ReadFromFile(WriteFixture("out.jpg", file(262017))));

    const std::string bad[] = {
        "", Jpeg(StartOfFrame(0xC0, 1, 1, 3)).substr(0, 100), // shorter than the margin
        std::string(1000, '\0'),                              // no start of image
        Jpeg(Segment(0xFE, "no frame")),                      // no frame start
    };
    for (const std::string& b : bad)
        EXPECT_FALSE(reader.ReadFromFile(WriteFixture("bad.jpg", b)));
    // A file that cannot be opened raises an exception, while one that opens but is no usable JPEG
    // gives false.
    EXPECT_THROW(reader.ReadFromFile(testsupport::TestHome() + "/missing.jpg"), EFOpenError);
}

TEST(JpegMetadata, DamagedSegmentsEndTheWalk) {
    // An EXIF directory that claims more entries and data than the segment holds.
    const std::string tiff =
        "II" + LE16(42) + LE32(8) + LE16(500) + LE16(282) + LE16(5) + LE32(1) + LE32(0xFFFFFFF0);
    TJpegMetadata meta =
        ReadJpegMetadata(Bytes({0xFF, 0xD8}) + Segment(0xE1, std::string("Exif\0\0", 6) + tiff));
    // The block counts as present once its header is recognised. The one resolution entry points
    // near the top of the 32-bit range, so its value stays at 0.
    EXPECT_TRUE(meta.HasExif);
    EXPECT_EQ(meta.XResolution, 0);
    // A segment length beyond the data.
    meta = ReadJpegMetadata(Bytes({0xFF, 0xD8, 0xFF, 0xE1, 0xFF, 0xFF}) + "Exif");
    EXPECT_FALSE(meta.HasExif);
    // A Photoshop resource whose size runs past the segment.
    meta = ReadJpegMetadata(Bytes({0xFF, 0xD8}) +
                            Segment(0xED, std::string("Photoshop 3.0\0", 14) + "8BIM" + BE16(0x0404) +
                                              Bytes({0, 0}) + BE32(1000) + "x"));
    // The resource claims 1,000 bytes but one follows, so it is dropped as a whole and not read in
    // part.
    EXPECT_FALSE(meta.HasIptc);
}

// ---------------------------------------------------------------------------------------------
// GIF, BMP, PCX, PNG

std::string Bmp(std::int32_t width, std::int32_t height, int bits, std::int32_t ppm) {
    // The fields add up to exactly 54 bytes, with no pixel data after them. A negative height goes
    // through the unsigned cast as two's complement, so -9 is stored as 0xFFFFFFF7.
    return "BM" + LE32(58) + LE32(0) + LE32(54) + LE32(40) + LE32(static_cast<std::uint32_t>(width)) +
           LE32(static_cast<std::uint32_t>(height)) + LE16(1) + LE16(bits) + LE32(0) + LE32(4) +
           LE32(static_cast<std::uint32_t>(ppm)) + LE32(static_cast<std::uint32_t>(ppm)) + LE32(0) + LE32(0);
}

std::string Pcx(int xmin, int ymin, int xmax, int ymax, int bits, int planes, int dpi) {
    // The plane count is the last meaningful byte, at offset 65. A file cut to 65 bytes just loses
    // it, which is why that length is the one refused below.
    std::string h = Bytes({0x0A, 5, 1, bits}) + LE16(xmin) + LE16(ymin) + LE16(xmax) + LE16(ymax) +
                    LE16(dpi) + LE16(dpi) + std::string(48, '\0') + Bytes({0, planes});
    return h + std::string(128 - h.size(), '\0');
}

std::string PngChunk(const std::string& type, const std::string& data) {
    // The length covers the data only, not the type or checksum. The checksum is always zero, so
    // the accepted cases also show that the reader does not verify it.
    return BE32(static_cast<std::uint32_t>(data.size())) + type + data + BE32(0);
}
std::string Png(std::uint32_t width, std::uint32_t height, int depth, int colour, bool end = true) {
    std::string f = "\x89PNG\r\n\x1a\n" +
                    PngChunk("IHDR", BE32(width) + BE32(height) + Bytes({depth, colour, 0, 0, 0})) +
                    PngChunk("tEXt", "Comment\0x") + PngChunk("IDAT", std::string(20, '\0'));
    // Without the IEND chunk the file is otherwise well formed, which isolates the check for the
    // end.
    return end ? f + PngChunk("IEND", "") : f;
}

// The expected values count only when accepted is true; refused cases carry zeros that are never
// compared.
struct ImageCase {
    const char* name;
    std::string file;
    bool accepted;
    int width, height, depth;
    std::string resolution;
};

// Runs one table against any reader with the common getters. The ASSERT returns from this function
// at the first wrong verdict, so later cases of that table are then not run.
template <class Reader> void CheckImages(const char* extension, const std::vector<ImageCase>& cases) {
    for (const ImageCase& c : cases) {
        SCOPED_TRACE(c.name);
        Reader reader;
        const std::string path = WriteFixture(std::string("i") + extension, c.file);
        ASSERT_EQ(reader.ReadFromFile(path), c.accepted);
        if (!c.accepted)
            continue;
        EXPECT_EQ(reader.GetFileType(), "image");
        EXPECT_EQ(reader.GetFileSize(), static_cast<int>(c.file.size()));
        EXPECT_EQ(reader.GetWidth(), c.width);
        EXPECT_EQ(reader.GetHeight(), c.height);
        EXPECT_EQ(reader.GetBitDepth(), c.depth);
        EXPECT_EQ(reader.GetResolution(), c.resolution);
    }
}

// Depth is the low three bits of the packed byte plus one: F7 gives 7 + 1 = 8 and 80 gives 0 + 1 =
// 1. The full fixture has 16 bytes, so the 15-byte case is one short of the smallest accepted
// file.
TEST(GifFile, LogicalScreen) {
    const std::string gif = "GIF89a" + LE16(320) + LE16(200) + Bytes({0xF7, 0, 0}) + "xxx";
    CheckImages<TGifFile>(
        ".gif",
        {
            {"packed F7", gif, true, 320, 200, 8, ""},
            {"packed 80", "GIF87a" + LE16(1) + LE16(2) + Bytes({0x80, 0, 0, 0, 0, 0}), true, 1, 2, 1, ""},
            {"fifteen bytes", gif.substr(0, 15), false, 0, 0, 0, ""},
            {"not a GIF", "GIX89a" + gif.substr(6), false, 0, 0, 0, ""},
        });
}

// Resolution is reported in the stored pixels per metre, without conversion to inches, and is
// empty when zero. A top-down bitmap keeps its negative height, so callers of GetHeight must
// expect one.
TEST(BMPFile, InfoHeader) {
    CheckImages<TBMPFile>(".bmp",
                          {
                              {"1 x 1 in 54 bytes", Bmp(1, 1, 24, 2835), true, 1, 1, 24, "2835 x 2835"},
                              {"53 bytes", Bmp(1, 1, 24, 2835).substr(0, 53), false, 0, 0, 0, ""},
                              {"top-down", Bmp(16, -9, 32, 0), true, 16, -9, 32, ""},
                              {"not a bitmap", "MB" + Bmp(1, 1, 8, 1).substr(2), false, 0, 0, 0, ""},
                          });
}

// The window's corners are inclusive, so width is xmax - xmin + 1: 639 - 0 + 1 = 640 and 19 - 10 +
// 1 = 10. Depth is bits times planes, 8 * 3 = 24.
TEST(PCXFile, HeaderWindow) {
    CheckImages<TPCXFile>(
        ".pcx", {
                    {"24-bit", Pcx(0, 0, 639, 479, 8, 3, 300), true, 640, 480, 24, "300 x 300"},
                    {"offset window", Pcx(10, 20, 19, 29, 1, 1, 0), true, 10, 10, 1, ""},
                    {"65 bytes", Pcx(0, 0, 1, 1, 8, 1, 72).substr(0, 65), false, 0, 0, 0, ""},
                    {"wrong maker byte", "\x0B" + Pcx(0, 0, 1, 1, 8, 1, 72).substr(1), false, 0, 0, 0, ""},
                });
}

// Depth is bits per sample times channels, so 16-bit RGB gives 48 and 8-bit grey with alpha 16. A
// 4-bit palette image is reported as 8.
TEST(PNGFile, HeaderChunkAndEnd) {
    std::string wrongFirst = Png(4, 4, 8, 2);
    // Offset 12 is the type of the first chunk, after the 8-byte signature and the 4-byte length.
    wrongFirst.replace(12, 4, "IHDX");
    // Adding this length to the chunk's position in 32 bits would wrap around and land inside the
    // file again.
    std::string huge = Png(4, 4, 8, 2, false) + BE32(0xFFFFFFF0) + "tEXt";
    CheckImages<TPNGFile>(
        ".png", {
                    {"grey 8", Png(10, 20, 8, 0), true, 10, 20, 8, ""},
                    {"rgb 16", Png(10, 20, 16, 2), true, 10, 20, 48, ""},
                    {"palette 4", Png(10, 20, 4, 3), true, 10, 20, 8, ""},
                    {"grey alpha 8", Png(10, 20, 8, 4), true, 10, 20, 16, ""},
                    {"rgba 8", Png(3000, 2000, 8, 6), true, 3000, 2000, 32, ""},
                    {"no end chunk", Png(10, 20, 8, 6, false), false, 0, 0, 0, ""},
                    {"chunk past the end", huge, false, 0, 0, 0, ""},
                    {"first chunk not IHDR", wrongFirst, false, 0, 0, 0, ""},
                    {"bad signature", "\x89PNG\r\n\x1a\r" + Png(1, 1, 8, 0).substr(8), false, 0, 0, 0, ""},
                });
}

// ---------------------------------------------------------------------------------------------
// TIFF

struct TiffEntry {
    std::uint16_t tag, type;
    std::uint32_t count;
    // Its size decides where Build puts it. It need not agree with type and count, which lets a
    // test describe a broken entry.
    std::string data; // the values in the file's byte order
};

class TiffBuilder {
  public:
    explicit TiffBuilder(bool big) : big_(big) {}
    std::string U16(std::uint32_t v) const { return big_ ? BE16(v) : LE16(v); }
    std::string U32(std::uint32_t v) const { return big_ ? BE32(v) : LE32(v); }
    TiffEntry Short(std::uint16_t tag, std::uint32_t v) const { return {tag, 3, 1, U16(v)}; }
    TiffEntry Long(std::uint16_t tag, std::uint32_t v) const { return {tag, 4, 1, U32(v)}; }
    TiffEntry Rational(std::uint16_t tag, std::uint32_t num, std::uint32_t den) const {
        return {tag, 5, 1, U32(num) + U32(den)};
    }
    TiffEntry Ascii(std::uint16_t tag, const std::string& text) const {
        // The count includes the terminating NUL, as TIFF requires for text.
        return {tag, 2, static_cast<std::uint32_t>(text.size() + 1), text + '\0'};
    }
    std::string Build(std::vector<TiffEntry> entries) const {
        std::string head = (big_ ? "MM" : "II") + U16(42) + U32(8);
        // Out-of-line values start right after the directory. Eight entries give 8 + 2 + 96 + 4 =
        // 110; in the big-endian case below, the three bit depths lie at 110, the resolutions at
        // 116 and 124, and the artist at 132.
        const auto dataStart = static_cast<std::uint32_t>(8 + 2 + 12 * entries.size() + 4);
        std::string dir = U16(static_cast<std::uint32_t>(entries.size()));
        std::string data;
        for (const TiffEntry& e : entries) {
            dir += U16(e.tag) + U16(e.type) + U32(e.count);
            // Four bytes or fewer are the value field itself. An entry with four bytes of data but
            // a larger declared count thus plants a raw offset of the test's choice.
            if (e.data.size() <= 4) {
                dir += Padded(e.data, 4);
            } else {
                dir += U32(dataStart + static_cast<std::uint32_t>(data.size()));
                data += e.data;
            }
        }
        return head + dir + U32(0) + data;
    }

  private:
    bool big_;
};

TEST(TiffFile, FirstDirectory) {
    const TiffBuilder be(true), le(false);
    struct {
        const char* name;
        std::string file;
        int width, height, depth;
        std::string resolution, author, title;
    } cases[] = {
        {"big-endian, centimetres",
         be.Build({be.Short(256, 640),
                   be.Long(257, 480),
                   {258, 3, 3, be.U16(8) + be.U16(8) + be.U16(8)},
                   be.Short(277, 3),
                   be.Rational(282, 118, 1),
                   be.Rational(283, 118, 1),
                   be.Short(296, 3),
                   be.Ascii(315, "Ann Artist")}),
         640, 480, 24, "300 x 300", "Ann Artist", ""},
        {"little-endian grey, inches",
         le.Build({le.Long(256, 100), le.Short(257, 50), le.Ascii(270, "Description"), le.Ascii(271, "Cam"),
                   le.Ascii(272, "X1"), le.Rational(282, 145, 2), le.Rational(283, 72, 1)}),
         100, 50, 1, "72 x 72", "Cam - X1", "Description"},
        {"single bits value, software",
         le.Build({le.Short(256, 1), le.Short(257, 1), le.Short(258, 16), le.Ascii(272, "X1"),
                   le.Short(277, 1), le.Ascii(305, "Soft"), le.Ascii(33432, "(c) Me")}),
         1, 1, 16, "", "X1", "(c) Me"},
        {"host computer, page name",
         be.Build({be.Short(256, 2), be.Short(257, 2), be.Ascii(285, "Page"), be.Ascii(316, "host")}), 2, 2,
         1, "", "host", "Page"},
        // A zero denominator is no resolution.
        {"zero denominator", le.Build({le.Short(256, 2), le.Short(257, 2), le.Rational(282, 300, 0)}), 2, 2,
         1, "", "", ""},
        // Values whose offsets point past the end of the file are absent.
        {"offsets past the end",
         le.Build({le.Short(256, 2),
                   le.Short(257, 2),
                   {258, 3, 4, le.U32(0xFFFFFF00)},
                   {282, 5, 1, le.U32(9999)},
                   {315, 2, 0x7FFFFFFF, le.U32(12)}}),
         2, 2, 1, "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TTiffFile reader;
        ASSERT_TRUE(reader.ReadFromFile(WriteFixture("t.tif", c.file)));
        EXPECT_EQ(reader.GetFileType(), "image");
        EXPECT_EQ(reader.GetWidth(), c.width);
        EXPECT_EQ(reader.GetHeight(), c.height);
        EXPECT_EQ(reader.GetBitDepth(), c.depth);
        EXPECT_EQ(reader.GetResolution(), c.resolution);
        EXPECT_EQ(reader.GetAuthor(), c.author);
        EXPECT_EQ(reader.GetTitle(), c.title);
    }
}

// Two kinds of failure are kept apart: content that is readable but unusable, such as a wrong
// magic number, zero width or missing height, returns false, while running out of bytes in the
// header or directory throws EReadError.
TEST(TiffFile, RefusedAndTruncatedFiles) {
    const TiffBuilder le(false);
    // The file has 38 bytes: header 8, count 2, two entries of 12 and the link of 4. Cutting it at
    // 7 ends the header early, and cutting it at 20 ends inside the first entry.
    const std::string good = le.Build({le.Short(256, 2), le.Short(257, 2)});
    TTiffFile reader;
    EXPECT_FALSE(reader.ReadFromFile(WriteFixture("m.tif", "II" + LE16(43) + good.substr(4))));
    EXPECT_FALSE(reader.ReadFromFile(WriteFixture("w.tif", le.Build({le.Short(256, 0), le.Short(257, 2)}))));
    EXPECT_FALSE(reader.ReadFromFile(WriteFixture("h.tif", le.Build({le.Short(256, 2)}))));
    // The file ends inside its header or its directory.
    EXPECT_THROW(reader.ReadFromFile(WriteFixture("s.tif", good.substr(0, 7))), EReadError);
    EXPECT_THROW(reader.ReadFromFile(WriteFixture("d.tif", good.substr(0, 20))), EReadError);
    // A directory offset past the end is an error, unlike a value offset past the end, which only
    // makes that value absent.
    EXPECT_THROW(reader.ReadFromFile(WriteFixture("o.tif", "II" + LE16(42) + LE32(0x7FFFFFFF))), EReadError);
}

} // namespace
