#include "sharing/props/picturereader.h"

#include "picturetestutil.h"
#include "sharing/props/picturefile.h"
#include "sharing/props/qtimage/qtpicturereader.h"
#include "tests/support/testhome.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// This test program decodes pictures as the program does: with Qt's readers installed, as the
// program and the file-serving plug-in install them at their start.
class QtPictureReaderEnvironment : public ::testing::Environment {
  public:
    void SetUp() override { InstallQtPictureReader(); }
};
[[maybe_unused]] ::testing::Environment* const kQtReaders =
    ::testing::AddGlobalTestEnvironment(new QtPictureReaderEnvironment);

std::string PngBytes() {
    QImage png(4, 2, QImage::Format_ARGB32);
    png.fill(qRgba(0, 0, 255, 255));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(png.save(&buffer, "PNG"));
    return bytes.toStdString();
}

bool Has(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// Puts Qt's readers back however a test ends.
struct RestoreQtReaders {
    ~RestoreQtReaders() { InstallQtPictureReader(); }
};

} // namespace

// Without installed readers (the shell extension, the headless peer) JPEG and bitmaps still decode
// and the further formats are unknown; installed, they decode.
TEST(PictureReader, FurtherFormatsOnlyWithInstalledReaders) {
    const RestoreQtReaders restore;
    const std::string png = PngBytes();
    const std::string bmp = picturetest::Quadrants(8, 4).SaveToBmp();

    SetPictureReader({});
    EXPECT_EQ(PictureExtensions(),
              (std::vector<std::string>{".BMP", ".DIB", ".JFIF", ".JPE", ".JPEG", ".JPG"}));
    EXPECT_EQ(DecodePicture(bmp, ".bmp").Width(), 8);
    try {
        DecodePicture(png, ".png");
        ADD_FAILURE() << "a PNG decoded without readers";
    } catch (const EInvalidGraphic& e) {
        EXPECT_STREQ(e.what(), "Unknown picture file extension (.png)");
    }
    const std::string file = picturetest::WriteFile(testsupport::TestHome() + "/blue.png", png);
    EXPECT_THROW(LoadPictureFile(file), EInvalidGraphic);

    InstallQtPictureReader();
    const std::vector<std::string> list = PictureExtensions();
    EXPECT_TRUE(Has(list, ".PNG"));
    EXPECT_TRUE(Has(list, ".JPG"));
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
    EXPECT_EQ(std::adjacent_find(list.begin(), list.end()), list.end()) << "no repeats";
    const TBitmap decoded = LoadPictureFile(file);
    ASSERT_EQ(decoded.Width(), 4);
    ASSERT_EQ(decoded.Height(), 2);
    EXPECT_EQ(decoded.Pixel(3, 1), 0xFF0000u); // blue
}
