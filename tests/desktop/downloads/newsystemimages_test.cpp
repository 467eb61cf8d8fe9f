/*
 * Checks that file names map to icon indexes and that lists of three sizes draw those icons.
 * TNewSystemImages derives an index from the name alone, and its small, large and extra large
 * lists answer the same index from one shared table, TSystemImageTable. A TSystemImageList made on
 * its own is empty until GetSystemImageLists binds it. The fixture starts the GUI application
 * first, since QPixmap needs one.
 */
#include "desktop/downloads/newsystemimages.h"

#include "tests/support/guiapp.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class SystemImagesTest : public ::testing::Test {
  protected:
    void SetUp() override { testsupport::GuiApp(); }
};

TEST_F(SystemImagesTest, IndexesComeFromTheNameAlone) {
    const TNewSystemImages images;
    // No extension: a plain file, never the folder's icon (a folder is known by what it is, not
    // by its name).
    EXPECT_EQ(images.GetIconIndex("README"), TSystemImageTable::kFileIndex);
    EXPECT_EQ(images.GetIconIndex("/etc/hostname"), TSystemImageTable::kFileIndex);
    // The dot belongs to the folder, so only the part after the last slash may be searched for an
    // extension.
    EXPECT_EQ(images.GetIconIndex("/some.folder/plain"), TSystemImageTable::kFileIndex);
    // A file that does not exist answers its extension's type; case does not matter.
    const int png = images.GetIconIndex("/no/such/folder/photo.png");
    // Types known by extension are numbered after the folder's entry.
    EXPECT_GT(png, TSystemImageTable::kFolderIndex);
    EXPECT_EQ(images.GetIconIndex("OTHER.PNG"), png);
    EXPECT_NE(images.GetIconIndex("notes.txt"), png);
    // An extension no type claims: the plain file icon.
    EXPECT_EQ(images.GetIconIndex("x.qvnosuchtype"), TSystemImageTable::kFileIndex);
    // Indexes stay put and every list answers them.
    EXPECT_EQ(images.GetIconIndex("photo.png"), png);
    EXPECT_LT(png, images.SmallImages.Count());
}

TEST_F(SystemImagesTest, EveryListDrawsItsOwnSize) {
    const TNewSystemImages images;
    EXPECT_TRUE(images.HasExtraLarge);
    const std::vector<int> indexes{TSystemImageTable::kFileIndex, TSystemImageTable::kFolderIndex,
                                   images.GetIconIndex("a.png"), images.GetIconIndex("a.mp3"),
                                   images.GetIconIndex("a.pdf")};
    for (const TSystemImageList* list :
         {&images.SmallImages, &images.LargeImages, &images.ExtraLargeImages}) {
        // The lists count the whole shared table, so an index valid in one is valid in the others.
        EXPECT_EQ(list->Count(), TSystemImageTable::Instance().Count());
        for (int index : indexes) {
            const QPixmap pixmap = list->Pixmap(index);
            ASSERT_FALSE(pixmap.isNull()) << index;
            EXPECT_EQ(pixmap.size(), QSize(list->Width(), list->Height())) << index;
            // Something is drawn.
            const QImage image = pixmap.toImage();
            bool painted = false;
            // Both loops stop at the first pixel that is not fully transparent; only an empty
            // picture is scanned to its end.
            for (int y = 0; y < image.height() && !painted; ++y)
                for (int x = 0; x < image.width() && !painted; ++x)
                    painted = qAlpha(image.pixel(x, y)) != 0;
            EXPECT_TRUE(painted) << list->Width() << " " << index;
        }
        // Valid indexes run from 0 to Count() - 1, and the neighbour on either side answers a null
        // pixmap.
        EXPECT_TRUE(list->Pixmap(-1).isNull());
        EXPECT_TRUE(list->Pixmap(list->Count()).isNull());
    }
    EXPECT_EQ(images.SmallImages.Width(), 16);
    EXPECT_EQ(images.LargeImages.Width(), 32);
    EXPECT_EQ(images.ExtraLargeImages.Width(), 48);

    QImage canvas(64, 64, QImage::Format_ARGB32);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    images.LargeImages.Draw(painter, 10, 10, TSystemImageTable::kFolderIndex);
    images.LargeImages.Draw(painter, 0, 0, -5); // an unknown index draws nothing and does no harm
    painter.end();
    // The icon of 32 pixels drawn at 10 reaches 41, so the corner at 63 must still be transparent.
    EXPECT_EQ(qAlpha(canvas.pixel(63, 63)), 0);
}

TEST_F(SystemImagesTest, ListsAreEmptyUntilBound) {
    TSystemImageList large(32);
    TSystemImageList small(16);
    EXPECT_EQ(large.Count(), 0);
    EXPECT_TRUE(small.Pixmap(TSystemImageTable::kFolderIndex).isNull());
    // The large list goes first. Binding keeps the sizes the constructors were given.
    GetSystemImageLists(large, small);
    EXPECT_TRUE(large.IsBound());
    EXPECT_TRUE(small.IsBound());
    EXPECT_EQ(large.Count(), small.Count());
    EXPECT_EQ(small.Pixmap(TSystemImageTable::kFolderIndex).size(), QSize(16, 16));
    EXPECT_EQ(large.Pixmap(TSystemImageTable::kFolderIndex).size(), QSize(32, 32));
}

} // namespace
