#include "sharing/fslocalutils.h"

#include "common/base/pathinfo.h"
#include "common/db/contactslist.h"
#include "common/db/filetables.h"
#include "common/db/qvtable.h"
#include "common/db/securitytables.h"
#include "common/db/sharedentity.h"
#include "common/db/sqlitedatabase.h"
#include "common/db/userstable.h"
#include "sharing/sharesession.h"
#include "tests/support/helperprocess.h"
#include "tests/support/sharedb.h"
#include "tests/support/testhome.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <tuple>

namespace fs = std::filesystem;

namespace {

using testsupport::AddGroup;
using testsupport::AddUser;

using Names = std::set<std::string>;

struct FolderRow {
    std::int32_t Id = 0;
    std::int32_t ParentId = 0;
    std::string Name;
    std::string SharePath;
};

struct Report {
    std::string Path;
    int Code = 0;
    bool operator<(const Report& o) const { return std::tie(Path, Code) < std::tie(o.Path, o.Code); }
    bool operator==(const Report& o) const { return Path == o.Path && Code == o.Code; }
};

// A user with friends ann, o'brien and Zoë, the all-contacts group (ann and Zoë) and the group
// "Rock 'n' roll" (o'brien); a disk tree below the test's home made by each test.
class ShareEngineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::MarkInstalled();
        PathInfo();
        CreateUserTables();
        CreateFileTables();
        CreateSecurityTables();
        disk_ = testsupport::TestHome() + "/disk";
        fs::create_directories(disk_);
        ann_ = AddUser("ann");
        obrien_ = AddUser("o'brien");
        zoe_ = AddUser("Zoë");
        all_ = AddGroup(kAllUsersGroup);
        rock_ = AddGroup("Rock 'n' roll");
    }

    std::string Write(const std::string& relative, const std::string& content = "some bytes") {
        const std::string path = disk_ + "/" + relative;
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    std::string Dir(const std::string& relative) {
        const std::string path = disk_ + "/" + relative;
        fs::create_directories(path);
        return path;
    }

    static std::unique_ptr<TSQLiteTable> Query(const std::string& sql) {
        return OpenTable<TSecurityTable>()->RunQuery(sql);
    }
    static void Exec(const std::string& sql) { OpenTable<TSecurityTable>()->RunStatement(sql); }
    static int Count(const std::string& sql) { return Query(sql)->Count(); }

    static std::optional<FolderRow> Folder(const std::string& path) {
        auto t = Query(
            "select directory_id,parent_id,directory_name,share_path from directory where full_path = " +
            SQLString(path));
        if (t->Count() == 0)
            return std::nullopt;
        return FolderRow{t->FieldAsInteger(0), t->FieldAsInteger(1), t->FieldAsString(2),
                         t->FieldAsString(3)};
    }
    static std::int32_t FileId(const std::string& path) {
        auto t =
            Query("select file.file_id from file,directory where file.directory_id = directory.directory_id "
                  "and directory.full_path = " +
                  SQLString(ShareFolderOf(path)) + " and file.file_name = " + SQLString(ShareNameOf(path)));
        return t->Count() == 0 ? -1 : t->FieldAsInteger(0);
    }
    // "u:<friend>" and "g:<group>" of each grant of the file or folder.
    static Names Grants(std::int32_t fileDirId) {
        Names out;
        auto u = Query("select users.users_name from users,security where security.isgroup = 0 and "
                       "users.users_id = security.entity_id and security.filedir_id = " +
                       std::to_string(fileDirId));
        for (; !u->Eof(); u->Next())
            out.insert("u:" + u->FieldAsString(0));
        auto g = Query("select groups.group_name from groups,security where security.isgroup = 1 and "
                       "groups.groups_id = security.entity_id and security.filedir_id = " +
                       std::to_string(fileDirId));
        for (; !g->Eof(); g->Next())
            out.insert("g:" + g->FieldAsString(0));
        return out;
    }
    static Names FolderGrants(const std::string& path) {
        auto f = Folder(path);
        return f ? Grants(f->Id) : Names{"<no row>"};
    }
    static Names FileGrants(const std::string& path) {
        const std::int32_t id = FileId(path);
        return id == -1 ? Names{"<no row>"} : Grants(id);
    }

    // A progress handler that records every report.
    TShareProgress Recorder() {
        return [this](const std::string& name, int code) { reports_.push_back({name, code}); };
    }
    std::set<Report> Reported() const { return {reports_.begin(), reports_.end()}; }

    std::string disk_;
    std::int32_t ann_ = 0, obrien_ = 0, zoe_ = 0, all_ = 0, rock_ = 0;
    std::vector<Report> reports_;
    const TNameList none_;
};

TEST_F(ShareEngineTest, PathHelpers) {
    struct Case {
        const char* path;
        const char* trimmed;
        const char* folder;
        const char* name;
    };
    const Case cases[] = {
        {"/a/b/c.txt", "/a/b/c.txt", "/a/b", "c.txt"},
        {"/a/b/", "/a/b", "/a", "b"},
        {"/a//", "/a", "/", "a"},
        {"/x", "/x", "/", "x"},
        {"/", "/", "/", "/"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ShareTrimPath(c.path), c.trimmed) << c.path;
        EXPECT_EQ(ShareFolderOf(c.path), c.folder) << c.path;
        EXPECT_EQ(ShareNameOf(c.path), c.name) << c.path;
    }
}

// A file in a folder never shared: the folder gets a top-level row named after itself, and both
// carry the added grants; unknown names are skipped.
TEST_F(ShareEngineTest, ShareFileInNewFolder) {
    const std::string song = Write("Rock 'n' roll/Zoë's song.mp3");
    ShareFile(song, {"Rock 'n' roll", "no such group"}, {"ann", "nobody"}, none_, none_, Recorder());

    const auto folder = Folder(disk_ + "/Rock 'n' roll");
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->ParentId, 1);
    EXPECT_EQ(folder->Name, "Rock 'n' roll");
    EXPECT_EQ(folder->SharePath, "Rock 'n' roll");
    EXPECT_EQ(FileGrants(song), (Names{"g:Rock 'n' roll", "u:ann"}));
    EXPECT_EQ(Grants(folder->Id), (Names{"g:Rock 'n' roll", "u:ann"}));
    EXPECT_FALSE(Folder(disk_)) << "the walk upward ends at the new top folder";
    EXPECT_EQ(reports_, (std::vector<Report>{{song, kShareDone}}));

    // The windows' questions find the names with their quotes and accents.
    TNameList groups, users;
    ASSERT_TRUE(FetchFileSecurity(song, groups, users));
    EXPECT_EQ(groups, TNameList{"Rock 'n' roll"});
    EXPECT_EQ(users, TNameList{"ann"});
    groups.clear();
    users.clear();
    ASSERT_TRUE(FetchDirectorySecurity(disk_ + "/Rock 'n' roll/", groups, users));
    EXPECT_EQ(users, TNameList{"ann"});
    EXPECT_TRUE(IsDirectoryShared(disk_ + "/Rock 'n' roll"));
    EXPECT_FALSE(IsDirectoryShared(disk_ + "/rock 'n' roll")) << "paths are told apart by case";
    EXPECT_FALSE(FetchFileSecurity(disk_ + "/Rock 'n' roll/other.mp3", groups, users));

    auto info = FetchFileInfo(song);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->FileName(), "Zoë's song.mp3");
    EXPECT_EQ(info->Size, 10);
    EXPECT_TRUE(info->Online);
    EXPECT_EQ(info->EntityId, FileId(song));
    auto dirInfo = FetchDirectoryInfo(folder->Id);
    ASSERT_TRUE(dirInfo);
    EXPECT_EQ(dirInfo->Fullpath, disk_ + "/Rock 'n' roll");
    EXPECT_FALSE(FetchFileInfo(disk_ + "/nothing.txt"));

    // Shared again: the same row, its shared time renewed, no second grant.
    const std::int32_t id = FileId(song);
    Exec("update file set shared = '2001-01-01 00:00:00' where file_id = " + std::to_string(id));
    ShareFile(song, {}, {"ann"}, none_, none_);
    EXPECT_EQ(FileId(song), id);
    EXPECT_EQ(Count("select * from security where filedir_id = " + std::to_string(id)), 2);
    EXPECT_EQ(Count("select * from file where shared = '2001-01-01 00:00:00'"), 0);
}

// A file that cannot be registered fails the share as a whole and leaves no folder row behind.
TEST_F(ShareEngineTest, ShareFileOfMissingFileFails) {
    EXPECT_THROW(ShareFile(disk_ + "/Gone/file.txt", {}, {"ann"}, none_, none_), EShareError);
    EXPECT_FALSE(Folder(disk_ + "/Gone"));
    EXPECT_EQ(Count("select * from security"), 0);
    bool existed = true;
    EXPECT_THROW(EnsureFile(Dir("Folder"), 5, existed), EShareError) << "a folder is not a file";
    Write("relative.txt");
    const fs::path before = fs::current_path();
    fs::current_path(disk_);
    EXPECT_THROW(ShareFile("relative.txt", {}, {"ann"}, none_, none_), EShareError);
    EXPECT_THROW(ShareDirectory(".", {}, {"ann"}, none_, none_), EShareError);
    EXPECT_THROW(AddTemporaryTessaly("relative.txt", "{chat}"), EShareError);
    fs::current_path(before);
    EXPECT_EQ(Count("select * from directory"), 0);
}

// Files and folders inside an already shared tree: the added grants go up to the top folder, never
// beyond; a folder already stored as a subfolder keeps its parent and share path.
TEST_F(ShareEngineTest, SharingInsideASharedTree) {
    Write("Music/top.mp3");
    const std::string deep = Write("Music/Rock/Live/deep.ogg");
    Write("Music/Rock/one.mp3");
    ShareDirectory(disk_ + "/Music", {}, {"ann"}, none_, none_);

    const auto music = Folder(disk_ + "/Music");
    const auto rock = Folder(disk_ + "/Music/Rock");
    const auto live = Folder(disk_ + "/Music/Rock/Live");
    ASSERT_TRUE(music && rock && live);
    EXPECT_EQ(rock->ParentId, music->Id);
    EXPECT_EQ(live->ParentId, rock->Id);
    EXPECT_EQ(live->SharePath, "Music\\Rock\\Live");

    ShareFile(deep, {}, {"o'brien"}, none_, none_);
    for (const auto* f : {&*music, &*rock, &*live})
        EXPECT_EQ(Grants(f->Id), (Names{"u:ann", "u:o'brien"})) << f->Name;
    EXPECT_EQ(FileGrants(disk_ + "/Music/Rock/one.mp3"), Names{"u:ann"});
    EXPECT_FALSE(Folder(disk_));

    ShareDirectory(disk_ + "/Music/Rock/", {"Rock 'n' roll"}, {}, none_, none_);
    const auto rockAgain = Folder(disk_ + "/Music/Rock");
    EXPECT_EQ(rockAgain->ParentId, music->Id);
    EXPECT_EQ(rockAgain->SharePath, "Music\\Rock");
    EXPECT_EQ(Grants(music->Id), (Names{"g:Rock 'n' roll", "u:ann", "u:o'brien"}));
    EXPECT_EQ(FileGrants(deep), (Names{"g:Rock 'n' roll", "u:ann", "u:o'brien"}));
    EXPECT_EQ(FileGrants(disk_ + "/Music/top.mp3"), Names{"u:ann"});
}

// A folder shared on its own and then found by a walk of its parent moves under the parent, and
// the grants it had climb to the new top, so its friends can still walk down to it.
TEST_F(ShareEngineTest, ResharingMovesAStoredFolderUnderItsParent) {
    Write("Music/Sub/a.mp3");
    Write("Music/b.mp3");
    ShareDirectory(disk_ + "/Music/Sub", {}, {"Zoë"}, none_, none_);
    EXPECT_EQ(Folder(disk_ + "/Music/Sub")->ParentId, 1);
    EXPECT_EQ(Folder(disk_ + "/Music/Sub")->SharePath, "Sub");

    ShareDirectory(disk_ + "/Music", {}, {"ann"}, none_, none_);
    const auto music = Folder(disk_ + "/Music");
    const auto sub = Folder(disk_ + "/Music/Sub");
    EXPECT_EQ(sub->ParentId, music->Id);
    EXPECT_EQ(sub->SharePath, "Music\\Sub");
    EXPECT_EQ(Grants(music->Id), (Names{"u:Zoë", "u:ann"}));
    EXPECT_EQ(FileGrants(disk_ + "/Music/Sub/a.mp3"), (Names{"u:Zoë", "u:ann"}));
    EXPECT_EQ(FileGrants(disk_ + "/Music/b.mp3"), Names{"u:ann"});

    // Re-sharing with a removal takes the friend off the folder and everything below it, and a file
    // added to the disk since is picked up.
    Write("Music/Sub/new.mp3");
    const std::int32_t kept = FileId(disk_ + "/Music/Sub/a.mp3");
    ShareDirectory(disk_ + "/Music", {}, {}, none_, {"ann"});
    EXPECT_EQ(FileId(disk_ + "/Music/Sub/a.mp3"), kept);
    EXPECT_EQ(FileGrants(disk_ + "/Music/Sub/a.mp3"), Names{"u:Zoë"});
    EXPECT_EQ(FileGrants(disk_ + "/Music/b.mp3"), Names{});
    EXPECT_EQ(FileGrants(disk_ + "/Music/Sub/new.mp3"), Names{});
    EXPECT_EQ(Grants(music->Id), Names{"u:Zoë"}) << "the subfolder's friend keeps the way down";
    EXPECT_EQ(Count("select * from security where isgroup = 0 and entity_id = " + std::to_string(ann_)), 0);
}

// What a walk registers and reports: empty files, shortcuts (".lnk" in any case, symbolic links),
// hidden entries, pipes; a symbolic link that loops back up the tree cannot keep it going.
TEST_F(ShareEngineTest, WalkReportsAndSkips) {
    const std::string root = Dir("Share");
    const std::string a = Write("Share/a.txt");
    const std::string empty = Write("Share/empty.txt", "");
    const std::string lnk = Write("Share/Link.LnK");
    // Its reader fails on a picture that ends inside its header: the file is shared all the same,
    // without metadata, and the walk goes on.
    const std::string broken = Write("Share/broken.tif", "II*");
    const std::string sub = Write("Share/Sub/b.bin");
    const std::string hidden = Write("Share/.hidden.txt");
    Write("Share/.cache/c.txt");
    fs::create_symlink(a, root + "/to-a.txt");
    fs::create_symlink("..", root + "/Sub/loop");
    Dir("Share/Sub/Deeper");
    fs::create_symlink(root, root + "/Sub/Deeper/back");
    ASSERT_EQ(::mkfifo((root + "/pipe").c_str(), 0600), 0);

    ShareDirectory(root, {kAllUsersGroup}, {}, none_, none_, Recorder());

    const std::set<Report> expected = {
        {root, kShareDone},
        {a, kShareDone},
        {empty, kShareEmptyFile},
        {lnk, kShareShortcut},
        {broken, kShareDone},
        {root + "/to-a.txt", kShareShortcut},
        {sub, kShareDone},
        {root + "/Sub/loop", kShareShortcut},
        {root + "/Sub/Deeper/back", kShareShortcut},
    };
    EXPECT_EQ(Reported(), expected);
    EXPECT_EQ(Count("select * from file"), 3);
    EXPECT_NE(FileId(broken), -1);
    EXPECT_NE(FileId(a), -1);
    EXPECT_NE(FileId(sub), -1);
    EXPECT_EQ(FileId(hidden), -1);
    EXPECT_FALSE(Folder(root + "/.cache"));
    EXPECT_EQ(Count("select * from directory"), 3) << "Share, Sub and Sub/Deeper";
    EXPECT_EQ(FileGrants(sub), Names{"g:All Users"});
    EXPECT_EQ(FolderGrants(root + "/Sub/Deeper"), Names{"g:All Users"});
}

// Entries that the walk cannot read are left out with a log line; the rest is shared.
TEST_F(ShareEngineTest, WalkSkipsWhatItCannotRead) {
    if (::geteuid() == 0) {
        // Permissions do not stop the superuser (CI runs as root): the test runs as a user.
        std::string output;
        EXPECT_TRUE(
            testsupport::RunTestAsUnprivilegedUser("ShareEngineTest.WalkSkipsWhatItCannotRead", output))
            << output;
        return;
    }
    const std::string root = Dir("Share");
    const std::string ok = Write("Share/ok.txt");
    const std::string locked = Write("Share/locked.txt");
    Write("Share/Closed/inside.txt");
    ::chmod(locked.c_str(), 0);
    ::chmod((root + "/Closed").c_str(), 0);
    ShareDirectory(root, {}, {"ann"}, none_, none_, Recorder());
    ::chmod((root + "/Closed").c_str(), 0700);

    EXPECT_NE(FileId(ok), -1);
    EXPECT_EQ(FileId(locked), -1);
    EXPECT_TRUE(Reported().count({locked, kShareFailed}));
    EXPECT_EQ(FileId(root + "/Closed/inside.txt"), -1);
    EXPECT_EQ(FolderGrants(root + "/Closed"), Names{"u:ann"}) << "its grants are still kept up to date";
    // The folder looks shared and nothing in it is: the user hears of it.
    EXPECT_TRUE(Reported().count({root + "/Closed", kShareUnreadable}));
}

// A subfolder the system cannot reach by its name (deeper than the longest path, which stops the
// superuser too) is not shared, and said so; what sits beside it is shared.
TEST_F(ShareEngineTest, WalkReportsAFolderItCannotReach) {
    const std::string root = Dir("Deep");
    const std::string beside = Write("Deep/beside.txt");
    // Made level by level from the folder above, as no single path may name the deepest ones.
    const std::string level(200, 'd');
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    std::string path = root;
    std::string unreachable;
    for (int i = 0; i < 24 && unreachable.empty(); ++i) {
        ASSERT_EQ(::mkdirat(fd, level.c_str(), 0700), 0);
        const int next = ::openat(fd, level.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        ASSERT_GE(next, 0);
        fd = next;
        path += "/" + level;
        if (path.size() >= PATH_MAX)
            unreachable = path;
    }
    ::close(fd);
    ASSERT_FALSE(unreachable.empty());

    ShareDirectory(root, {}, {"ann"}, none_, none_, Recorder());
    EXPECT_NE(FileId(beside), -1);
    EXPECT_TRUE(Reported().count({unreachable, kShareFailed})) << "of " << reports_.size() << " reports";
    // A file that went between the listing and its turn is no failure of the user's (the walk with
    // the vanishing file shows it); only what the system cannot reach is told.
    for (const Report& report : reports_) {
        if (report.Code != kShareDone) {
            EXPECT_EQ(report.Path, unreachable);
        }
    }
    // Clean-up without whole paths of that length.
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

// A file deleted after the folder was listed is skipped without a report; cancelling stops the walk
// with what was done committed and consistent.
TEST_F(ShareEngineTest, WalkWithVanishingFileAndCancel) {
    const std::string root = Dir("Share");
    for (int i = 0; i < 20; ++i)
        Write("Share/f" + std::to_string(i) + ".txt");
    int asked = 0;
    std::string removed;
    auto cancelled = [&] {
        // Asked before each entry: the first time, one file not yet reached goes away.
        if (asked++ == 0) {
            for (const auto& e : fs::directory_iterator(root)) {
                removed = e.path().string();
            }
            fs::remove(removed);
        }
        return false;
    };
    ShareDirectory(root, {}, {"ann"}, none_, none_, Recorder(), cancelled);
    EXPECT_EQ(Count("select * from file"), 19);
    EXPECT_EQ(FileId(removed), -1);
    for (const Report& r : reports_)
        EXPECT_NE(r.Path, removed);

    // Cancelled after a few entries: fewer rows, each with its grant.
    for (int i = 0; i < 20; ++i)
        Write("Other/f" + std::to_string(i) + ".txt");
    int entries = 0;
    std::string share = "Other";
    std::int32_t parent = 1;
    bool existed = false;
    const std::int32_t id = EnsureDirectory(disk_ + "/Other", share, parent, nullptr, existed);
    EXPECT_FALSE(existed);
    EXPECT_FALSE(AddFileAndSubDirectoryEntries(disk_ + "/Other", share, id, {}, {"Zoë"}, {}, {}, {}, existed,
                                               nullptr, [&] { return ++entries > 5; }));
    auto files = Query("select file_id from file where directory_id = " + std::to_string(id));
    EXPECT_EQ(files->Count(), 5);
    for (; !files->Eof(); files->Next())
        EXPECT_EQ(Grants(files->FieldAsInteger(0)), Names{"u:Zoë"});
}

// The progress handler may wait for another thread that writes to the database: it is never
// called while the walk holds the write lock.
TEST_F(ShareEngineTest, ProgressIsReportedOutsideTheWriteLock) {
    for (int i = 0; i < 600; ++i)
        Write("Big/f" + std::to_string(i) + ".txt");
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(PathInfo().GetDBPath().c_str(), &other), SQLITE_OK);
    int calls = 0, locked = 0;
    ShareDirectory(disk_ + "/Big", {}, {"ann"}, none_, none_, [&](const std::string&, int) {
        ++calls;
        if (sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
            ++locked;
        else
            sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    });
    sqlite3_close(other);
    EXPECT_GE(calls, 600);
    EXPECT_EQ(locked, 0);
    EXPECT_EQ(Count("select * from file"), 600);
}

// Removing the last grant of a file removes its row and every folder row above it that is left
// empty; a folder still holding something stays.
TEST_F(ShareEngineTest, UnsharingRemovesEmptiedRows) {
    const std::string deep = Write("A/B/C/deep.txt");
    const std::string other = Write("A/other.txt");
    ShareDirectory(disk_ + "/A", {}, {"ann", "Zoë"}, none_, none_);
    ASSERT_TRUE(Folder(disk_ + "/A/B/C"));

    ShareFile(deep, {}, {}, none_, {"ann"});
    EXPECT_FALSE(RemoveFileIfUnshared(deep)) << "Zoë still has it";
    ShareFile(deep, {}, {}, none_, {"Zoë"});
    EXPECT_TRUE(RemoveFileIfUnshared(deep));
    EXPECT_EQ(FileId(deep), -1);
    EXPECT_FALSE(Folder(disk_ + "/A/B/C"));
    EXPECT_FALSE(Folder(disk_ + "/A/B"));
    EXPECT_TRUE(Folder(disk_ + "/A")) << "it still holds other.txt";
    EXPECT_FALSE(RemoveFileIfUnshared(deep));

    ShareFile(other, {}, {}, none_, {"ann", "Zoë"});
    EXPECT_TRUE(RemoveFileIfUnshared(other));
    EXPECT_EQ(Count("select * from directory"), 0);
    EXPECT_EQ(Count("select * from security"), 0);
    EXPECT_EQ(Count("select * from file"), 0);
}

// One friend's own grant goes; everything else keeps its value, grants of other entry types
// included.
TEST_F(ShareEngineTest, RemoveUserShare) {
    const std::string song = Write("Music/o'brien's.mp3");
    const std::string other = Write("Music/other.mp3");
    ShareFile(song, {"Rock 'n' roll"}, {"ann", "o'brien", "Zoë"}, none_, none_);
    ShareFile(other, {}, {"ann"}, none_, none_);
    const std::int32_t fileId = FileId(song);
    AddSecurityDescriptor(false, 99, fileId, nullptr, 1);
    const int before = Count("select * from security");

    RemoveUserShare(song, "o'brien", false);
    EXPECT_EQ(FileGrants(song), (Names{"g:Rock 'n' roll", "u:Zoë", "u:ann"}));
    EXPECT_EQ(Count("select * from security where entity_id = 99 and entry_type = 1"), 1);
    EXPECT_EQ(Count("select * from security"), before - 1);
    EXPECT_EQ(FolderGrants(disk_ + "/Music"), (Names{"g:Rock 'n' roll", "u:Zoë", "u:ann", "u:o'brien"}));

    // A friend without a grant there, an unknown friend, an unknown path: nothing changes.
    auto ids = [] {
        std::vector<std::int32_t> out;
        for (auto t = Query("select security_id from security order by security_id"); !t->Eof(); t->Next())
            out.push_back(t->FieldAsInteger(0));
        return out;
    };
    const auto idsBefore = ids();
    RemoveUserShare(song, "o'brien", false);
    RemoveUserShare(song, "nobody", false);
    RemoveUserShare(disk_ + "/Nowhere/x.mp3", "ann", false);
    EXPECT_EQ(ids(), idsBefore);

    RemoveUserShare(disk_ + "/Music/", "Zoë", true);
    EXPECT_EQ(FolderGrants(disk_ + "/Music"), (Names{"g:Rock 'n' roll", "u:ann", "u:o'brien"}));
    EXPECT_EQ(FileGrants(song), (Names{"g:Rock 'n' roll", "u:Zoë", "u:ann"})) << "contents are untouched";

    RemoveAllUserShares("ann");
    EXPECT_EQ(Count("select * from security where isgroup = 0 and entity_id = " + std::to_string(ann_)), 0);
    EXPECT_EQ(FileGrants(song), (Names{"g:Rock 'n' roll", "u:Zoë"}));
    EXPECT_NE(FileId(other), -1) << "rows stay";
}

TEST_F(ShareEngineTest, GrantEntryArray) {
    TEntryArray entries{{1, false}, {2, true}, {3, false}};
    DeleteEntry(entries, 1);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].EntityId, 3);
    DeleteEntry(entries, 5);
    EXPECT_EQ(entries.size(), 2u);

    RewriteGrants(40, {{ann_, false}, {all_, true}});
    TEntryArray read;
    FetchGrantEntries(40, read);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].EntityId, ann_);
    EXPECT_FALSE(read[0].IsGroup);
    EXPECT_EQ(read[1].EntityId, all_);
    EXPECT_TRUE(read[1].IsGroup);
}

// Temporary shares: one row per file counting the conversations that offer it.
TEST_F(ShareEngineTest, TemporaryShares) {
    const std::string offered = Write("Chat/offered.jpg");
    auto count = [](std::int32_t fileId) {
        auto t = Query("select count from tempshare where file_id = " + std::to_string(fileId));
        return t->Count() == 0 ? -1 : t->FieldAsInteger(0);
    };
    const std::int32_t id = AddTemporaryTessaly(offered, "{chat-1}");
    EXPECT_EQ(id, FileId(offered));
    EXPECT_EQ(AddTemporaryTessaly(offered, "{chat-2}"), id);
    EXPECT_EQ(count(id), 2);
    EXPECT_EQ(AddTemporaryTessaly(offered, "{chat-2}"), id);
    EXPECT_EQ(count(id), 2) << "the same chat twice";
    EXPECT_EQ(Count("select * from tempshareentity"), 2);
    EXPECT_EQ(Count("select * from security"), 0) << "no grant is written";

    RemoveTemporaryTessaly("{chat-1}");
    EXPECT_EQ(count(id), 1);
    RemoveTemporaryTessaly("{chat-1}");
    EXPECT_EQ(count(id), 1);
    RemoveTemporaryTessaly("{chat-2}");
    EXPECT_EQ(count(id), -1);
    EXPECT_EQ(FileId(offered), -1) << "the row was made for the chats";
    EXPECT_TRUE(Folder(disk_ + "/Chat")) << "the folder row stays";
    EXPECT_EQ(Count("select * from tempshareentity"), 0);

    // A file that was shared before the chat keeps its row.
    const std::string shared = Write("Chat/shared.jpg");
    ShareFile(shared, {}, {"ann"}, none_, none_);
    AddTemporaryTessaly(shared, "{chat-3}");
    RemoveTemporaryTessaly("{chat-3}");
    EXPECT_NE(FileId(shared), -1);
    EXPECT_EQ(FileGrants(shared), Names{"u:ann"});
}

// A file offered in a chat and shared with a friend meanwhile keeps its row when the chat ends;
// a file unshared while a chat offers it keeps its row until the chat ends.
TEST_F(ShareEngineTest, TemporarySharesMeetOrdinaryShares) {
    const std::string a = Write("Chat/a.jpg");
    AddTemporaryTessaly(a, "{chat}");
    ShareFile(a, {}, {"Zoë"}, none_, none_);
    RemoveTemporaryTessaly("{chat}");
    EXPECT_EQ(FileGrants(a), Names{"u:Zoë"});

    const std::string b = Write("Chat/b.jpg");
    ShareFile(b, {}, {"ann"}, none_, none_);
    AddTemporaryTessaly(b, "{talk}");
    ShareFile(b, {}, {}, none_, {"ann"});
    EXPECT_FALSE(RemoveFileIfUnshared(b));
    EXPECT_NE(FileId(b), -1) << "the chat still offers it";
    RemoveTemporaryTessaly("{talk}");
    EXPECT_EQ(FileId(b), -1);
}

// What the share windows list for a friend and for the all-contacts group.
TEST_F(ShareEngineTest, ListingsForFriendAndGroup) {
    const std::string a = Write("Photos/a'1.jpg");
    const std::string b = Write("Photos/Été/b.jpg");
    ShareDirectory(disk_ + "/Photos", {kAllUsersGroup}, {"ann"}, none_, none_);
    const std::string lone = Write("Docs/lone.txt");
    ShareFile(lone, {}, {"Zoë"}, none_, none_);
    fs::remove(b);

    TFileCollection files;
    TDirectoryCollection folders;
    EXPECT_FALSE(FetchFilesandFoldersSharedWith("ann", 0, nullptr, &folders, false));
    ASSERT_TRUE(FetchFilesandFoldersSharedWith("ann", 0, &files, &folders, false));
    EXPECT_EQ(files.Count(), 0);
    ASSERT_EQ(folders.Count(), 1);
    const TDirectoryRecord& photos = folders.GetItem(0);
    EXPECT_EQ(photos.FolderName(), "Photos");
    EXPECT_EQ(photos.Fullpath, disk_ + "/Photos");
    EXPECT_TRUE(photos.Online);
    const std::int32_t photosId = photos.FolderId(); // the record goes with the next refill

    ASSERT_TRUE(FetchFilesandFoldersSharedWith("ann", photosId, &files, &folders, false));
    ASSERT_EQ(files.Count(), 1);
    EXPECT_EQ(files.GetItem(0).Path, a);
    EXPECT_EQ(files.GetItem(0).FileName(), "a'1.jpg");
    EXPECT_TRUE(files.GetItem(0).Online);
    ASSERT_EQ(folders.Count(), 1);
    EXPECT_EQ(folders.GetItem(0).FolderName(), "Été");
    const std::int32_t ete = folders.GetItem(0).FolderId();

    ASSERT_TRUE(FetchFilesandFoldersSharedWith("ann", ete, &files, &folders, false));
    ASSERT_EQ(files.Count(), 1);
    EXPECT_FALSE(files.GetItem(0).Online) << "deleted from the disk since";
    EXPECT_EQ(files.GetItem(0).Attributes, 0u);

    ASSERT_TRUE(FetchFilesandFoldersSharedWith("Zoë", 0, &files, &folders, false));
    ASSERT_EQ(folders.Count(), 1);
    EXPECT_EQ(folders.GetItem(0).FolderName(), "Docs");

    // The all-contacts group: its folders at the top, its files inside them.
    ASSERT_TRUE(FetchFilesandFoldersSharedWithGroup(kAllUsersGroup, 0, &files, &folders, false));
    ASSERT_EQ(folders.Count(), 1);
    EXPECT_EQ(folders.GetItem(0).FolderName(), "Photos");
    ASSERT_TRUE(FetchFilesandFoldersSharedWithGroup(kAllUsersGroup, photosId, &files, &folders, false));
    ASSERT_EQ(files.Count(), 1);
    EXPECT_EQ(files.GetItem(0).FileName(), "a'1.jpg");
    ASSERT_EQ(folders.Count(), 1);
}

// A damaged folder table whose parents go round in a circle cannot hang a share.
// A database of an earlier version (its search index on the time alone) gets the wider one in its
// place; a second look changes nothing.
TEST_F(ShareEngineTest, ShareIndexesReplaceTheEarlierSearchIndex) {
    Exec("create index if not exists file_modified on file (modified)");
    Exec("create index if not exists security_filedir on security (filedir_id)");
    const auto indexes = [] {
        Names out;
        for (auto t =
                 Query("select name from sqlite_master where type = 'index' and name not like 'sqlite_%'");
             !t->Eof(); t->Next())
            out.insert(t->FieldAsString(0));
        return out;
    };
    const Names expected{"directory_full_path", "directory_parent",    "file_directory",
                         "file_kind",           "file_modified_props", "security_grant"};
    TShareSession session(nullptr);
    session.EnsureIndexes();
    Names now = indexes();
    for (const std::string& name : expected)
        EXPECT_EQ(now.count(name), 1u) << name;
    EXPECT_EQ(now.count("file_modified"), 0u);
    EXPECT_EQ(now.count("security_filedir"), 0u);
    session.EnsureIndexes();
    EXPECT_EQ(indexes(), now);
}

TEST_F(ShareEngineTest, ParentCycleEndsTheClimb) {
    const std::string file = Write("Loop/Inner/x.txt");
    ShareFile(file, {}, {"ann"}, none_, none_);
    const auto inner = Folder(disk_ + "/Loop/Inner");
    ASSERT_TRUE(inner);
    Exec("insert into directory (directory_id,directory_name,full_path,share_path,parent_id) values "
         "(900,'Loop'," +
         SQLString(disk_ + "/Loop") + ",'Loop'," + std::to_string(inner->Id) + ")");
    Exec("update directory set parent_id = 900 where directory_id = " + std::to_string(inner->Id));

    ShareFile(file, {}, {"Zoë"}, none_, none_);
    EXPECT_EQ(Grants(900), Names{"u:Zoë"});
    ShareDirectory(disk_ + "/Loop/Inner", {}, {"o'brien"}, none_, none_);
    // The walk also carries the folder's present grants up (ann's among them).
    EXPECT_EQ(Grants(900), (Names{"u:Zoë", "u:ann", "u:o'brien"}));
    PropagateGrantsUp(true, inner->Id);
    EXPECT_TRUE(BrowseShellFolder("\\ann") == false);
}

} // namespace
