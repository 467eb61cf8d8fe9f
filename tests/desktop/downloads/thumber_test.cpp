// The result lists and their tiles: shared tiles, extension entries, thumbnails, sort and filter.

#include "desktop/downloads/thumber.h"

#include "common/base/pathinfo.h"
#include "platform/files.h"
#include "sharing/props/bitmap.h"
#include "tests/support/guiapp.h"
#include "tests/support/wait.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

namespace {

using testsupport::WaitUntil;

// The display name repeats the user id and the remaining fields keep their defaults, so a test
// that needs a size or an artist sets it on the returned result.
TSearchResult Hit(const std::string& user, std::int32_t id, const std::string& name) {
    TSearchResult r;
    r.UserId = user;
    r.DisplayName = user;
    r.FileId = id;
    r.Name = name;
    return r;
}

class ThumberTest : public ::testing::Test {
  protected:
    // The application object exists before a test body constructs its TThumber.
    void SetUp() override { testsupport::GuiApp(); }
};

TEST_F(ThumberTest, TilesAreSharedByExtensionAndByFile) {
    TThumber thumber;
    std::vector<std::int32_t> changed;
    // OnChange is set before the first result is added, so no notification is missed by the count
    // below.
    thumber.OnChange = [&](std::int32_t id) { changed.push_back(id); };
    thumber.AddResult(1, Hit("bob", 10, "Song.MP3"));
    thumber.AddResult(1, Hit("bob", 11, "other.mp3"));
    thumber.AddResult(1, Hit("bob", 12, "README"));
    EXPECT_EQ(thumber.GetImageIndex(1, 10, "song.mp3"), -1); // being drawn
    // Three results give two notifications: the two mp3 files share one extension entry and README
    // has its own.
    ASSERT_TRUE(WaitUntil([&] { return changed.size() == 2; }));
    const std::int32_t mp3 = thumber.GetImageIndex(1, 10, "Song.MP3");
    EXPECT_GE(mp3, 0);
    EXPECT_EQ(thumber.GetImageIndex(1, 11, "other.mp3"), mp3); // one entry for .MP3 and .mp3
    EXPECT_GE(thumber.GetImageIndex(1, 12, "README"), 0);      // ".nulll"
    EXPECT_NE(thumber.GetImageIndex(1, 12, "README"), mp3);
    EXPECT_EQ(thumber.Tile(mp3).size(), QSize(96, 96));
    // File 99 was never added and its extension has no entry, yet the answer is index 0 and not
    // the -1 of a tile still being drawn.
    EXPECT_EQ(thumber.GetImageIndex(1, 99, "x.unknownext"), 0);
    EXPECT_FALSE(thumber.GetResult(1, 0)->TypeName.empty());

    // A thumbnail of bob's file 10 in search 1; the same file found by search 2 shares the tile.
    const std::string cache = ThumbnailCacheFile("bob", 10, "Song.MP3");
    std::filesystem::create_directories(std::filesystem::path(cache).parent_path());
    TBitmap picture(40, 20);
    // The fill value keeps red in its low byte, so 0x0000FF is read back from the tile as
    // QColor(255, 0, 0).
    picture.Fill(0x0000FF);
    platform::AtomicWriteFile(cache, picture.SaveToBmp());
    thumber.SetThumbnail(1, "bob", 10, cache);
    ASSERT_TRUE(WaitUntil([&] { return thumber.GetImageIndex(1, 10, "Song.MP3") != mp3; }));
    const std::int32_t thumb = thumber.GetImageIndex(1, 10, "Song.MP3");
    const QImage tile = thumber.Tile(thumb);
    EXPECT_EQ(tile.pixelColor(48, 48), QColor(255, 0, 0)); // the picture, centred
    // Row 5 lies outside the picture at any fitting scale: even widened to 96x48 it would cover
    // only rows 24 to 71 of the 96.
    EXPECT_NE(tile.pixelColor(48, 5), QColor(255, 0, 0));
    // The tile belongs to the user and file id, not to the search, so search 2 gets it without
    // another SetThumbnail.
    thumber.AddResult(2, Hit("bob", 10, "song.mp3"));
    EXPECT_EQ(thumber.GetImageIndex(2, 10, "song.mp3"), thumb);
    thumber.AddResult(2, Hit("carol", 10, "song.mp3")); // another friend's file: not his tile
    EXPECT_EQ(thumber.GetResult(2, 1)->ImageIndex, -1);

    // A missing or empty thumbnail leaves the result on its extension's tile.
    thumber.SetThumbnail(1, "bob", 11, ThumbnailCacheFile("bob", 11, "other.mp3"));
    platform::AtomicWriteFile(ThumbnailCacheFile("bob", 12, "README"), "");
    thumber.SetThumbnail(1, "bob", 12, ThumbnailCacheFile("bob", 12, "README"));
    // The predicate never holds, so this simply gives a wrong tile change 500 ms to show up; the
    // result is ignored on purpose.
    WaitUntil([] { return false; }, 500);
    EXPECT_EQ(thumber.GetImageIndex(1, 11, "other.mp3"), mp3);
}

TEST_F(ThumberTest, SortAndFilter) {
    TThumber thumber;
    auto add = [&](std::int32_t search, const std::string& name, std::int64_t size,
                   const std::string& artist) {
        // The size doubles as the file id. 3000000000 wraps to a negative id, which does no harm
        // here because the ids only have to differ.
        TSearchResult r = Hit("bob", static_cast<std::int32_t>(size), name);
        r.Size = size;
        r.Artist = artist;
        thumber.AddResult(search, r);
    };
    add(1, "b.txt", 3000000000, "");
    add(1, "A.txt", 5, "ABCD");
    add(1, "c.txt", 70, "");
    auto names = [&](std::int32_t search) {
        std::string out;
        for (std::int32_t i = 0; i < thumber.GetShownCount(search); ++i)
            out += thumber.GetResult(search, i)->Name + " ";
        return out;
    };
    // A new list's last column is 0: the first sort by column 0 flips the direction.
    thumber.SortResults(1, kSortName, 0);
    EXPECT_FALSE(thumber.SortAscending());
    EXPECT_EQ(names(1), "c.txt b.txt A.txt ");
    thumber.SortResults(1, kSortName, 0);
    EXPECT_EQ(names(1), "A.txt b.txt c.txt ");
    thumber.SortResults(1, kSortSize, 1); // another column keeps the direction
    // Sizes 5, 70 and 3000000000: the last would come first if it were cut to 32 signed bits.
    EXPECT_EQ(names(1), "A.txt c.txt b.txt ");
    thumber.SortResults(1, 99, 2); // unknown kind: nothing
    EXPECT_EQ(names(1), "A.txt c.txt b.txt ");

    // A.txt matches only through its artist "ABCD", so the filter looks beyond the name and
    // ignores case.
    thumber.SetFilter(1, "abc");
    EXPECT_EQ(names(1), "A.txt ");
    EXPECT_EQ(thumber.GetResultCount(1), 3);
    EXPECT_EQ(thumber.GetFilteredCount(1), 1);
    // Indexes count the shown results: 1 is past the end although three results are held.
    EXPECT_EQ(thumber.GetResult(1, 1), nullptr);
    add(1, "abc.doc", 1, "");
    // The new result passes the filter and goes to the end; by size, 1 before 5, it would have
    // come first.
    EXPECT_EQ(names(1), "A.txt abc.doc ");
    thumber.SetFilter(1, "");
    EXPECT_EQ(thumber.GetShownCount(1), 4);
    EXPECT_EQ(thumber.GetResult(7, 0), nullptr);
}

} // namespace
