#include "common/db/tessalydbhousekeeper.h"

#include "common/base/pathinfo.h"
#include "common/db/filetables.h"
#include "common/db/securitytables.h"
#include "common/db/sqlitedatabase.h"
#include "common/db/userstable.h"
#include "platform/registry.h"
#include "tests/support/sharedb.h"
#include "tests/support/testhome.h"

#include <gtest/gtest.h>

#include <ctime>
#include <set>
#include <vector>

using platform::Hive;
using platform::Registry;

namespace {

using testsupport::AddFileRow;
using testsupport::AddFolderRow;
using testsupport::AddUser;
using testsupport::Grant;

int Today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local.tm_mday;
}

std::optional<std::int64_t> StoredDay() {
    auto v = Registry::ReadValue(Hive::CurrentUser, kDBCleanupKey, kDBCleanupValue);
    if (!v || v->type != platform::RegType::Integer)
        return std::nullopt;
    return v->number;
}

TEST(DBCleanupDay, OnlyTheFirstAskOfADayIsDue) {
    testsupport::MarkInstalled();
    ASSERT_FALSE(StoredDay());
    EXPECT_FALSE(DBCleanupDoneOnDay(12)); // no value yet
    EXPECT_EQ(StoredDay(), 12);
    EXPECT_TRUE(DBCleanupDoneOnDay(12));
    EXPECT_EQ(StoredDay(), 12);
    EXPECT_FALSE(DBCleanupDoneOnDay(13));
    EXPECT_EQ(StoredDay(), 13);

    // A value of another type counts as another day and is replaced.
    Registry::WriteString(Hive::CurrentUser, kDBCleanupKey, kDBCleanupValue, "13");
    EXPECT_FALSE(DBCleanupDoneOnDay(13));
    EXPECT_EQ(StoredDay(), 13);

    Registry::DeleteValue(Hive::CurrentUser, kDBCleanupKey, kDBCleanupValue);
    EXPECT_FALSE(DBCleanupDoneToday());
    EXPECT_EQ(StoredDay(), Today());
}

// A main database with friends, groups, shared files and folders, and orphans of every kind.
class HousekeeperTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::MarkInstalled();
        PathInfo();
        CreateUserTables();
        CreateFileTables();
        CreateSecurityTables();
    }

    static std::set<std::int32_t> Ids(const std::string& query) {
        TSQLiteDatabase db(PathInfo().GetDBPath());
        auto t = db.GetTable(query);
        std::set<std::int32_t> out;
        for (; !t->Eof(); t->Next())
            out.insert(t->FieldAsInteger(0));
        return out;
    }
    static std::set<std::int32_t> Grants() { return Ids("select security_id from security"); }
    static std::set<std::int32_t> Files() { return Ids("select file_id from file"); }
    static std::set<std::int32_t> Folders() { return Ids("select directory_id from directory"); }

    // ann (kept) and o'brien (deleted later); the group Zoë's (id 1, never made, so its grants are
    // to a deleted group).
    void MakeShares() {
        ann_ = AddUser("ann");
        obrien_ = AddUser("o'brien");
        music_ = AddFolderRow("/data/Mûsic", 1);
        sub_ = AddFolderRow("/data/Mûsic/l'été", music_);
        empty_ = AddFolderRow("/data/Mûsic/empty", music_);
        ungranted_ = AddFolderRow("/data/other", 1);
        kept_ = AddFileRow("ann's.mp3", music_);
        obrienOnly_ = AddFileRow("o'brien.mp3", music_);
        groupFile_ = AddFileRow("group.mp3", sub_);
        loose_ = AddFileRow("loose.mp3", ungranted_);
        gMusicAnn_ = Grant(music_, ann_, false);
        gMusicObrien_ = Grant(music_, obrien_, false);
        gSubGroup_ = Grant(sub_, 77, true);
        gEmptyAnn_ = Grant(empty_, ann_, false);
        gKept_ = Grant(kept_, ann_, false);
        gObrienOnly_ = Grant(obrienOnly_, obrien_, false);
        gGroupFile_ = Grant(groupFile_, 77, true);
        gGone_ = Grant(999, ann_, false); // a file or folder that is gone
        OpenTable<TUsersTable>()->RunStatement("delete from users where users_id = " +
                                               std::to_string(obrien_));
    }

    void ExpectCleaned() {
        // 1: o'brien's grants; 2: his only file and the file granted to nobody; 3: the ungranted
        // folder; 4: nothing, since the folder without files or child folders was shared while
        // empty and is kept with its grant; 5: the grant of id 999.
        EXPECT_EQ(Grants(),
                  (std::set<std::int32_t>{gMusicAnn_, gSubGroup_, gEmptyAnn_, gKept_, gGroupFile_}));
        EXPECT_EQ(Files(), (std::set<std::int32_t>{kept_, groupFile_}));
        EXPECT_EQ(Folders(), (std::set<std::int32_t>{music_, sub_, empty_}));
    }

    std::int32_t ann_ = 0, obrien_ = 0, music_ = 0, sub_ = 0, empty_ = 0, ungranted_ = 0;
    std::int32_t kept_ = 0, obrienOnly_ = 0, groupFile_ = 0, loose_ = 0;
    std::int32_t gMusicAnn_ = 0, gMusicObrien_ = 0, gSubGroup_ = 0, gEmptyAnn_ = 0, gKept_ = 0,
                 gObrienOnly_ = 0, gGroupFile_ = 0, gGone_ = 0;
};

TEST_F(HousekeeperTest, OrphansAreRemovedInOneRun) {
    MakeShares();
    {
        TSQLiteDatabase db(PathInfo().GetDBPath());
        db.ExecSQL("insert into groupuser (groupuser_id,groups_id,users_id) values (50,3," +
                   std::to_string(obrien_) + ")");
    }
    TTessalyDbHousekeeper h;
    h.OpenDatabase(PathInfo().GetDBPath());
    EXPECT_EQ(h.Path(), PathInfo().GetDBPath());
    h.CheckTables();
    h.CleanOrphans();
    ExpectCleaned();
    // Memberships of deleted friends are not touched.
    EXPECT_EQ(Ids("select groupuser_id from groupuser"), (std::set<std::int32_t>{50}));
    // A second run finds nothing more.
    h.CleanOrphans();
    ExpectCleaned();
}

TEST_F(HousekeeperTest, AMissingTableStopsTheRunBeforeAnyDelete) {
    MakeShares();
    const auto grants = Grants();
    const auto files = Files();
    {
        TSQLiteDatabase db(PathInfo().GetDBPath());
        db.ExecSQL("alter table security rename to security_old");
    }
    TTessalyDbHousekeeper h;
    h.OpenDatabase(PathInfo().GetDBPath());
    try {
        h.CheckTables();
        FAIL() << "no error";
    } catch (const EQVDbTableNotFound& e) {
        EXPECT_EQ(e.Message(), "Table \"security\" not found");
    }
    EXPECT_EQ(Files(), files);
    EXPECT_THROW(h.CheckTable("file'); drop table file; --"), EQVDbHousekeepingException);
    EXPECT_EQ(Files(), files);
}

// A failing delete is rolled back and ends the run; the deletes before it stay.
TEST_F(HousekeeperTest, AFailingDeleteEndsTheRunAndKeepsEarlierOnes) {
    MakeShares();
    {
        TSQLiteDatabase db(PathInfo().GetDBPath());
        db.ExecSQL(
            "create trigger keep_folders before delete on directory begin select raise(abort, 'kept'); "
            "end");
    }
    TTessalyDbHousekeeper h;
    h.OpenDatabase(PathInfo().GetDBPath());
    EXPECT_THROW(h.CleanOrphans(), ESQLiteException);
    // Steps 1 and 2 are committed; nothing of 3 to 5 happened, and no transaction is left open.
    EXPECT_EQ(Files(), (std::set<std::int32_t>{kept_, groupFile_}));
    EXPECT_EQ(Folders(), (std::set<std::int32_t>{music_, sub_, empty_, ungranted_}));
    EXPECT_EQ(Grants().count(gGone_), 1u);
    EXPECT_EQ(Grants().count(gMusicObrien_), 0u);
    TSQLiteDatabase other(PathInfo().GetDBPath());
    other.ExecSQL("delete from users where users_id = -5"); // the file is not locked
}

TEST_F(HousekeeperTest, StartUpRunsOncePerDayAndSwallowsErrors) {
    MakeShares();
    std::vector<std::string> shown;
    auto show = [&](const std::string& text) { shown.push_back(text); };

    EXPECT_TRUE(RunStartupHousekeeping(show));
    EXPECT_EQ(shown, (std::vector<std::string>{"Cleaning database", "Verifying shares"}));
    ExpectCleaned();
    EXPECT_EQ(StoredDay(), Today());

    // Later the same day: nothing is shown or cleaned.
    shown.clear();
    const std::int32_t orphan = Grant(12345, ann_, false);
    EXPECT_FALSE(RunStartupHousekeeping(show));
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(Grants().count(orphan), 1u);
    EXPECT_EQ(StoredDay(), Today());

    // Another day, and the database lacks a table: the error ends the cleaning, not the start.
    Registry::WriteInteger(Hive::CurrentUser, kDBCleanupKey, kDBCleanupValue, Today() % 31 + 1);
    {
        TSQLiteDatabase db(PathInfo().GetDBPath());
        db.ExecSQL("drop table users");
    }
    EXPECT_TRUE(RunStartupHousekeeping(show));
    EXPECT_EQ(shown, (std::vector<std::string>{"Cleaning database"}));
    EXPECT_EQ(Grants().count(orphan), 1u);

    // Without a status callback.
    Registry::DeleteValue(Hive::CurrentUser, kDBCleanupKey, kDBCleanupValue);
    EXPECT_TRUE(RunStartupHousekeeping({}));
}

TEST_F(HousekeeperTest, OpeningAnotherPathSwitchesTheConnection) {
    TTessalyDbHousekeeper h;
    EXPECT_THROW(h.CheckTables(), EQVDbHousekeepingException);
    const std::string other = testsupport::TestHome() + "/other.db";
    h.OpenDatabase(other);
    EXPECT_THROW(h.CheckTables(), EQVDbTableNotFound);
    h.OpenDatabase(PathInfo().GetDBPath());
    EXPECT_NO_THROW(h.CheckTables());
    h.CloseDatabase();
    EXPECT_EQ(h.Path(), "");
}

} // namespace

namespace {

// A folder whose parent is NULL (as rows of other writers have it) must not make the empty-folder
// delete match nothing: NOT IN over a list holding a NULL is never true.
TEST_F(HousekeeperTest, ANullParentDoesNotHideEmptyFolders) {
    const std::int32_t ann = AddUser("ann");
    const std::int32_t top = AddFolderRow("/data/top", 1);
    const std::int32_t leaf = AddFolderRow("/data/top/leaf", top);
    Grant(top, ann, false);
    {
        TSQLiteDatabase db(PathInfo().GetDBPath());
        db.ExecSQL("update directory set parent_id = null where directory_id = " + std::to_string(top));
    }
    TTessalyDbHousekeeper h;
    h.OpenDatabase(PathInfo().GetDBPath());
    h.RunInTransaction(kOrphanDeletes[3]);
    // The leaf holds nothing and nobody was granted it; the top folder is granted.
    EXPECT_EQ(Folders(), (std::set<std::int32_t>{top}));
    (void)leaf;
}

// Temporary shares of files that are gone go with them, and so do the conversations' offers of them;
// those of files still present stay.
TEST_F(HousekeeperTest, TemporarySharesOfDeletedFilesAreCleaned) {
    MakeShares();
    {
        TSQLiteDatabase db(PathInfo().GetDBPath());
        db.ExecSQL("insert into tempshare (tempshare_id,count,file_id,is_temp) values (1,1," +
                   std::to_string(kept_) + ",0)");
        db.ExecSQL("insert into tempshare (tempshare_id,count,file_id,is_temp) values (2,1," +
                   std::to_string(loose_) + ",-1)");
        db.ExecSQL("insert into tempshare (tempshare_id,count,file_id,is_temp) values (3,1,4242,-1)");
        db.ExecSQL("insert into tempshare (tempshare_id,count,file_id,is_temp) values (4,1,null,-1)");
        db.ExecSQL("insert into tempshareentity (tempshareentity_id,conversation_guid,tempshare_id) values "
                   "(1,'{A}',1),(2,'{A}',2),(3,'{B}',3),(4,'{B}',77)");
    }
    TTessalyDbHousekeeper h;
    h.OpenDatabase(PathInfo().GetDBPath());
    h.CleanOrphans();
    ExpectCleaned();
    EXPECT_EQ(Ids("select tempshare_id from tempshare"), (std::set<std::int32_t>{1}));
    EXPECT_EQ(Ids("select tempshareentity_id from tempshareentity"), (std::set<std::int32_t>{1}));
}

} // namespace
