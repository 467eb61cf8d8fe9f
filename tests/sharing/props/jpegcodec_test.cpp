/*
 * Checks the JPEG codec by encoding and decoding small synthetic pictures and comparing pixels
 * within a tolerance, since JPEG is lossy. Most pictures come from Quadrants, whose four flat
 * colours show at once if channels are swapped or the image is flipped. Forms the encoder does not
 * write are made by calling libjpeg directly, and Qt serves as an independent decoder for one
 * round trip. The remaining tests cover scaled decoding, the scan limit, cut files and data that
 * must be refused with EInvalidGraphic.
 */
#include "sharing/props/jpegcodec.h"

#include "picturetestutil.h"

#include <QImage>

#include <gtest/gtest.h>
#include <jpeglib.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

using picturetest::Near;
using picturetest::Quadrants;

namespace {

// Encodes rows of samples with libjpeg directly, for the forms our encoder does not write.
std::string EncodeRaw(int width, int height, int components, J_COLOR_SPACE space, bool progressive,
                      const std::vector<std::uint8_t>& samples) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    // The standard handler ends the process on a fatal libjpeg error, so a wrong call here stops
    // the test program instead of failing one test.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // With a null buffer libjpeg allocates the memory itself and leaves it to the caller, hence
    // the free below.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = components;
    cinfo.in_color_space = space;
    // The defaults depend on the input colour space, so that must be set first; quality and
    // progression come after, as this call would overwrite them. For CMYK input it also turns on
    // the Adobe marker.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 95, TRUE);
    if (progressive)
        jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    // jpeg_write_scanlines advances next_scanline itself, so the loop needs no counter.
    while (cinfo.next_scanline < cinfo.image_height) {
        auto row = const_cast<JSAMPROW>(samples.data() + cinfo.next_scanline * width * components);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // buffer and size are final only after jpeg_finish_compress has flushed the last bytes.
    std::string out(reinterpret_cast<char*>(buffer), size);
    std::free(buffer);
    return out;
}

std::vector<std::uint8_t> BgrSamples(const TBitmap& b) {
    std::vector<std::uint8_t> s;
    // Copies row by row and takes only Width * 3 bytes of each, so the result is tightly packed
    // and top row first.
    for (int y = 0; y < b.Height(); ++y)
        s.insert(s.end(), b.ScanLine(y), b.ScanLine(y) + b.Width() * 3);
    return s;
}

// The centre of each quadrant keeps its colour.
void ExpectQuadrants(const TBitmap& b, int tolerance) {
    // Colours have red in the low byte: red top left, green top right, blue bottom left, white
    // bottom right. The centres are far from the colour edges, where compression blurs.
    const int w = b.Width(), h = b.Height();
    EXPECT_PRED3(Near, b.Pixel(w / 4, h / 4), 0x0000FFu, tolerance);
    EXPECT_PRED3(Near, b.Pixel(3 * w / 4, h / 4), 0x00FF00u, tolerance);
    EXPECT_PRED3(Near, b.Pixel(w / 4, 3 * h / 4), 0xFF0000u, tolerance);
    EXPECT_PRED3(Near, b.Pixel(3 * w / 4, 3 * h / 4), 0xFFFFFFu, tolerance);
}

} // namespace

TEST(JpegCodec, RoundTripKeepsSizeAndColours) {
    const std::string bytes = EncodeJpeg(Quadrants(64, 48), 95);
    int w = 0, h = 0;
    JpegSize(bytes, w, h);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 48);
    const TBitmap back = DecodeJpeg(bytes);
    ASSERT_EQ(back.Width(), 64);
    ASSERT_EQ(back.Height(), 48);
    ExpectQuadrants(back, 12);
    // Another decoder reads what we write the same way.
    QImage qt;
    ASSERT_TRUE(qt.loadFromData(QByteArray::fromStdString(bytes), "JPG"));
    EXPECT_EQ(qt.size(), QSize(64, 48));
    EXPECT_PRED3(Near, back.Pixel(10, 10), 0x0000FFu, 12);
    EXPECT_EQ(qRed(qt.pixel(10, 10)) > 240, true);
}

// The decoder picks the smallest of 1/8, 1/4, 1/2 and full size that covers both minimums. For 640
// x 480, a width of 80 is met by 1/8, while 81 needs 1/4, giving 160. A request of 400 x 10 gets
// full size because half is only 320 wide. Zeros mean no scaling.
TEST(JpegCodec, ScaledDecodingStaysAtLeastAsLargeAsAsked) {
    const std::string bytes = EncodeJpeg(Quadrants(640, 480), 90);
    struct Case {
        int minW, minH, w, h;
    } cases[] = {{0, 0, 640, 480},    {80, 60, 80, 60},     {81, 60, 160, 120},
                 {100, 60, 160, 120}, {192, 144, 320, 240}, {400, 10, 640, 480}};
    for (const Case& c : cases) {
        const TBitmap b = DecodeJpeg(bytes, {}, c.minW, c.minH);
        EXPECT_EQ(b.Width(), c.w) << c.minW;
        EXPECT_EQ(b.Height(), c.h) << c.minW;
        ExpectQuadrants(b, 12);
    }
}

TEST(JpegCodec, ReadsGreyProgressiveAndAdobeCmyk) {
    std::vector<std::uint8_t> grey(16 * 8, 90);
    TBitmap b = DecodeJpeg(EncodeRaw(16, 8, 1, JCS_GRAYSCALE, false, grey));
    // The grey level 90 is 0x5A, expected in all three channels.
    EXPECT_PRED3(Near, b.Pixel(3, 3), 0x5A5A5Au, 3);

    const TBitmap q = Quadrants(32, 32);
    b = DecodeJpeg(EncodeRaw(32, 32, 3, JCS_EXT_BGR, true, BgrSamples(q)));
    ExpectQuadrants(b, 12);

    // Red as an Adobe application stores it: every byte 255 - ink (C 0, M 255, Y 255, K 0).
    std::vector<std::uint8_t> cmyk;
    for (int i = 0; i < 16 * 16; ++i)
        cmyk.insert(cmyk.end(), {255, 0, 0, 255});
    b = DecodeJpeg(EncodeRaw(16, 16, 4, JCS_CMYK, false, cmyk));
    EXPECT_PRED3(Near, b.Pixel(8, 8), 0x0000FFu, 6);
}

TEST(JpegCodec, ProgressiveScansAreBounded) {
    const std::string bytes = EncodeRaw(16, 16, 3, JCS_EXT_BGR, true, BgrSamples(Quadrants(16, 16)));
    TPictureLimits limits;
    limits.MaxScans = 3; // the simple progression has ten
    EXPECT_THROW(DecodeJpeg(bytes, limits), EInvalidGraphic);
}

TEST(JpegCodec, CutFileGivesWhatCouldBeDecoded) {
    // Noise compresses badly, so the file is large and mostly scan data. The cut at half then
    // falls after the headers, where decoding has already begun. The unsigned factor makes the
    // multiplication wrap in a defined way, so the picture is the same on each run.
    TBitmap noisy(128, 128);
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x)
            noisy.SetPixel(x, y,
                           static_cast<std::uint32_t>((x * 7919 + y * 104729) * 2654435761u) & 0xFFFFFF);
    const std::string bytes = EncodeJpeg(noisy, 90);
    ASSERT_GT(bytes.size(), 4000u);
    // A cut inside the scan is not an error: the bitmap keeps its full size.
    const TBitmap b = DecodeJpeg(bytes.substr(0, bytes.size() / 2));
    EXPECT_EQ(b.Width(), 128);
    EXPECT_EQ(b.Height(), 128);
}

TEST(JpegCodec, RefusesDamagedAndOversizedData) {
    const std::string good = EncodeJpeg(Quadrants(16, 16), 90);
    // The frame header (SOF0: FF C0, length, precision, height, width) claims 65000 x 65000.
    std::string huge = good;
    const std::size_t sof = huge.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    // 65,000 is 0xFDE8. Height lies at offsets 5 and 6 from the marker and width at 7 and 8. This
    // is still below libjpeg's own limit of 65,500, so the refusal has to come from the codec.
    huge[sof + 5] = huge[sof + 7] = static_cast<char>(0xFD);
    huge[sof + 6] = huge[sof + 8] = static_cast<char>(0xE8);
    std::string noFrame = good.substr(0, sof);
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {{"empty", ""},
                 {"not a JPEG", "BM this is not it"},
                 {"header only", noFrame},
                 {"65000 x 65000", huge}};
    for (const Case& c : cases) {
        EXPECT_THROW(DecodeJpeg(c.bytes), EInvalidGraphic) << c.what;
        // Asking for a small result must not get the oversized picture through, although at 1/8 it
        // would be only 8,125 pixels wide.
        EXPECT_THROW(DecodeJpeg(c.bytes, {}, 8, 8), EInvalidGraphic) << c.what;
    }
    int w = 0, h = 0;
    EXPECT_THROW(JpegSize("nope", w, h), EInvalidGraphic);
    EXPECT_THROW(EncodeJpeg(TBitmap()), EInvalidGraphic);
}
