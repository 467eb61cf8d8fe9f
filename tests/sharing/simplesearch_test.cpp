// Search over friends' shares: the criteria text, the reading of a friend's pages, the thumbnail
// cache, and searches over real friends in helper processes.

#include "sharing/simplesearch.h"

#include "common/base/pathinfo.h"
#include "common/xml/xmlrecord.h"
#include "sharing/props/bitmap.h"
#include "tests/sharing/friendpeers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

using friendpeers::FriendPeersTest;
using friendpeers::TFriend;
using friendpeers::WaitUntil;

namespace {

// A field left at its default is not written, so each case shows just what was set; with nothing
// set, an empty Filename still goes out. The category is empty for TSearchAll and TSearchNewStuff,
// which are not bound to one kind. The ampersand is escaped, the apostrophe in the same value is
// not.
TEST(PrepareSearchTest, CriteriaTextByKind) {
    TSearchAll all;
    TSearchAudio audio;
    audio.Artist = "Nina";
    TSearchImage image;
    image.Filename = "beach";
    image.Width = 640;
    TSearchVideo video;
    video.Duration = 90;
    TSearchOfficeDoc doc;
    doc.Author = "O'Brien & Co";
    TSearchNewStuff news;
    news.MinDateShared = EncodeDateTime(2024, 5, 6, 7, 8, 9);
    struct Case {
        const TSearchData* criteria;
        const char* searchfor;
        const char* category;
    } cases[] = {
        {&all, "<searchfor Filename=\"\"/>", ""},
        {&audio, "<searchfor Artist=\"Nina\"/>", "audio"},
        {&image, "<searchfor Filename=\"beach\" Width=\"640\"/>", "image"},
        {&video, "<searchfor Duration=\"90\"/>", "video"},
        {&doc, "<searchfor Author=\"O'Brien &amp; Co\"/>", "officedoc"},
        {&news, "<searchfor MinDateShared=\"2024-05-06 07:08:09\"/>", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PrepareSearch(*c.criteria), std::string("<nodes><searchterms>") + c.searchfor +
                                                  "</searchterms><categories><category>" + c.category +
                                                  "</category></categories></nodes>")
            << c.searchfor;
}

// A friend's page is untrusted: no more hits than asked for, unreadable sizes are not 0, the
// shared date is read under the name the plug-in writes, damaged values read as none.
TEST(ParseResultPageTest, ReadsWhatAFriendAnswersAndNoMore) {
    std::string page = "<VXMessageResponse><files>";
    // 3000000000 does not fit in a signed 32-bit number, so the size must be read as a wider one.
    page += "<file id=\"7\" name=\"big.iso\" directory=\"Shared\" size=\"3000000000\" filetype=\"general\" "
            "modified=\"2024-01-02 03:04:05\" shared=\"2024-02-03 04:05:06\" artist=\"A\" width=\"x\"/>";
    page += "<file id=\"8\" name=\"p.jpg\" size=\"-5\" filetype=\"Image\" modified=\"2024-13-45 99:99:99\"/>";
    page += "<file id=\"9\" name=\"v.mp4\" size=\"12ab\" filetype=\"video\"/>";
    // With the three above this makes 63 files against a limit of 50, so the last 13 must be left
    // out.
    for (int i = 0; i < 60; ++i)
        page += "<file id=\"" + std::to_string(100 + i) + "\" name=\"n\" size=\"1\"/>";
    page += "</files></VXMessageResponse>";
    TSearchResults results;
    std::vector<TThumbPair> thumbs;
    EXPECT_TRUE(ParseResultPage(page, "bob", kSearchKindAll, 42, 50, results, thumbs));
    ASSERT_EQ(results.size(), 50u);
    EXPECT_EQ(results[0].Size, 3000000000);
    EXPECT_EQ(results[0].DateShared, EncodeDateTime(2024, 2, 3, 4, 5, 6));
    EXPECT_EQ(results[0].Modified, EncodeDateTime(2024, 1, 2, 3, 4, 5));
    EXPECT_EQ(results[0].Width, 0);
    EXPECT_EQ(results[0].UserId, "bob");
    EXPECT_EQ(results[0].DisplayName, "bob");
    EXPECT_EQ(results[0].SearchId, 42);
    // A negative size and one with letters behind the digits (12ab) both read as -1; the 12 is not
    // taken on its own.
    EXPECT_EQ(results[1].Size, -1);
    EXPECT_EQ(results[1].Modified, 0);
    EXPECT_EQ(results[2].Size, -1);
    // big.iso is a general file and the sixty fillers name no type, so none of them gets a
    // thumbnail pair. Case does not matter: p.jpg is sent as Image.
    EXPECT_EQ(thumbs, (std::vector<TThumbPair>{{"p.jpg", 8}, {"v.mp4", 9}}));

    // The list is emptied first, so that the check below shows a page broken off inside a tag adds
    // nothing.
    results.clear();
    EXPECT_FALSE(ParseResultPage("<VXMessageResponse><files><file", "bob", 0, 1, 50, results, thumbs));
    EXPECT_TRUE(results.empty());
}

TEST(ThumbnailCacheTest, NamesStayInTheCacheAndAgeIsCounted) {
    const std::string root = PathInfo().GetThumbnailsPath();
    EXPECT_EQ(ThumbnailCacheFile("bob", 12, "pic.jpg"), root + "/bob/12_pic.jpg.bmp");
    // Separators turn into underscores while the dots stay: without a slash, .. is just part of a
    // file name, and the result stays in bob's folder.
    EXPECT_EQ(ThumbnailCacheFile("bob", 12, "../../x/y"), root + "/bob/12_.._.._x_y.bmp");
    // The length is given because a plain literal would end at the zero byte.
    EXPECT_EQ(ThumbnailCacheFile("bob", 12, std::string("a\0b\nc", 5)), root + "/bob/12_a_b_c.bmp");
    // The user id becomes a folder name, so one that is empty, names the folder itself or its
    // parent, or holds a separator is refused with an empty path instead of being rewritten.
    for (const char* user : {"", ".", "..", "a/b", "a\\b"})
        EXPECT_EQ(ThumbnailCacheFile(user, 1, "x"), "") << user;
    // 255 bytes is the usual limit for a file name on Linux, and the id and the .bmp ending have
    // to fit in it too.
    const std::string longName(400, 'n');
    EXPECT_LE(std::filesystem::path(ThumbnailCacheFile("bob", 1, longName)).filename().string().size(), 255u);

    std::filesystem::create_directories(root + "/bob");
    const std::string path = ThumbnailCacheFile("bob", 12, "pic.jpg");
    std::ofstream(path) << "x";
    struct Case {
        int hoursAgo;
        bool fresh;
    } cases[] = {{0, true}, {23, true}, {25, false}};
    for (const Case& c : cases) {
        // The file's time is set back instead of waiting. 23 hours still counts as fresh and 25 no
        // longer does, so the limit lies between them.
        struct utimbuf times {};
        times.actime = times.modtime = std::time(nullptr) - c.hoursAgo * 3600;
        ::utime(path.c_str(), &times);
        EXPECT_EQ(ThumbExists("bob", 12, "pic.jpg"), c.fresh) << c.hoursAgo;
    }
    EXPECT_FALSE(ThumbExists("bob", 13, "pic.jpg"));
}

// What the Find window would get from the engine.
struct TRecorder {
    // The handlers capture this, so the recorder must stay where it was built for as long as the
    // engine raises events. A second recorder on the same engine takes over all of these handlers,
    // and the first then hears nothing more.
    explicit TRecorder(TSimpleSearch& engine) {
        engine.OnSearchCount = [this](const std::string& u, std::uint8_t, std::int32_t n, std::int32_t) {
            Counts[u] = n;
        };
        engine.OnSearchResults = [this](const std::string& u, std::uint8_t, const TSearchResults& r,
                                        std::int32_t) {
            Pages[u].push_back(static_cast<int>(r.size()));
            for (const TSearchResult& x : r)
                Hits[u].push_back(x);
        };
        engine.OnSearchFailed = [this](std::int32_t, const std::string& u, const std::string& why) {
            Failures[u].push_back(why);
        };
        engine.OnSearchDone = [this](std::int32_t, const std::string& u) { Done.push_back(u); };
        // The path kept here is worked out from the event's user, id and name with the cache's own
        // naming, so a test can open the file.
        engine.OnThumbnail = [this](const std::string& u, const std::string& name, std::int32_t id,
                                    std::int32_t) { Thumbs[u].push_back(ThumbnailCacheFile(u, id, name)); };
        engine.OnThumbnailsDone = [this](std::int32_t, const std::string& u) { ThumbsDone.push_back(u); };
    }
    std::map<std::string, int> Counts;
    std::map<std::string, std::vector<int>> Pages;
    std::map<std::string, std::vector<TSearchResult>> Hits;
    std::map<std::string, std::vector<std::string>> Thumbs;
    std::map<std::string, std::vector<std::string>> Failures;
    std::vector<std::string> Done, ThumbsDone;
};

// Real pictures and a real video, made by the desktop's tools.
class SimpleSearchTest : public FriendPeersTest {
  protected:
    // The output path is added as the command's last argument. A missing tool or a failed run
    // gives an empty string, which the caller must check before use.
    static std::string MakeMedia(const std::string& name, const std::string& command) {
        const std::string path = testsupport::TestHome() + "/" + name;
        if (std::system((command + " " + path + " >/dev/null 2>&1").c_str()) != 0)
            return "";
        return path;
    }
};

// By kind: 120 pictures among other files, in pages of 50, 50 and 20, each with its thumbnail.
TEST_F(SimpleSearchTest, PicturesByKindInPagesOfFiftyWithThumbnails) {
    const std::string picture = MakeMedia("pic.jpg", "convert -size 320x200 gradient:red-blue");
    ASSERT_FALSE(picture.empty());
    // Only the first 120 match: the mp3 entries have the name but not the kind, the last four the
    // kind but not the name.
    StartFriend("bob", {"copies holiday jpg image 120 " + picture, "copies holiday mp3 audio 2 " + picture,
                        "copies other jpg image 4 " + picture});
    TSimpleSearch engine(pool.get());
    TRecorder seen(engine);
    TSearchImage byKind;
    byKind.SearchId = 1;
    byKind.Filename = "holiday";
    engine.Search("bob", byKind);
    ASSERT_TRUE(WaitUntil([&] { return seen.ThumbsDone.size() == 1; }, 110000));
    EXPECT_EQ(seen.Counts["bob"], 120);
    EXPECT_EQ(seen.Pages["bob"], (std::vector<int>{50, 50, 20}));
    EXPECT_EQ(seen.Done, std::vector<std::string>{"bob"});
    EXPECT_EQ(seen.Thumbs["bob"].size(), 120u);
    TBitmap tile;
    std::string bytes;
    ASSERT_TRUE(platform::ReadWholeFile(seen.Thumbs["bob"].front(), bytes));
    tile.LoadFromBmp(bytes);
    // 320x200 scaled to a width of 96 gives a height of 96 * 200 / 320 = 60.
    EXPECT_EQ(tile.Width(), 96);
    EXPECT_EQ(tile.Height(), 60);
    for (const TSearchResult& r : seen.Hits["bob"]) {
        EXPECT_EQ(r.FileType, "image");
        EXPECT_GT(r.DateShared, 0); // the date the file was shared reaches the list
    }
}

// By name over every kind: 120 hits; the videos among them are thumbnailed by the desktop's
// thumbnailer on the friend's side, the songs get none.
TEST_F(SimpleSearchTest, ByNameInPagesOfFiftyWithVideoThumbnails) {
    const std::string film =
        MakeMedia("film.mp4", "ffmpeg -y -f lavfi -i testsrc=size=160x120:rate=5 -t 1 -pix_fmt yuv420p");
    ASSERT_FALSE(film.empty());
    // The songs are copies of the same film, so it is the registered type and not the content that
    // decides about a thumbnail. 3 + 117 names hold the search word; the other two do not.
    StartFriend("bob", {"copies holiday mp4 video 3 " + film, "copies holidaysong mp3 audio 117 " + film,
                        "copies other mp4 video 2 " + film});
    TSimpleSearch engine(pool.get());
    TRecorder seen(engine);
    TSearchAll all;
    all.SearchId = 2;
    all.Filename = "holiday";
    engine.Search("bob", all);
    ASSERT_TRUE(WaitUntil([&] { return seen.ThumbsDone.size() == 1; }, 110000));
    EXPECT_EQ(seen.Counts["bob"], 120);
    EXPECT_EQ(seen.Pages["bob"], (std::vector<int>{50, 50, 20}));
    int videos = 0;
    for (const TSearchResult& r : seen.Hits["bob"])
        if (r.FileType == "video") {
            ++videos;
            EXPECT_TRUE(ThumbExists("bob", r.FileId, r.Name)) << r.Name;
        } else {
            EXPECT_FALSE(ThumbExists("bob", r.FileId, r.Name)) << r.Name;
        }
    EXPECT_EQ(videos, 3);
    EXPECT_EQ(seen.Thumbs["bob"].size(), 3u);
}

TEST_F(SimpleSearchTest, TwoFriendsAtOnceAndAFriendWhoGoesAway) {
    StartFriend("bob", {"random song1.mp3 audio 100", "random song2.mp3 audio 100"});
    StartFriend("carol", {"random song3.mp3 audio 100", "random tune.mp3 audio 100"});
    TSimpleSearch engine(pool.get());
    TRecorder seen(engine);
    TSearchAll all;
    all.SearchId = 5;
    all.Filename = "song";
    // Both searches run under the one id 5; the user id in each event keeps their results apart.
    // The word matches two files of bob's and one of carol's.
    engine.Search("bob", all);
    engine.Search("carol", all);
    ASSERT_TRUE(WaitUntil([&] { return seen.Done.size() == 2 && seen.ThumbsDone.size() == 2; }));
    EXPECT_EQ(seen.Counts["bob"], 2);
    EXPECT_EQ(seen.Counts["carol"], 1);
    EXPECT_EQ(seen.Hits["carol"].at(0).Name, "song3.mp3");
    EXPECT_TRUE(seen.Failures.empty());

    // Carol answers slowly, and goes away after her count: her part ends, no hang.
    TFriend& dave =
        StartFriend("dave", {"copies clip mp3 audio 120 " + testsupport::TestHome() + "/bob/Shared/song1.mp3",
                             "slow FSSch 1500"});
    TRecorder late(engine);
    all.SearchId = 6;
    all.Filename = "clip";
    engine.Search("dave", all);
    // The kill has to fall between the count and the last page. 120 files need three pages, and
    // the slowed answers leave time for it.
    ASSERT_TRUE(WaitUntil([&] { return late.Counts.count("dave") != 0; }));
    EXPECT_EQ(late.Counts["dave"], 120);
    dave.Process->Kill(SIGKILL);
    dave.Process->Wait();
    dave.Process.reset();
    // Both end events must come for a friend who is gone too, or a caller waiting for them would
    // hang.
    ASSERT_TRUE(WaitUntil([&] { return late.Done.size() == 1 && late.ThumbsDone.size() == 1; }, 60000));
    EXPECT_LT(late.Hits["dave"].size(), 120u);
    // He is named with what failed, once.
    EXPECT_EQ(late.Failures["dave"], std::vector<std::string>{"dave could not be reached"});
}

// A cancelled search raises nothing more.
TEST_F(SimpleSearchTest, CancelledSearchIsSilent) {
    StartFriend("bob", {"random a1.txt officedoc 10", "random a2.txt officedoc 10", "slow FSSch 800"});
    TSimpleSearch engine(pool.get());
    TRecorder seen(engine);
    TSearchAll all;
    all.SearchId = 9;
    all.Filename = "a";
    engine.Search("bob", all);
    // Cancelling after the count makes sure that the search is under way, with its pages still to
    // come.
    ASSERT_TRUE(WaitUntil([&] { return seen.Counts.count("bob") != 0; }));
    engine.CancelSearch(9);
    ASSERT_TRUE(WaitUntil([&] { return engine.SearchCount() == 0; }));
    // A condition that is never true makes this a plain pause: an event raised late gets time to
    // arrive before the checks.
    WaitUntil([] { return false; }, 300);
    EXPECT_TRUE(seen.Pages.empty());
    EXPECT_TRUE(seen.Done.empty());
}

} // namespace
