/*
 * Checks the conversion between TBitmap pixels and Windows bitmap bytes in both directions. The
 * bytes come from three sources: Bmp assembles files by hand, including layouts and damage an
 * ordinary writer would not produce, QtBmp lets Qt write them, and SaveToBmp writes the bitmap's
 * own. Results are compared pixel by pixel or as whole bitmaps, with FromQImage turning Qt's
 * pictures into the same type. Damaged or oversized input has to end in EInvalidGraphic. The last
 * test covers drawing and size limits of the bitmap itself.
 */
#include "sharing/props/bmpcodec.h"

#include "picturetestutil.h"

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

#include <cstring>

using picturetest::Quadrants;

namespace {

// Least significant byte first: Le32(78) gives 4E 00 00 00. The braces list single characters, so
// zero bytes stay in the string.
std::string Le32(std::uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
}

// A bitmap file with the given header fields and pixel bytes (no palette).
std::string Bmp(std::int32_t width, std::int32_t height, int bpp, std::uint32_t compression,
                const std::string& pixels, std::uint32_t headerSize = 40) {
    // Planes and bit depth are two-byte fields. The braces in {1, 0} make the bytes 01 00;
    // parentheses would make one zero byte and shift every later field. A negative height keeps
    // its bit pattern through the cast.
    std::string info = Le32(headerSize) + Le32(static_cast<std::uint32_t>(width)) +
                       Le32(static_cast<std::uint32_t>(height)) + std::string{1, 0} +
                       std::string{static_cast<char>(bpp), 0} + Le32(compression) + Le32(0) + Le32(0) +
                       Le32(0) + Le32(0) + Le32(0);
    // The fields above fill exactly 40 bytes, so a smaller header size cuts them off and a larger
    // one adds zeros.
    info.resize(headerSize, '\0');
    // 14 bytes of file header come first. A test that puts masks or a palette before the pixels
    // has to patch this offset, at byte 10, itself.
    const std::uint32_t offset = 14 + headerSize;
    return "BM" + Le32(offset + static_cast<std::uint32_t>(pixels.size())) + Le32(0) + Le32(offset) + info +
           pixels;
}

TBitmap FromQImage(const QImage& image) {
    // One common format first, so that palette and one-bit images arrive as plain colours.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    TBitmap b(rgb.width(), rgb.height());
    for (int y = 0; y < rgb.height(); ++y)
        for (int x = 0; x < rgb.width(); ++x) {
            const QRgb p = rgb.pixel(x, y);
            // Qt keeps red in the high byte, TBitmap in the low one: qRgb(0x10, 0x20, 0x30)
            // becomes 0x302010.
            b.SetPixel(x, y, static_cast<std::uint32_t>(qRed(p)) | qGreen(p) << 8 | qBlue(p) << 16);
        }
    return b;
}

std::string QtBmp(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "BMP");
    return bytes.toStdString();
}

} // namespace

// The layout other programs and stored profile pictures rely on: headers, bottom-up rows, padding.
TEST(BmpCodec, WritesTheWindowsBitmapLayout) {
    TBitmap b(3, 2);
    b.SetPixel(0, 0, 0x0000FF); // red, top-left
    b.SetPixel(2, 1, 0xFF0000); // blue, bottom-right
    const std::string s = b.SaveToBmp();
    // 14 + 40 bytes of headers, then two rows of 3 x 3 = 9 bytes, each padded to 12: 78 in all.
    ASSERT_EQ(s.size(), 54u + 2 * 12);
    EXPECT_EQ(s.substr(0, 2), "BM");
    EXPECT_EQ(s.substr(2, 4), Le32(78));
    EXPECT_EQ(s.substr(10, 4), Le32(54));
    EXPECT_EQ(s.substr(14, 4), Le32(40));
    EXPECT_EQ(s.substr(18, 8), Le32(3) + Le32(2));
    EXPECT_EQ(s.substr(26, 4), std::string("\1\0\x18\0", 4));
    EXPECT_EQ(s.substr(30, 4), Le32(0));  // BI_RGB
    EXPECT_EQ(s.substr(34, 4), Le32(24)); // image size
    // First stored row is the bottom one: blue last pixel; rows padded from 9 to 12 bytes.
    EXPECT_EQ(s.substr(54, 12), std::string("\0\0\0\0\0\0\xFF\0\0\0\0\0", 12));
    // The top row is stored last, and a pixel's bytes run blue, green, red, so red is 00 00 FF.
    EXPECT_EQ(s.substr(66, 12), std::string("\0\0\xFF\0\0\0\0\0\0\0\0\0", 12));
}

TEST(BmpCodec, EmptyBitmapHasNoBytesAndBack) {
    EXPECT_EQ(TBitmap().SaveToBmp(), "");
    // The bitmap starts with pixels, so that Empty() afterwards shows they were dropped.
    TBitmap b(2, 2);
    b.LoadFromBmp("");
    EXPECT_TRUE(b.Empty());
}

// Qt's reader and writer are an independent implementation of the format.
TEST(BmpCodec, AgreesWithAnIndependentReaderAndWriter) {
    const TBitmap quadrants = Quadrants(7, 5);
    QImage fromOurs;
    ASSERT_TRUE(fromOurs.loadFromData(QByteArray::fromStdString(quadrants.SaveToBmp()), "BMP"));
    EXPECT_EQ(FromQImage(fromOurs), quadrants);

    QImage rgb(9, 4, QImage::Format_RGB32);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 9; ++x)
            rgb.setPixel(x, y, qRgb(x * 20, y * 60, 255 - x * 10));
    // Fewer colours change the pixels, so each image is compared with itself read back by Qt, not
    // with rgb.
    QImage indexed = rgb.convertToFormat(QImage::Format_Indexed8);
    QImage mono = rgb.convertToFormat(QImage::Format_Mono);
    for (const QImage& image : {rgb, indexed, mono}) {
        TBitmap ours;
        ours.LoadFromBmp(QtBmp(image));
        EXPECT_EQ(ours, FromQImage(image)) << "depth " << image.depth();
    }
}

TEST(BmpCodec, ReadsBitFieldsTopDownAndShortPalettes) {
    // 16 bits 5-6-5, top-down: red, green / blue, white.
    std::string masks = Le32(0xF800) + Le32(0x07E0) + Le32(0x001F);
    // Each pixel is a little-endian word, F800 being stored as 00 F8. Two pixels fill four bytes,
    // so the rows need no padding.
    std::string px = std::string("\x00\xF8\xE0\x07", 4) + std::string("\x1F\x00\xFF\xFF", 4);
    std::string file = Bmp(2, -2, 16, bmp::BI_BITFIELDS, masks + px);
    file.replace(10, 4, Le32(54 + 12)); // the pixels follow the masks
    TBitmap b = DecodeBmp(file);
    ASSERT_EQ(b.Width(), 2);
    // A full five-bit channel, 31, must widen to 255; a bare shift by three would give 248.
    EXPECT_EQ(b.Pixel(0, 0), 0x0000FFu);
    EXPECT_EQ(b.Pixel(1, 0), 0x00FF00u);
    EXPECT_EQ(b.Pixel(0, 1), 0xFF0000u);
    EXPECT_EQ(b.Pixel(1, 1), 0xFFFFFFu);

    // 8 bits with a palette of one colour: index 0 is that colour, other indices are black.
    file = Bmp(2, 1, 8, bmp::BI_RGB, "");
    // Palette entries are stored blue, green, red, zero, which reads back as 0x102030.
    const std::string palette = std::string("\x10\x20\x30\x00", 4);
    file.replace(46, 4, Le32(1)); // colours used
    file.replace(10, 4, Le32(54 + 4));
    file += palette + std::string("\x00\x07\x00\x00", 4);
    b = DecodeBmp(file);
    EXPECT_EQ(b.Pixel(0, 0), 0x102030u);
    EXPECT_EQ(b.Pixel(1, 0), 0u);
}

TEST(BmpCodec, RefusesDamagedAndOversizedFilesBeforeAllocating) {
    // Four bytes are one complete row of a single 24-bit pixel, so a case with a sound size is
    // refused for the field it names.
    const std::string row = std::string(4, '\0');
    // Two cases sit on integer limits: 0x7FFFFFFF pixels of three bytes overflow 32 bits, and
    // INT32_MIN has no positive counterpart.
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"not a bitmap", "GIF89a........................"},
        {"header only", Bmp(1, 1, 24, bmp::BI_RGB, "").substr(0, 30)},
        {"rows missing", Bmp(1, 2, 24, bmp::BI_RGB, row)},
        {"huge claimed size", Bmp(100000, 100000, 24, bmp::BI_RGB, row)},
        {"wide single row", Bmp(0x7FFFFFFF, 1, 24, bmp::BI_RGB, row)},
        {"zero width", Bmp(0, 1, 24, bmp::BI_RGB, row)},
        {"lowest height", Bmp(1, INT32_MIN, 24, bmp::BI_RGB, row)},
        {"bit depth 7", Bmp(1, 1, 7, bmp::BI_RGB, row)},
        {"run-length coded", Bmp(1, 1, 8, 1, row)},
        {"bit fields on 24 bits", Bmp(1, 1, 24, bmp::BI_BITFIELDS, row + row + row + row)},
        {"header size 20", Bmp(1, 1, 24, bmp::BI_RGB, row, 20)},
    };
    for (const Case& c : cases)
        EXPECT_THROW(DecodeBmp(c.bytes), EInvalidGraphic) << c.what;
    TPictureLimits small;
    // The file itself is valid; its 16 pixels only exceed the caller's limit of 10.
    small.MaxPixels = 10;
    EXPECT_THROW(DecodeBmp(Quadrants(4, 4).SaveToBmp(), small), EInvalidGraphic);
}

TEST(Bitmap, DrawClipsToTheTarget) {
    TBitmap field(4, 3);
    TBitmap dot(2, 2);
    dot.Fill(0xFFFFFF);
    // Only the dot's lower left pixel lies inside the field, at (3, 0).
    field.Draw(3, -1, dot);
    EXPECT_EQ(field.Pixel(3, 0), 0xFFFFFFu);
    EXPECT_EQ(field.Pixel(2, 0), 0u);
    EXPECT_EQ(field.Pixel(3, 1), 0u);
    field.Draw(-5, 0, dot); // fully outside
    EXPECT_EQ(field.Pixel(0, 0), 0u);
    EXPECT_THROW(field.SetSize(-1, 2), EInvalidGraphic);
    EXPECT_THROW(field.SetSize(20000, 20000), EInvalidGraphic);
}
