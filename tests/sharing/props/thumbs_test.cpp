/*
 * Checks how TThumbs scales, greys, lightens and loads pictures, and how the picture file
 * functions treat extensions and limits. Width, Height and Resample are settings that must be in
 * place before MakeThumb or LoadThumbnail is called, and the sizes must come out the same with
 * Resample on or off. Pixel tests work on bitmaps in memory, while the loading tests first write
 * real files into the test home. Colours are 0xBBGGRR, so 0x0000FF is red.
 */
#include "sharing/props/thumbs.h"

#include "picturetestutil.h"
#include "sharing/props/jpegcodec.h"
#include "sharing/props/picturefile.h"
#include "tests/support/testhome.h"

#include <QImage>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

using picturetest::Near;
using picturetest::Quadrants;
using picturetest::WriteFile;

namespace {

TBitmap Solid(int w, int h, std::uint32_t color) {
    TBitmap b(w, h);
    b.Fill(color);
    return b;
}

std::string HomeFile(const std::string& name) {
    return testsupport::TestHome() + "/" + name;
}

} // namespace

TEST(Thumbs, StartsWithTheDefaultBox) {
    TThumbs t;
    EXPECT_EQ(t.Width, 75);
    EXPECT_EQ(t.Height, 75);
    EXPECT_TRUE(t.Resample);
}

// Sizes: no enlargement, the long side fills the box, the short side rounds halves to even.
TEST(Thumbs, MakeThumbFitsTheBoxKeepingTheAspectRatio) {
    // The long side takes the box's length and the short side is scaled by the same factor: 300 x
    // 150 in 75 gives 37.5, rounded to 38. The 2000 x 1000 source would fit a box of 5000
    // unscaled, so its 1024 x 512 shows that the box is limited first.
    struct Case {
        int boxW, boxH, srcW, srcH, w, h;
    } cases[] = {
        {75, 75, 50, 40, 50, 40},
        {75, 75, 300, 150, 75, 38},
        {75, 75, 150, 300, 38, 75},
        {75, 75, 100, 100, 75, 75},
        {75, 75, 75, 75, 75, 75},
        {75, 75, 76, 10, 75, 10},
        {96, 96, 640, 480, 96, 72},
        {96, 96, 300, 200, 96, 64},
        {63, 63, 200, 100, 63, 32},
        {28, 28, 100, 100, 28, 28},
        {96, 96, 250, 100, 96, 38},
        {96, 96, 100, 250, 38, 96},
        {75, 75, 1000, 1, 75, 1},            // a thin line keeps one pixel rather than none
        {0, -4, 10, 10, 1, 1},               // no box: one pixel
        {5000, 5000, 2000, 1000, 1024, 512}, // boxes are kept to 1024
    };
    for (const Case& c : cases) {
        TThumbs t;
        t.Width = c.boxW;
        t.Height = c.boxH;
        // Both scaling methods must agree on the size and keep a flat colour exact up to the
        // corners.
        for (bool resample : {true, false}) {
            t.Resample = resample;
            TBitmap target;
            t.MakeThumb(Solid(c.srcW, c.srcH, 0x336699), target);
            EXPECT_EQ(target.Width(), c.w) << c.srcW << "x" << c.srcH << " in " << c.boxW;
            EXPECT_EQ(target.Height(), c.h) << c.srcW << "x" << c.srcH << " in " << c.boxW;
            // Weights that do not sum to one, or edge pixels read from outside, change a flat colour.
            EXPECT_EQ(target.Pixel(target.Width() - 1, target.Height() - 1), 0x336699u);
            EXPECT_EQ(target.Pixel(0, 0), 0x336699u);
        }
    }
}

TEST(Thumbs, SmallPictureIsCopiedExactly) {
    TThumbs t;
    const TBitmap q = Quadrants(50, 40);
    // The target starts with another size and colour to show that both are replaced.
    TBitmap target = Solid(3, 3, 0x123456);
    t.MakeThumb(q, target);
    EXPECT_EQ(target, q);
}

TEST(Thumbs, EmptySourceGivesAWhiteBox) {
    TThumbs t;
    TBitmap target;
    // The box has its default size here, and an empty source is not an error.
    t.MakeThumb(TBitmap(), target);
    EXPECT_EQ(target, Solid(75, 75, 0xFFFFFF));
}

TEST(Thumbs, ScalingKeepsThePictureTheRightWayRound) {
    TThumbs t;
    for (bool resample : {true, false}) {
        t.Resample = resample;
        // The picture is rebuilt for each method because the call below overwrites it.
        TBitmap picture = Quadrants(300, 150);
        t.MakeThumb(picture, picture); // the same bitmap as source and target
        ASSERT_EQ(picture.Width(), 75);
        ASSERT_EQ(picture.Height(), 38);
        // The samples lie far from the seams near column 37 and row 19, so even the filtered
        // result must match exactly. They run red, green, blue and white, so a flipped picture or
        // swapped colour bytes would show.
        EXPECT_EQ(picture.Pixel(5, 5), 0x0000FFu);
        EXPECT_EQ(picture.Pixel(70, 5), 0x00FF00u);
        EXPECT_EQ(picture.Pixel(5, 33), 0xFF0000u);
        EXPECT_EQ(picture.Pixel(70, 33), 0xFFFFFFu);
    }
    // The filter mixes the two colours at the seam.
    t.Resample = true;
    TBitmap seam;
    t.MakeThumb(Quadrants(300, 150), seam);
    // Column 37 of the thumbnail covers source columns 148 to 151, on both sides of the seam at
    // 150, so red and green must both be present.
    const std::uint32_t mixed = seam.Pixel(37, 5);
    EXPECT_GT(mixed & 0xFF, 0u);
    EXPECT_GT((mixed >> 8) & 0xFF, 0u);
}

TEST(Thumbs, GreyIsTheTruncatedAverage) {
    TThumbs t;
    TBitmap source(2, 1), grey;
    // The three values are chosen to tell a plain average from the usual weighted brightness,
    // which would give about 18 instead of 20.
    source.SetPixel(0, 0, 31 << 16 | 20 << 8 | 10); // blue 31, green 20, red 10
    source.SetPixel(1, 0, 0xFFFFFF);
    t.convertToGray(source, grey);
    EXPECT_EQ(grey.Pixel(0, 0), 0x141414u); // (10 + 20 + 31) div 3 = 20
    EXPECT_EQ(grey.Pixel(1, 0), 0xFFFFFFu);
    // Source and target may be the same bitmap here too.
    t.convertToGray(source, source);
    EXPECT_EQ(source, grey);
}

TEST(Thumbs, LightenBlendsTowardWhite) {
    TThumbs t;
    TBitmap source(5, 1);
    const std::uint8_t values[] = {0, 240, 250, 255, 100};
    // Multiplying by 0x010101 copies one value into all three colour bytes.
    for (int x = 0; x < 5; ++x)
        source.SetPixel(x, 0, values[x] * 0x010101u);
    // The percentage is the share of the original that is kept, so smaller numbers give lighter
    // pictures. The two halves 10.5 and 3.5 round to 10 and 4, which shows that ties go to the
    // even number.
    struct Case {
        int percent;
        std::uint8_t expected[5];
    } cases[] = {
        {30, {178, 250, 254, 255, 208}}, // c + Round((255 - c) x 0.7): 178.5 -> 178, 10.5 -> 10, 3.5 -> 4
        {100, {0, 240, 250, 255, 100}},  {130, {0, 240, 250, 255, 100}},  // clamped to 100: unchanged
        {0, {255, 255, 255, 255, 255}},  {-5, {255, 255, 255, 255, 255}}, // clamped to 0: white
    };
    for (const Case& c : cases) {
        TBitmap target;
        ASSERT_TRUE(t.Lighten(source, target, c.percent));
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(target.Pixel(x, 0), c.expected[x] * 0x010101u) << c.percent << " at " << x;
    }
    TBitmap untouched = Solid(2, 2, 0x010203);
    // An empty source is reported by the result, and the target must keep its old content.
    EXPECT_FALSE(t.Lighten(TBitmap(), untouched, 30));
    EXPECT_EQ(untouched, Solid(2, 2, 0x010203));
}

TEST(Thumbs, ExtensionListIsUpperCaseSortedAndMatchesAnyCase) {
    TThumbs t;
    const auto& list = t.PictureExtensions();
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
    for (const std::string& e : list) {
        EXPECT_EQ(e[0], '.');
        for (char c : e)
            EXPECT_FALSE(c >= 'a' && c <= 'z') << e;
    }
    for (const char* e : {".JPG", ".jpg", ".Jpeg", ".bmp", ".PNG", ".gif"})
        EXPECT_TRUE(t.IsPictureExtension(e)) << e;
    // The dot is part of the extension, and a longer one that merely begins like a known one does
    // not match.
    for (const char* e : {".txt", "", ".", "jpg", ".jpgx"})
        EXPECT_FALSE(t.IsPictureExtension(e)) << e;
}

TEST(Thumbs, LoadThumbnailOfPictureFiles) {
    const TBitmap q = Quadrants(640, 480);
    const std::string jpeg = WriteFile(HomeFile("Holiday.JPG"), EncodeJpeg(q, 90));
    const std::string bmp = WriteFile(HomeFile("a picture.bmp"), q.SaveToBmp());
    QImage png(300, 150, QImage::Format_ARGB32);
    png.fill(qRgba(0, 0, 255, 255));
    // Only the alpha of the right half matters: laid over white it must come out white, although
    // its stored colour is black.
    for (int y = 0; y < 150; ++y)
        for (int x = 150; x < 300; ++x)
            png.setPixel(x, y, qRgba(0, 0, 0, 0)); // the right half transparent
    // QImage takes its red, green and blue by name, so the blue set above is read back below as
    // 0xFF0000.
    ASSERT_TRUE(png.save(QString::fromStdString(HomeFile("cut.png")), "PNG"));

    TThumbs t;
    t.Width = t.Height = 96;
    for (bool resample : {true, false}) {
        t.Resample = resample;
        for (const std::string& path : {jpeg, bmp}) {
            TBitmap thumb;
            ASSERT_TRUE(t.LoadThumbnail(path, thumb)) << path;
            ASSERT_EQ(thumb.Width(), 96);
            ASSERT_EQ(thumb.Height(), 72);
            // JPEG changes colours slightly, hence the tolerance of 16. The samples are near the
            // middle of each quadrant of the 96 x 72 result, away from the seams at 48 and 36.
            EXPECT_PRED3(Near, thumb.Pixel(20, 15), 0x0000FFu, 16) << path;
            EXPECT_PRED3(Near, thumb.Pixel(76, 15), 0x00FF00u, 16) << path;
            EXPECT_PRED3(Near, thumb.Pixel(20, 57), 0xFF0000u, 16) << path;
            EXPECT_PRED3(Near, thumb.Pixel(76, 57), 0xFFFFFFu, 16) << path;
        }
        TBitmap thumb;
        ASSERT_TRUE(t.LoadThumbnail(HomeFile("cut.png"), thumb));
        ASSERT_EQ(thumb.Width(), 96);
        ASSERT_EQ(thumb.Height(), 48);
        EXPECT_EQ(thumb.Pixel(10, 10), 0xFF0000u); // blue
        EXPECT_EQ(thumb.Pixel(90, 10), 0xFFFFFFu); // transparent parts on white
    }
    // A picture smaller than the box comes back whole.
    const std::string small = WriteFile(HomeFile("small.jpeg"), EncodeJpeg(Quadrants(40, 30), 95));
    TBitmap thumb;
    ASSERT_TRUE(t.LoadThumbnail(small, thumb));
    EXPECT_EQ(thumb.Width(), 40);
    EXPECT_EQ(thumb.Height(), 30);
}

TEST(Thumbs, FilesWithoutAPictureGiveFalseAndBrokenPicturesRaise) {
    TThumbs t;
    TBitmap thumb = Solid(2, 2, 0x010203);
    // An extension that is not in the picture list gives false whether or not the file exists, and
    // the thumbnail keeps its old content.
    EXPECT_FALSE(t.LoadThumbnail(WriteFile(HomeFile("notes.txt"), "hello"), thumb));
    EXPECT_FALSE(t.LoadThumbnail(WriteFile(HomeFile("noextension"), "hello"), thumb));
    EXPECT_FALSE(t.LoadThumbnail(HomeFile("missing.doc"), thumb));
    EXPECT_EQ(thumb, Solid(2, 2, 0x010203));
    EXPECT_FALSE(t.ExtractShellThumbnail(HomeFile("notes.txt"), thumb));

    // A picture extension promises a picture, so in these cases failure is an exception and not
    // false. Bad content, an empty file, a missing file and a folder all raise the same type.
    const std::string cases[] = {
        WriteFile(HomeFile("broken.jpg"), "not a picture at all"),
        WriteFile(HomeFile("broken.bmp"), "BM not a picture at all"),
        WriteFile(HomeFile("empty.jpg"), ""),
        WriteFile(HomeFile("broken.png"), "\x89PNG nothing more"),
        WriteFile(HomeFile("jpeg inside.png"), EncodeJpeg(Quadrants(8, 8))), // the extension decides
        HomeFile("missing.jpg"),
        testsupport::TestHome() + "/folder.jpg",
    };
    // Index 6 is the folder entry, so it must follow any change in the list's order. The folder
    // has to exist before the loop, or that row would only repeat the missing-file case.
    ASSERT_EQ(::mkdir(cases[6].c_str(), 0700), 0);
    for (const std::string& path : cases)
        EXPECT_THROW(t.LoadThumbnail(path, thumb), EInvalidGraphic) << path;
}

TEST(PictureFile, FileExtensionAsWritten) {
    // Only the last dot after the last slash counts: a dot in a folder name is ignored, and a name
    // that begins with its only dot is all extension.
    struct Case {
        const char* path;
        const char* ext;
    } cases[] = {{"/a/b/Photo.JPG", ".JPG"},
                 {"/a/b.d/photo", ""},
                 {"x.tar.gz", ".gz"},
                 {"/a/.hidden", ".hidden"},
                 {"", ""},
                 {"/a/b/", ""}};
    for (const Case& c : cases)
        EXPECT_EQ(ExtractFileExt(c.path), c.ext) << c.path;
}

TEST(PictureFile, FilesBeyondTheLimitsAreRefused) {
    const std::string path = WriteFile(HomeFile("big.bmp"), Quadrants(64, 64).SaveToBmp());
    TPictureLimits limits;
    EXPECT_EQ(LoadPictureFile(path, limits).Width(), 64);
    // Each limit is tried alone on a file that loads with the defaults, so the exception can come
    // only from the value changed here.
    limits.MaxFileBytes = 1000;
    EXPECT_THROW(LoadPictureFile(path, limits), EInvalidGraphic);
    // Back to the defaults, so that the small byte limit cannot cause the next refusals. The
    // bitmap has 64 x 64 = 4096 pixels, just over 4000, and the PNG below has 10000.
    limits = {};
    limits.MaxPixels = 4000;
    EXPECT_THROW(LoadPictureFile(path, limits), EInvalidGraphic);
    QImage png(100, 100, QImage::Format_RGB32);
    png.fill(Qt::red);
    ASSERT_TRUE(png.save(QString::fromStdString(HomeFile("big.png")), "PNG"));
    EXPECT_THROW(LoadPictureFile(HomeFile("big.png"), limits), EInvalidGraphic);
    // An unknown extension raises here, while LoadThumbnail returns false for one.
    EXPECT_THROW(DecodePicture("data", ".xyz"), EInvalidGraphic);
}
