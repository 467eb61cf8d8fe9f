/*
 * Checks browsing of a friend's shared folders, from reading paths, listings and sizes up to the
 * window that shows them. The parsing tests feed literal text to the functions and need no friend.
 * The window tests let the fixture write a share and start bob in a helper process, open his
 * window with a browse call, and wait until loading has ended before they read anything from it.
 * The time-out test asks for a listing directly, from addresses that stay silent, with the pool's
 * command time-out shortened.
 */
#include "desktop/find/browsefriendform.h"
#include "desktop/find/findrules.h"
#include "desktop/find/friendshare.h"
#include "platform/services.h"
#include "sharing/downloadmanager.h"
#include "tests/desktop/find/findfixture.h"
#include "tests/network/stubbornpeers.h"

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

namespace {

using findtest::WaitUntil;

// The result is signed to match the size type that SizeText takes; a missing file makes file_size
// throw and fails the test.
std::int64_t FileSize(const std::string& path) {
    return static_cast<std::int64_t>(std::filesystem::file_size(path));
}

// Folders get a trailing slash to tell them from files. Sorting frees the checks from the order of
// the listing; it goes by bytes, so "<" and capitals come before small letters.
std::vector<std::string> Names(const TRemoteListing& l) {
    std::vector<std::string> names;
    for (const TRemoteFolder& f : l.Folders)
        names.push_back(f.Name + "/");
    for (const TRemoteFile& f : l.Files)
        names.push_back(f.Name);
    std::sort(names.begin(), names.end());
    return names;
}

// Both kinds of slash separate, and empty parts between or after them are dropped. A "." or ".."
// anywhere refuses the whole path instead of being resolved, so "\bob\..\alice" does not become
// alice's share.
TEST(BrowsePaths, SubPathsNameAFriendByUserIdAndNeverLeaveHisShare) {
    struct Case {
        const char* path;
        bool ok;
        const char* user;
        std::vector<std::string> folders;
    } const cases[] = {
        {"\\bob", true, "bob", {}},
        {"\\bob\\", true, "bob", {}},
        {"\\bob\\Music\\Old songs", true, "bob", {"Music", "Old songs"}},
        {"/bob/Music//Jazz/", true, "bob", {"Music", "Jazz"}},
        {"", false, "", {}},
        {"\\", false, "", {}},
        {"\\bob\\..\\alice", false, "", {}},
        {"\\bob\\.\\x", false, "", {}},
        {"\\..", false, "", {}},
    };
    for (const Case& c : cases) {
        std::string user;
        std::vector<std::string> folders;
        EXPECT_EQ(SplitBrowsePath(c.path, user, folders), c.ok) << c.path;
        // The outputs are compared only for accepted paths; after a refusal nothing is expected of
        // them.
        if (c.ok) {
            EXPECT_EQ(user, c.user) << c.path;
            EXPECT_EQ(folders, c.folders) << c.path;
        }
    }
    // Each of the 70 parts is a valid name, so only the depth can be the reason for the refusal.
    std::string deep = "\\bob";
    for (int i = 0; i < 70; ++i)
        deep += "\\d";
    std::string user;
    std::vector<std::string> folders;
    EXPECT_FALSE(SplitBrowsePath(deep, user, folders));
}

// Entries are judged one by one: a name with a slash, a backslash or ".." costs only its own
// entry, as does root.txt with id 1, and the rest of the listing stays Ok. Four of the seven files
// remain, in the order sent, which is what the indexes into Files below count on.
TEST(BrowsePaths, AFriendsListingIsReadWithCare) {
    const TRemoteListing l = ParseFolderListing(
        "<VXMessageResponse><files>"
        "<file id=\"12\" name=\"big.iso\" size=\"-1294967296\" filetype=\"general\" modifyTime=\"2026-01-02 "
        "03:04:05\"/>"
        "<file id=\"13\" name=\"../../etc/passwd\" size=\"10\"/>"
        "<file id=\"14\" name=\"a\\b.txt\" size=\"10\"/>"
        "<file id=\"1\" name=\"root.txt\"/>"
        "<file id=\"15\" name=\"&lt;b&gt;x.txt\" size=\"3\"/>"
        "<file id=\"16\" name=\"huge.bin\" size=\"5368709120\"/>"
        "<file id=\"17\" name=\"odd.bin\" size=\"12e3\"/>"
        "</files><folders><folder id=\"20\" name=\"Music\" FolderType=\"audio\" online=\"1\"/>"
        "<folder id=\"21\" name=\"..\"/></folders></VXMessageResponse>");
    ASSERT_TRUE(l.Ok);
    EXPECT_EQ(Names(l), (std::vector<std::string>{"<b>x.txt", "Music/", "big.iso", "huge.bin", "odd.bin"}));
    // -1294967296 + 4294967296 = 3000000000.
    EXPECT_EQ(l.Files[0].Size, 3000000000LL); // an older peer's low 32 bits, read unsigned
    EXPECT_EQ(l.Files[2].Size, 5368709120LL); // past 4 GiB, whole
    EXPECT_EQ(l.Files[3].Size, -1);           // no size that can be read: never taken as 0
    EXPECT_EQ(l.Folders[0].FolderType, "audio");
    // A fault is well-formed XML but no listing, so it must not pass for an empty folder.
    EXPECT_FALSE(
        ParseFolderListing("<fault><faultcode>1</faultcode><faultstring>no</faultstring></fault>").Ok);
    EXPECT_FALSE(ParseFolderListing("not xml").Ok);
    EXPECT_FALSE(ParseFolderListing("").Ok);
}

// A negative number n down to -2147483648 stands for n + 4294967296, so -1 gives 4294967295. Text
// that is not wholly a decimal number, blanks at either end included, gives -1, and so does
// 9999999999999999999, which is above the largest 64-bit signed value.
TEST(BrowsePaths, ListedSizesOfEveryWidth) {
    struct Case {
        const char* text;
        std::int64_t size;
    } const cases[] = {
        {"0", 0},
        {"12345", 12345},
        {"2147483647", 2147483647LL},
        {"4294967296", 4294967296LL},
        {"5368709120", 5368709120LL},
        {"999999999999999999", 999999999999999999LL},
        {"-1", 4294967295LL},          // older peers: the low 32 bits, signed
        {"-2147483648", 2147483648LL}, // the least of them
        {"-2147483649", -1},           // no 32-bit number
        {"9999999999999999999", -1},   // does not fit
        {"", -1},
        {"-", -1},
        {" 12", -1},
        {"12 ", -1},
        {"0x10", -1},
        {"1.5", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseListedSize(c.text), c.size) << '"' << c.text << '"';
}

class BrowseTest : public findtest::FriendShareTest {
  protected:
    void TearDown() override {
        // The windows and the engines only they use, while the friend still answers.
        platform::CloseServices(platform::TService::SimpleSearch);
        FriendShareTest::TearDown();
    }
    // The window is looked up on each call, and the result is null while bob has none.
    static TBrowseFriendFrm* Window() { return FindBrowseWindow("bob"); }
    // True at once for a window that has already loaded, so the waits after a later browse call or
    // click rely on Loading being set before that call returns.
    static bool Loaded() { return Window() != nullptr && !Window()->Loading(); }
};

TEST_F(BrowseTest, BrowsesAFriendsFoldersFromASubPathWithThumbnails) {
    const std::string share = MakeShare();
    StartBob(share);

    ASSERT_TRUE(BrowseShellFolder("\\bob"));
    ASSERT_TRUE(WaitUntil(Loaded));
    TBrowseFriendFrm* w = Window();
    ASSERT_TRUE(w->Listing().Ok);
    // The bare friend path shows his root, which lists the shared folder itself; there is nothing
    // above it, so "up" is disabled.
    EXPECT_EQ(Names(w->Listing()), (std::vector<std::string>{"bobshare/"}));
    EXPECT_TRUE(w->CurrentPath().isEmpty());
    EXPECT_FALSE(w->findChild<QToolButton*>("btnUp")->isEnabled());

    // The action window's and the Find window's way in: a sub-path, names in any case.
    ASSERT_TRUE(BrowseShellFolder("\\bob\\BOBSHARE\\beach"));
    EXPECT_EQ(Window(), w); // one window per friend
    ASSERT_TRUE(WaitUntil(Loaded));
    // The path takes the friend's own spelling, "Beach", not the "beach" that was asked for.
    EXPECT_EQ(w->CurrentPath(), QStringList({"bobshare", "Beach"}));
    EXPECT_EQ(Names(w->Listing()), (std::vector<std::string>{"sea.png"}));
    // Thumbnails can arrive after the listing, so they need a wait of their own.
    ASSERT_TRUE(WaitUntil([&] { return w->ThumbnailCount() == 1; }));
    EXPECT_EQ(w->findChild<QLabel*>("labelPath")->text(), "bob/bobshare/Beach");

    w->findChild<QToolButton*>("btnUp")->click();
    ASSERT_TRUE(WaitUntil(Loaded));
    EXPECT_EQ(w->CurrentPath(), QStringList({"bobshare"}));
    EXPECT_EQ(Names(w->Listing()), (std::vector<std::string>{"Beach/", "data.bin", "notes.txt", "pic.jpg"}));
    for (const TRemoteFile& f : w->Listing().Files) {
        if (f.Name == "data.bin") {
            EXPECT_EQ(f.Size, 300000);
        }
    }
    QTreeWidget* list = w->findChild<QTreeWidget*>("listFiles");
    ASSERT_EQ(list->topLevelItemCount(), 4);
    // Folders first, then files by name; a column's header sorts by it, folders still first.
    auto rows = [&] {
        // Name and size are joined by a space; a folder has no size text, which leaves "Beach "
        // with the space at its end.
        QStringList names;
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            names << list->topLevelItem(i)->text(0) + " " + list->topLevelItem(i)->text(1);
        return names;
    };
    // 300000 / 1024 is 292.97 and is cut, not rounded, to 292. The size of pic.jpg depends on the
    // JPEG writer, so its text is worked out from the file on disk.
    EXPECT_EQ(rows(), QStringList({"Beach ", "data.bin 292 KB", "notes.txt 22 bytes",
                                   "pic.jpg " + SizeText(FileSize(share + "/pic.jpg"))}));
    // Descending by size puts the 300000 bytes first and the 22 bytes last among the files,
    // wherever pic.jpg falls between them.
    list->header()->setSortIndicator(1, Qt::DescendingOrder);
    EXPECT_EQ(rows().first(), "Beach ");
    EXPECT_EQ(rows().at(1), "data.bin 292 KB");
    EXPECT_EQ(rows().last(), "notes.txt 22 bytes");
    list->header()->setSortIndicator(0, Qt::AscendingOrder);
    ASSERT_TRUE(WaitUntil([&] { return w->ThumbnailCount() == 1; })); // the picture; text has none

    // Files are fetched through the download manager, identical.
    const std::string target = testsupport::TestHome() + "/Downloads";
    std::filesystem::create_directories(target);
    w->SetDownloadFolder(QString::fromStdString(target));
    list->clearSelection();
    // The name must be in the list: value(0) of an empty result is null and the call on it would
    // crash.
    list->findItems("data.bin", Qt::MatchExactly).value(0)->setSelected(true);
    list->findItems("notes.txt", Qt::MatchExactly).value(0)->setSelected(true);
    ASSERT_TRUE(w->findChild<QPushButton*>("btnDownload")->isEnabled());
    w->findChild<QPushButton*>("btnDownload")->click();
    // A request count of 0 alone would not show that anything had been fetched, so the wait also
    // compares the contents of one file.
    ASSERT_TRUE(WaitUntil([&] {
        return DownloadManagerInstance()->RequestCount() == 0 &&
               findtest::Bytes(target + "/notes.txt") == findtest::Bytes(share + "/notes.txt");
    }));
    // EXPECT_TRUE on the comparison keeps a failure from printing 300000 bytes twice.
    EXPECT_TRUE(findtest::Bytes(target + "/data.bin") == findtest::Bytes(share + "/data.bin"));
    // Bytes returns an empty string for a file it can't read, so two unreadable files would
    // compare equal; the size rules that out.
    EXPECT_EQ(findtest::Bytes(target + "/data.bin").size(), 300000u);

    // A double click (activation) on a folder goes down.
    QTreeWidgetItem* beach = list->findItems("Beach", Qt::MatchExactly).value(0);
    ASSERT_NE(beach, nullptr);
    // The signal is emitted directly because whether one click or two activates an item depends on
    // the platform's style.
    emit list->itemActivated(beach, 0);
    ASSERT_TRUE(WaitUntil(Loaded));
    EXPECT_EQ(w->CurrentPath(), QStringList({"bobshare", "Beach"}));
}

// A friend who vanished silently (his address drops what is sent to it, or his program takes the
// connection and never answers): his listing fails within one command's time-out in all, reaching
// him and every attempt included, and says he could not be reached.
using ListingTest = findtest::FriendShareTest;

TEST_F(ListingTest, AFriendWhoVanishedSilentlyFailsWithinTheCommandsBound) {
    networktest::UnansweredPort dropping;
    // This server accepts and reads whatever arrives but sends nothing back. It leaves the loop
    // when the other side closes or the server is stopped.
    networktest::ScriptedServer mute([](int fd, const std::atomic<bool>& stop) {
        while (networktest::ScriptedServer::Readable(fd, stop)) {
            char buffer[4096];
            if (::recv(fd, buffer, sizeof buffer, 0) <= 0)
                return;
        }
    });
    const auto bound = std::chrono::milliseconds(2000);
    // The current timings are copied and only the command time-out is changed. The copy is kept,
    // as it is set again after each FreeTessalyPool.
    TPoolTimings timings = TessalyPoolInstance().Timings();
    timings.CommandTimeoutMs = static_cast<int>(bound.count());
    TessalyPoolInstance().SetTimings(timings);
    for (const std::uint16_t port : {dropping.Port(), mute.Port()}) {
        SCOPED_TRACE(port == mute.Port() ? "never answers" : "drops");
        TTransportSettings::StoreNodeInfo(
            {"dave", "127.0.0.1", port, 0, "Online", vectors::kPublic512, kNodeFlagOnline});
        const auto start = std::chrono::steady_clock::now();
        const TRemoteListing listing = ListFriendFolder("dave", friendshare::kRootFolder);
        // The margin covers the local steps around the requests on a loaded machine.
        EXPECT_LT(std::chrono::steady_clock::now() - start, bound + std::chrono::seconds(2));
        EXPECT_FALSE(listing.Ok);
        EXPECT_EQ(listing.Failure, "dave could not be reached");
        FreeTessalyPool(); // the next friend's address is another's
        TessalyPoolInstance().SetTimings(timings);
    }
}

TEST_F(BrowseTest, AMissingFolderOrFriendIsShownAsSuch) {
    StartBob(MakeShare());
    ASSERT_TRUE(BrowseShellFolder("\\bob\\bobshare\\Nowhere"));
    ASSERT_TRUE(WaitUntil(Loaded));
    // The missing last part is dropped and the nearest folder that exists is opened, with the
    // status telling the user so.
    EXPECT_EQ(Window()->CurrentPath(), QStringList({"bobshare"}));
    EXPECT_EQ(Window()->findChild<QLabel*>("labelStatus")->text(),
              "The folder was not found; the nearest folder is shown.");

    // A refused path opens no window, neither for bob's path nor for the carol it seems to lead
    // to.
    EXPECT_FALSE(BrowseShellFolder("\\bob\\..\\carol"));
    EXPECT_EQ(FindBrowseWindow("carol"), nullptr);

    // Nobody answers for carol.
    ASSERT_TRUE(BrowseFriend("carol"));
    ASSERT_TRUE(
        WaitUntil([] { return FindBrowseWindow("carol") && !FindBrowseWindow("carol")->Loading(); }, 60000));
    EXPECT_EQ(FindBrowseWindow("carol")->findChild<QLabel*>("labelStatus")->text(),
              "The friend's files could not be listed.");

    // Dave is on line but nothing answers at his address: the window says what failed.
    TTransportSettings::StoreNodeInfo(
        {"dave", "127.0.0.1", ClosedPort(), 0, "Online", vectors::kPublic512, kNodeFlagOnline});
    ASSERT_TRUE(BrowseFriend("dave"));
    ASSERT_TRUE(
        WaitUntil([] { return FindBrowseWindow("dave") && !FindBrowseWindow("dave")->Loading(); }, 60000));
    // The listing's failure, "dave could not be reached", is added as a sentence of its own and
    // gets its full stop here.
    EXPECT_EQ(FindBrowseWindow("dave")->findChild<QLabel*>("labelStatus")->text(),
              "The friend's files could not be listed. dave could not be reached.");
}

} // namespace
