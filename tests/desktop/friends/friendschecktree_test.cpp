// The friends check tree: its rows, the marks for mixed selections of files and folders, the
// clicks, the per-path changes those marks and clicks make, and a real share run applying them.
#include "desktop/friends/friendschecktree.h"

#include "common/base/pathinfo.h"
#include "common/db/contactslist.h"
#include "common/db/filetables.h"
#include "common/db/securitytables.h"
#include "common/db/userstable.h"
#include "desktop/friends/friendschecktreeview.h"
#include "sharing/profiletable.h"
#include "sharing/sharemanager.h"
#include "tests/desktop/desktopapp.h"
#include "tests/support/testhome.h"
#include "tests/support/wait.h"

#include <QMouseEvent>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

using testsupport::WaitUntil;

// ann, bob and carol (nickname "Aardvark", which sorts before "All my Friends") are friends;
// pete's invitation is pending. A folder on disk holds the files to share.
class CheckTreeTest : public ::testing::Test {
  protected:
    // The application object comes first because Qt widgets cannot be made without one, and the
    // tables are created before the rows that go into them. Only carol gets a profile, so ann and
    // bob are listed under their user names.
    void SetUp() override {
        DesktopApp();
        testsupport::MarkInstalled();
        PathInfo();
        CreateUserTables();
        CreateFileTables();
        CreateSecurityTables();
        TQVContactsList model;
        TGroupItem& all = model.GetGroup(0);
        for (const char* name : {"ann", "bob", "carol"})
            all.AddUser(name, "Offline");
        all.AddPendingUser("pete");
        TProfileTable().AddRecord("carol", "", "", "", "", "", "Aardvark", "", false);
        disk_ = testsupport::TestHome() + "/disk";
        fs::create_directories(disk_);
    }
    // Drops the manager together with any sender a test gave it; such a sender holds references to
    // that test's local variables.
    void TearDown() override { FreeShareManager(); }

    // Makes the missing parent folders, then returns the full path, which is also the path the
    // shares are stored under. The stream is a temporary, so the file is written and closed when
    // its statement ends.
    std::string Write(const std::string& relative, const std::string& content = "bytes") {
        const std::string path = disk_ + "/" + relative;
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    // Takes users before groups, while the share calls take groups first. Their last two lists are
    // the groups and users to remove, left empty here.
    static void ShareWith(const std::string& path, const TNameList& users, const TNameList& groups = {}) {
        if (fs::is_directory(path))
            ShareDirectory(path, groups, users, {}, {});
        else
            ShareFile(path, groups, users, {}, {});
    }
    static const TContactRec& Row(const TFriendRows& rows, const char* userName) {
        for (const TContactRec& r : rows)
            if (r.UserName == userName)
                return r;
        throw std::runtime_error(std::string("no row ") + userName);
    }
    // "T" ticked, "P" partial, "-" neither, for All my Friends, ann, bob, carol.
    static std::string Marks(const TFriendRows& rows) {
        std::string out;
        // The order is fixed by this list and not by the rows, where carol comes before ann, so
        // the last character always means carol.
        for (const char* name : {"All Users", "ann", "bob", "carol"}) {
            const TContactRec& r = Row(rows, name);
            out += r.Checked ? "T" : r.Partial ? "P" : "-";
        }
        return out;
    }

    std::string disk_;
};

TEST_F(CheckTreeTest, RowsStartWithAllMyFriendsAndLeaveOutPendingAndFilteredFriends) {
    const TFriendRows rows = LoadFriendRows("");
    // The row for all friends plus ann, bob and carol make 4; pete is left out while his
    // invitation is pending.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_TRUE(rows[0].IsAllFriends);
    EXPECT_EQ(rows[0].SortName, "All my Friends");
    EXPECT_EQ(rows[0].UserName, "All Users");
    // "Aardvark" sorts before "All my Friends" and still comes after it.
    EXPECT_EQ(rows[1].SortName, "Aardvark");
    EXPECT_EQ(rows[1].UserName, "carol");
    EXPECT_EQ(rows[2].UserName, "ann");
    EXPECT_EQ(rows[3].UserName, "bob");
    // The row for all friends is not counted, so 4 rows give 3.
    EXPECT_EQ(FriendRowCount(rows), 3);

    EXPECT_EQ(FriendRowCount(LoadFriendRows("AARD")), 1); // the display name, any case
    // A filter that matches nobody still leaves the first row, so callers can rely on rows[0].
    const TFriendRows none = LoadFriendRows("zz");
    ASSERT_EQ(none.size(), 1u);
    EXPECT_TRUE(none[0].IsAllFriends);
}

TEST_F(CheckTreeTest, MarksComeFromEveryPathOfTheSelection) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::pair<TNameList, TNameList>>> shares; // path: users, groups
        std::vector<std::string> selection;
        const char* marks;
        // What MarkSharedFriends returns: how many friends are ticked or partial, 0 when the group
        // of all friends is marked, and -1 when nothing is shared. SharedWithCaption takes the
        // same numbers.
        int count;
    };
    const std::string a = Write("a.txt"), b = Write("b.txt"), c = Write("c.txt");
    const std::string folder = disk_ + "/photos";
    Write("photos/p.jpg");
    // A tick needs a grant on every selected file: with a and b selected, ann on both is "T" and
    // bob on one is "P". A folder's grant gives no more than "P", even next to a file shared with
    // the same friend. The group is tried on the first and on the last file alone, so a result
    // taken from one end of the selection would show.
    const Case cases[] = {
        {"one file shared with two friends", {{a, {{"ann", "bob"}, {}}}}, {a}, "-TT-", 2},
        {"a friend on both files, another on one",
         {{a, {{"ann", "bob"}, {}}}, {b, {{"ann"}, {}}}},
         {a, b},
         "-TP-",
         2},
        {"a folder shared with a friend", {{folder, {{"ann"}, {}}}}, {folder}, "-P--", 1},
        {"a folder and a file both shared with a friend",
         {{folder, {{"ann"}, {}}}, {a, {{"ann"}, {}}}},
         {folder, a},
         "-P--",
         1},
        {"one file shared with all friends", {{a, {{}, {"All Users"}}}}, {a}, "T---", 0},
        {"two files both shared with all friends",
         {{a, {{}, {"All Users"}}}, {b, {{}, {"All Users"}}}},
         {a, b},
         "T---",
         0},
        {"all friends on the first file only", {{a, {{}, {"All Users"}}}}, {a, b}, "P---", 0},
        {"all friends on the last file only", {{b, {{}, {"All Users"}}}}, {a, b}, "P---", 0},
        {"a folder shared with all friends", {{folder, {{}, {"All Users"}}}}, {folder}, "P---", 0},
        {"nothing shared", {}, {a, c}, "----", -1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        for (const auto& [path, grants] : k.shares)
            ShareWith(path, grants.first, grants.second);
        // Loaded afresh for each case, so marks from the case before cannot stay in the rows.
        TFriendRows rows = LoadFriendRows("");
        TShareMarks marks;
        EXPECT_EQ(MarkSharedFriends(rows, k.selection, marks), k.count);
        EXPECT_EQ(Marks(rows), k.marks);
        // There is one entry for each selected path, also for paths without a grant, so the lists
        // can be matched with the selection by position.
        EXPECT_EQ(marks.UsersPerPath.size(), k.selection.size());
        EXPECT_EQ(marks.GroupsPerPath.size(), k.selection.size());
        // Undo for the next case: nobody keeps any grant.
        for (const auto& [path, grants] : k.shares) {
            // Names the group and every friend, whether or not the case granted them anything, so
            // one call clears any case.
            if (fs::is_directory(path))
                ShareDirectory(path, {}, {}, {"All Users"}, {"ann", "bob", "carol"});
            else
                ShareFile(path, {}, {}, {"All Users"}, {"ann", "bob", "carol"});
        }
    }
}

TEST_F(CheckTreeTest, TheSharedWithCaption) {
    // -1 stands for no share and 0 for the group, so neither is worded as a number of friends; 1
    // takes the singular.
    EXPECT_EQ(SharedWithCaption(-1), "Shared with ...");
    EXPECT_EQ(SharedWithCaption(0), "Shared with \"All my Friends\"");
    EXPECT_EQ(SharedWithCaption(1), "Shared with 1 friend");
    EXPECT_EQ(SharedWithCaption(2), "Shared with 2 friends");
}

TEST_F(CheckTreeTest, ClicksFollowTheTickRules) {
    TFriendRows rows = LoadFriendRows("");
    // Looks the index up by name because the rows are sorted by display name: carol is at 1, ann
    // at 2 and bob at 3.
    const auto at = [&](const char* name) {
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (rows[i].UserName == name)
                return static_cast<int>(i);
        return -1;
    };
    ToggleFriendNode(rows, at("ann"));
    ToggleFriendNode(rows, at("bob"));
    EXPECT_EQ(Marks(rows), "-TT-");
    EXPECT_EQ(GetTickedFriends(rows), "ann,bob");
    ToggleFriendNode(rows, at("All Users")); // all friends: every friend's tick goes
    EXPECT_EQ(Marks(rows), "T---");
    EXPECT_EQ(GetTickedFriends(rows), "carol,ann,bob"); // every friend, in row order
    ToggleFriendNode(rows, at("ann"));                  // a friend: all friends goes
    EXPECT_EQ(Marks(rows), "-T--");

    // Set by hand, as a click never produces a partial mark. Leaving it takes two clicks: the
    // first only clears it, the second ticks.
    rows[static_cast<std::size_t>(at("bob"))].Partial = true;
    ToggleFriendNode(rows, at("bob")); // partial -> unticked -> ticked
    EXPECT_EQ(Marks(rows), "-T--");
    ToggleFriendNode(rows, at("bob"));
    EXPECT_EQ(Marks(rows), "-TT-");

    rows[static_cast<std::size_t>(at("carol"))].Partial = true;
    // Ann and bob lose their ticks here, while carol's partial mark survives because it stands for
    // a grant on some of the paths.
    UncheckAll(rows); // partial marks stay
    EXPECT_EQ(Marks(rows), "---P");
    // Ticks each friend and leaves the first row alone, so this is not the same as clicking "All
    // my Friends". Carol's partial mark gives way to a tick, and the call with false leaves no
    // mark of either kind.
    SetAllFriends(rows, true);
    EXPECT_EQ(Marks(rows), "-TTT");
    SetAllFriends(rows, false);
    EXPECT_EQ(Marks(rows), "----");
}

TEST_F(CheckTreeTest, PartialRowsChangeNoPathAndTickedRowsChangeEveryPath) {
    const std::string a = Write("a.txt"), b = Write("b.txt");
    // Only the last file is shared with all friends; bob has both, ann the first only.
    ShareWith(b, {"bob"}, {"All Users"});
    ShareWith(a, {"ann", "bob"});
    TFriendRows rows = LoadFriendRows("");
    const auto at = [&](const char* name) {
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (rows[i].UserName == name)
                return static_cast<int>(i);
        return -1;
    };
    TShareMarks marks;
    MarkSharedFriends(rows, {a, b}, marks);
    // The group is on b only and ann on a only, so both are partial; bob is on both files and
    // ticked; carol has nothing.
    ASSERT_EQ(Marks(rows), "PPT-");

    // Unticking bob removes him from both; the partial rows (all friends, ann) change no path.
    ToggleFriendNode(rows, at("bob"));
    TShareChanges changes;
    // The result counts what is newly granted, so a change that only removes gives 0. The lists
    // hold one entry for each path, in the order a, b.
    EXPECT_EQ(ComputeShareChanges(rows, marks, changes), 0);
    EXPECT_EQ(changes.UsersToRemove, (std::vector<TNameList>{{"bob"}, {"bob"}}));
    EXPECT_EQ(changes.UsersToAdd, (std::vector<TNameList>{{}, {}}));
    EXPECT_EQ(changes.GroupsToAdd, (std::vector<TNameList>{{}, {}}));
    EXPECT_EQ(changes.GroupsToRemove, (std::vector<TNameList>{{}, {}}));

    // Ticking carol adds her to both (and, as a ticked friend, clears all friends: the group goes
    // from the path that had it).
    ToggleFriendNode(rows, at("carol"));
    ASSERT_EQ(Marks(rows), "-P-T");
    // Carol is new on two paths, which gives 2. The same changes object is passed again and bob is
    // still listed once for each path, so every call must replace the lists and not add to them.
    EXPECT_EQ(ComputeShareChanges(rows, marks, changes), 2);
    EXPECT_EQ(changes.UsersToAdd, (std::vector<TNameList>{{"carol"}, {"carol"}}));
    EXPECT_EQ(changes.UsersToRemove, (std::vector<TNameList>{{"bob"}, {"bob"}}));
    // Her tick turned the group's partial mark into an unticked one, which now counts as a
    // removal. Only b had the group, so the entry for a stays empty.
    EXPECT_EQ(changes.GroupsToRemove, (std::vector<TNameList>{{}, {"All Users"}}));

    // Ticking all friends gives both paths the group, and every friend's own grant gives way.
    ToggleFriendNode(rows, at("All Users"));
    ASSERT_EQ(Marks(rows), "T---");
    // Both paths list the group but the result is 1, because b already had it and only a gains it.
    EXPECT_EQ(ComputeShareChanges(rows, marks, changes), 1);
    EXPECT_EQ(changes.GroupsToAdd, (std::vector<TNameList>{{"All Users"}, {"All Users"}}));
    EXPECT_EQ(changes.GroupsToRemove, (std::vector<TNameList>{{}, {}}));
    // Every friend is listed for both paths in row order, carol included, although she holds no
    // grant on either.
    EXPECT_EQ(changes.UsersToRemove,
              (std::vector<TNameList>{{"carol", "ann", "bob"}, {"carol", "ann", "bob"}}));
    EXPECT_EQ(changes.UsersToAdd, (std::vector<TNameList>{{}, {}}));
}

TEST_F(CheckTreeTest, ATickedFriendOnAFolderIsGrantedTheFolderAgain) {
    // A folder's grant says nothing of what was added below it since: ticking gives the walk again.
    Write("photos/p.jpg");
    const std::string folder = disk_ + "/photos";
    ShareWith(folder, {"ann"});
    TFriendRows rows = LoadFriendRows("");
    TShareMarks marks;
    MarkSharedFriends(rows, {folder}, marks);
    ASSERT_EQ(Marks(rows), "-P--");
    // Row 2 is ann: all friends come first, then carol as "Aardvark", then ann.
    ToggleFriendNode(rows, 2); // partial -> unticked
    ToggleFriendNode(rows, 2); // -> ticked
    ASSERT_EQ(Marks(rows), "-T--");
    TShareChanges changes;
    // The result and the list differ on purpose: ann already has the folder, so nothing is counted
    // as new, yet she must be in UsersToAdd for the folder to be walked again.
    EXPECT_EQ(ComputeShareChanges(rows, marks, changes), 0); // not new to her
    EXPECT_EQ(changes.UsersToAdd, (std::vector<TNameList>{{"ann"}}));
}

TEST_F(CheckTreeTest, CountingFilesSkipsHiddenEntriesAndNeverFollowsFolderLinks) {
    Write("tree/one.txt");
    Write("tree/sub/two.txt");
    Write("tree/.hidden/three.txt");
    Write("tree/.four");
    // The link points back to its own ancestor, so a count that followed it would go round in
    // circles.
    fs::create_directory_symlink(disk_ + "/tree", disk_ + "/tree/sub/loop"); // counted as one link
    const std::string file = Write("single.txt");
    const std::vector<std::string> paths{disk_ + "/tree", file, disk_ + "/missing"};
    // The tree gives one.txt, sub/two.txt and the link, which makes 3. A single file counts as 1
    // and a missing path as 0, so the answers keep the positions of the paths.
    EXPECT_EQ(CountFilesBelowList(paths), (std::vector<std::int64_t>{3, 1, 0}));
    // The text form has one number per line, each ended by a line break, the last one too.
    EXPECT_EQ(CountFilesBelow(paths), "3\n1\n0\n");
}

TEST_F(CheckTreeTest, TheTreeWidgetTogglesOnAClickAndAppliesThroughTheShareManager) {
    const std::string a = Write("a.txt"), b = Write("b.txt");
    // Bob gets one of the two files, so he shows as partial and the run at the end must leave his
    // grants as they are.
    ShareWith(a, {"bob"});
    std::vector<std::pair<std::string, std::string>> told;
    // Collects the messages to friends so that their text can be checked below.
    ShareManagerInstance()->SetSender(
        [&told](const std::string& who, const std::string& text) { told.emplace_back(who, text); });

    TFriendsCheckTree tree;
    tree.resize(240, 200);
    tree.show();
    std::optional<TMarkResult> marked;
    // The marks are delivered through a callback, so marked stays empty until it has run and
    // nothing may be read from it before the wait ends.
    MarkFriendsForPaths(&tree, "", {a, b}, [&](TMarkResult r) { marked = std::move(r); });
    ASSERT_TRUE(WaitUntil([&] { return marked.has_value(); }));
    ASSERT_FALSE(marked->Failed);
    EXPECT_EQ(marked->Count, 1);
    // A partial friend is not a ticked one, so the list is empty although bob is counted as 1.
    EXPECT_EQ(marked->TickedBefore, "");
    EXPECT_EQ(marked->Marks.Counts, (std::vector<std::int64_t>{1, 1}));
    tree.SetRows(marked->Rows);
    ASSERT_EQ(Marks(tree.Rows()), "--P-");

    int toggled = -1;
    tree.OnToggled = [&](int index) { toggled = index; };
    const int ann = tree.IndexOf("ann");
    // The centre of the row is taken in viewport coordinates, and the events go to the viewport,
    // where Qt's item views receive the mouse.
    const QPoint centre = tree.visualRect(tree.model()->index(ann, 0)).center();
    QMouseEvent press(QEvent::MouseButtonPress, centre, tree.viewport()->mapToGlobal(centre), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, centre, tree.viewport()->mapToGlobal(centre),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(tree.viewport(), &press);
    QCoreApplication::sendEvent(tree.viewport(), &release);
    EXPECT_EQ(toggled, ann);
    EXPECT_EQ(Marks(tree.Rows()), "-TP-");
    EXPECT_FALSE(tree.grab().isNull()); // paints every state

    TShareChanges changes;
    // Compares the rows after the click with the marks taken before it, so the difference is ann's
    // tick and nothing else.
    ComputeShareChanges(tree.Rows(), marked->Marks, changes);
    TShareRun* run = ApplyShareChanges(&tree, marked->Marks, marked->TickedBefore, changes);
    ASSERT_NE(run, nullptr);
    // The run closing and the message going out are separate events, so both are awaited before
    // either is checked.
    ASSERT_TRUE(WaitUntil([&] { return run->Closed() && told.size() == 1; }));
    EXPECT_EQ(run->SharedCount(), 2);
    // Ann gets one message for both files: the count, then each name, every part followed by "^".
    // Bob's grants did not change and he is told nothing.
    EXPECT_EQ(told[0], (std::pair<std::string, std::string>{"ann", "2^a.txt^b.txt^"}));
    for (const std::string& path : {a, b}) {
        TNameList groups, users;
        ASSERT_TRUE(FetchFileSecurity(path, groups, users));
        // Sorted because the check is about who has the file and not about the order in which the
        // names are stored.
        std::sort(users.begin(), users.end());
        // Bob was partial, so he keeps a and does not gain b; ann ends up with both.
        EXPECT_EQ(users, path == a ? (TNameList{"ann", "bob"}) : (TNameList{"ann"})) << path;
    }
}

} // namespace
