#include "common/db/qvtable.h"

#include "common/base/pathinfo.h"
#include "common/db/filetables.h"
#include "common/db/qvinforecord.h"
#include "common/db/qvsqlitedb.h"
#include "common/db/sqlitedatabase.h"
#include "common/db/tablestartup.h"
#include "common/db/userstable.h"
#include "platform/files.h"
#include "platform/filewatch.h"
#include "platform/registry.h"
#include "platform/requestscope.h"
#include "tests/support/helperprocess.h"
#include "tests/support/testhome.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const std::string& path) {
    std::string s;
    platform::ReadWholeFile(path, s);
    return s;
}

std::int32_t CounterAt(const std::string& keyFile, int index) {
    const std::string s = ReadFile(keyFile);
    if (s.size() < static_cast<std::size_t>(index) * 4 + 4)
        return -999;
    const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + index * 4;
    return static_cast<std::int32_t>(p[0] | (p[1] << 8) | (p[2] << 16) |
                                     (static_cast<std::uint32_t>(p[3]) << 24));
}

template <class E, class F> std::string ErrorOf(F&& fn) {
    try {
        fn();
    } catch (const E& e) {
        return e.Message();
    }
    return "";
}

// A small table of the core database for the generic operations.
struct TNote : TEntity {
    void Assign(const TEntity& source) override {
        TEntity::Assign(source);
        Text = EntityAs<TNote>(source).Text;
    }
    std::string Text;
};

class TNoteTable : public TQVCoreTable {
  public:
    static inline int afterCreateCalls = 0;
    std::string GetTableName() const override { return "node"; }
    std::string GetCreateSQL() const override {
        return "create table node (node_id integer primary key, note varchar(80) not null)";
    }
    void AfterCreate() override { ++afterCreateCalls; }
    std::string GetDeleteSQL(const TEntity& e) const override {
        return "delete from node where node_id = " + std::to_string(e.Id);
    }
    std::string GetFindSQL(const TEntity& e) const override {
        return "select node_id from node where note = " + SQLString(EntityAs<TNote>(e).Text);
    }
    std::string GetInsertSQL(const TEntity& e) const override {
        return "insert into node values (" + std::to_string(e.Id) + "," + SQLString(EntityAs<TNote>(e).Text) +
               ")";
    }
    std::string GetSelectAllSQL() const override { return "select * from node order by node_id"; }
    std::string GetUpdateSQL(const TEntity& e) const override {
        return "update node set note = " + SQLString(EntityAs<TNote>(e).Text) +
               " where node_id = " + std::to_string(e.Id);
    }
    void ReadRecord(TEntity& e, const TSQLiteTable& t) const override {
        EntityAs<TNote>(e).Text = t.FieldAsString(1);
    }
};

class QVTableTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::MarkInstalled();
        PathInfo();
    }
    std::string MainKey() const { return PathInfo().Root() + "/System/Quorvel.key"; }
};

TEST_F(QVTableTest, EachDatabaseGetsItsKeyFileOfFirstIds) {
    struct Case {
        std::string dbPath;
        const char* counters;
        const char* firstIds;
        std::vector<std::int32_t> expected;
    };
    const Case cases[] = {
        {PathInfo().GetDBPath(), TQVTable::kCounters, TQVTable::kFirstIds, {2, 1, 1, 1, 1, 1, 1}},
        {PathInfo().GetCoreDBPath(), TQVCoreTable::kCounters, TQVCoreTable::kFirstIds, {1, 1}},
        {PathInfo().GetIPDBPath(), TQVIPTable::kCounters, TQVIPTable::kFirstIds, {1}},
        {PathInfo().GetInfoDBPath(), TQVInfoTable::kCounters, TQVInfoTable::kFirstIds, {1}},
    };
    for (const auto& c : cases) {
        TQVSQLiteDB db(c.dbPath, c.counters, c.firstIds);
        const std::string key = db.InfoRecord().KeyFilePath();
        EXPECT_EQ(key, c.dbPath.substr(0, c.dbPath.size() - 3) + ".key");
        ASSERT_EQ(ReadFile(key).size(), c.expected.size() * 4) << key;
        for (std::size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_EQ(CounterAt(key, static_cast<int>(i)), c.expected[i]) << key << " " << i;
    }
    TQVSQLiteDB db(PathInfo().GetDBPath(), TQVTable::kCounters, TQVTable::kFirstIds);
    EXPECT_EQ(db.InfoRecord().MutexName(0), "Quorvel_filedir");
    EXPECT_EQ(db.InfoRecord().MutexName(6), "Quorvel_tempshareentity");
}

TEST_F(QVTableTest, NextIdHandsOutAndIncrementsTheNamedCounter) {
    TQVSQLiteDB db(PathInfo().GetDBPath(), TQVTable::kCounters, TQVTable::kFirstIds);
    EXPECT_EQ(db.NextId("Users"), 1); // compared in lower case
    EXPECT_EQ(CounterAt(MainKey(), 1), 2);
    EXPECT_EQ(db.NextId("users"), 2);
    EXPECT_EQ(db.NextId("filedir"), 2);
    EXPECT_EQ(db.NextId("FileDir"), 3);
    const std::string before = ReadFile(MainKey());
    // An unknown counter is an error, not an id of -1, and the file is untouched.
    EXPECT_EQ(ErrorOf<EKeyFileError>([&] { db.NextId("nosuch"); }), "No id counter named nosuch");
    EXPECT_EQ(ReadFile(MainKey()), before);
}

TEST_F(QVTableTest, KeyFileFaultsAreReported) {
    const std::string dbPath = PathInfo().GetDBPath();
    // A file of the wrong length for its counters.
    platform::AtomicWriteFile(MainKey(), std::string("\x05\x00\x00\x00\x07\x00", 6));
    TQVSQLiteDB db(dbPath, TQVTable::kCounters, TQVTable::kFirstIds);
    EXPECT_EQ(ReadFile(MainKey()).size(), 6u); // an existing file is never rewritten
    EXPECT_EQ(db.NextId("filedir"), 5);
    EXPECT_THAT(ErrorOf<EKeyFileError>([&] { db.NextId("users"); }), ::testing::HasSubstr("is too short"));
    EXPECT_EQ(ReadFile(MainKey()).size(), 6u);
    // Counter and first-value lists of different lengths.
    EXPECT_EQ(ErrorOf<EKeyFileError>([&] { TQVInfoRecord r(testsupport::TestHome() + "/x.db", "a,b", "1"); }),
              "Invalid table or initstring for info record");
    // A first value that is not a number starts at 1.
    TQVInfoRecord r(testsupport::TestHome() + "/y.db", "a,b", "7,x");
    EXPECT_EQ(r.NextId("a"), 7);
    EXPECT_EQ(r.NextId("b"), 1);
}

// A counter whose named mutex cannot be had hands out no id: the step is refused, never taken
// unlocked, and the key file is left as it was.
TEST_F(QVTableTest, ACounterWithoutItsMutexRefusesToHandOutIds) {
    const std::string home = testsupport::TestHome();
    { std::ofstream(home + "/not-a-folder") << "x"; }
    const std::string saved = std::getenv("XDG_RUNTIME_DIR");
    setenv("XDG_RUNTIME_DIR", (home + "/not-a-folder").c_str(), 1);
    TQVInfoRecord r(home + "/z.db", "a", "3");
    setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    const std::string before = ReadFile(home + "/z.key");
    EXPECT_EQ(ErrorOf<EKeyFileError>([&] { r.NextId("a"); }), "Timed out waiting for the id counter z_a");
    EXPECT_THROW(r.RaiseCounter("a", 10), EKeyFileError);
    EXPECT_EQ(ReadFile(home + "/z.key"), before);
}

TEST_F(QVTableTest, GenericOperationsKeepTheNaturalKeyAndCallAfterCreateOnce) {
    TNoteTable::afterCreateCalls = 0;
    auto table = OpenTable<TNoteTable>();
    EXPECT_EQ(TNoteTable::afterCreateCalls, 1);
    TNote a;
    a.Text = "O'Brien's ünïcødé";
    EXPECT_TRUE(table->InsertEntity(a));
    EXPECT_EQ(a.Id, 1);
    TNote again;
    again.Text = a.Text;
    EXPECT_FALSE(table->InsertEntity(again));
    EXPECT_EQ(again.Id, 1);
    TNote b;
    b.Text = "second";
    EXPECT_TRUE(table->InsertEntity(b));
    EXPECT_EQ(b.Id, 2);

    auto list = TEntities::Of<TNote>();
    EXPECT_EQ(table->LoadAll(list), 2);
    EXPECT_EQ(list.Item<TNote>(0).Text, a.Text);
    EXPECT_EQ(table->SelectInto("select * from node where note = 'none'", list), 0);
    EXPECT_EQ(list.Count(), 2);

    b.Text = "it's changed";
    table->UpdateEntity(b);
    table->DeleteEntity(a);
    auto after = TEntities::Of<TNote>();
    ASSERT_EQ(table->LoadAll(after), 1);
    EXPECT_EQ(after.Item<TNote>(0).Id, 2);
    EXPECT_EQ(after.Item<TNote>(0).Text, "it's changed");

    table.reset();
    auto reopened = OpenTable<TNoteTable>();
    EXPECT_EQ(TNoteTable::afterCreateCalls, 1);
}

// Inside requests a pooled connection is lent again only while its file is the one at the path:
// what another process puts there (a copy renamed over the file, the folder removed and made anew)
// is read by the next request. With the watch on the folder, a request after which nothing
// changed does not look at the file; without it, every request looks.
TEST_F(QVTableTest, ALeaseFollowsTheFileAnotherProcessPutsAtThePath) {
    const std::string path = TNoteTable().GetDatabasePath();
    const std::string folder = fs::path(path).parent_path().string();
    const auto note = [] {
        const platform::RequestScope request;
        TDatabaseLease lease = TDatabaseLease::Of<TNoteTable>();
        auto list = TEntities::Of<TNote>();
        OpenTable<TNoteTable>(lease.DB())->LoadAll(list);
        return list.Count() == 1 ? list.Item<TNote>(0).Text : std::string("?");
    };
    const auto changed = [](const std::string& file, const std::string& text) {
        testsupport::HelperProcess writer({"db-exec", file, "update node set note = '" + text + "'"});
        ASSERT_TRUE(writer.WaitFor("done"));
        ASSERT_EQ(writer.Wait(), 0);
    };
    TNote first;
    first.Text = "zero";
    OpenTable<TNoteTable>()->InsertEntity(first);
    struct Step {
        const char* what;
        std::function<void(const std::string& text)> put;
    };
    const Step steps[] = {
        {"a copy renamed over the file",
         [&](const std::string& text) {
             fs::copy_file(path, folder + "/copy.db");
             changed(folder + "/copy.db", text);
             fs::rename(folder + "/copy.db", path);
         }},
        {"the folder removed and made anew",
         [&](const std::string& text) {
             fs::copy(folder, folder + ".new", fs::copy_options::recursive);
             changed(folder + ".new/" + fs::path(path).filename().string(), text);
             fs::remove_all(folder);
             fs::rename(folder + ".new", folder);
         }},
    };
    std::string text = "zero";
    int round = 0;
    for (const bool watched : {true, false}) {
        platform::FileWatch::ResetForTests(watched);
        for (const Step& step : steps) {
            SCOPED_TRACE(std::string(step.what) + (watched ? ", watched" : ", without the watch"));
            EXPECT_EQ(note(), text);
            EXPECT_EQ(note(), text);
            const std::uint64_t looks = platform::FileWatch::Looks();
            EXPECT_EQ(note(), text);
            EXPECT_EQ(platform::FileWatch::Looks(), looks);
            text = "note " + std::to_string(++round);
            step.put(text);
            EXPECT_EQ(note(), text);
        }
    }
    platform::FileWatch::ResetForTests(true);
}

TEST_F(QVTableTest, EntityListsCheckTheirIndexes) {
    auto list = TEntities::Of<TNote>();
    list.AddNew().Id = 5;
    EXPECT_EQ(ErrorOf<EListError>([&] { list.GetItem(-1); }), "Array Index out of bounds, (-1)");
    EXPECT_EQ(ErrorOf<EListError>([&] { list.GetItem(1); }), "Array Index out of bounds, (1)");
    auto copy = TEntities::Of<TEntity>();
    copy.Assign(list);
    ASSERT_EQ(copy.Count(), 1);
    EXPECT_EQ(copy.Item<TNote>(0).Id, 5); // the copy takes the source's item class
    auto old = list.SetItem(0, std::make_unique<TNote>());
    EXPECT_EQ(old->Id, 5);
    list.SetCount(3);
    EXPECT_EQ(list.GetItem(2).Id, 0);
}

// A lost key file, or an older copy put back, must never hand out an id that a row already has.
TEST_F(QVTableTest, ALostOrRestoredKeyFileDoesNotReuseIds) {
    {
        auto table = OpenTable<TNoteTable>();
        for (const char* t : {"a", "b", "c"}) {
            TNote n;
            n.Text = t;
            table->InsertEntity(n);
        }
    }
    const std::string key = PathInfo().Root() + "/System/QuorvelCore.key";
    fs::remove(key);
    {
        auto table = OpenTable<TNoteTable>();
        TNote n;
        n.Text = "d";
        ASSERT_TRUE(table->InsertEntity(n));
        EXPECT_EQ(n.Id, 4);
    }
    // Restore an old copy of the file while the database keeps its rows.
    platform::AtomicWriteFile(key, std::string("\x02\x00\x00\x00\x01\x00\x00\x00", 8));
    StartUpTables<TNoteTable>();
    EXPECT_EQ(CounterAt(key, 0), 5);
    EXPECT_EQ(CounterAt(key, 1), 1); // conversation: no table, left as it was
    // The file lost while a table object is open is made again, above the stored ids.
    auto table = OpenTable<TNoteTable>();
    fs::remove(key);
    TNote n;
    n.Text = "e";
    ASSERT_TRUE(table->InsertEntity(n));
    EXPECT_EQ(n.Id, 5);
}

TEST_F(QVTableTest, StartUpDoesNothingUntilInstalled) {
    platform::Registry::DeleteKey(platform::Hive::CurrentUser, "Software\\Quorvel");
    ASSERT_FALSE(IsInstalled());
    StartUpTables<TNoteTable>();
    EXPECT_FALSE(fs::exists(PathInfo().GetCoreDBPath()));
}

// Many processes start at once on a fresh data root: one key file is made, complete, and every
// process draws a distinct id from it.
TEST_F(QVTableTest, ManyProcessesCreatingTheKeyFileAtOnceShareOne) {
    constexpr int kProcs = 8;
    std::vector<testsupport::HelperProcess> procs;
    for (int i = 0; i < kProcs; ++i)
        procs.emplace_back(std::vector<std::string>{"db-keyfile-race"});
    for (auto& p : procs)
        ASSERT_TRUE(p.WaitFor("ready"));
    for (auto& p : procs)
        p.WriteLine("go");
    std::set<int> ids;
    for (auto& p : procs) {
        bool ok = false;
        const std::string line = p.ReadLine(30000, &ok);
        ASSERT_TRUE(ok);
        ids.insert(std::stoi(line));
        EXPECT_EQ(p.Wait(), 0);
    }
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(kProcs));
    EXPECT_EQ(*ids.begin(), 1);
    EXPECT_EQ(*ids.rbegin(), kProcs);
    EXPECT_EQ(ReadFile(MainKey()).size(), 28u);
    EXPECT_EQ(CounterAt(MainKey(), 1), kProcs + 1);
    EXPECT_EQ(CounterAt(MainKey(), 0), 2);
    // No temporary file is left beside it.
    int files = 0;
    for (const auto& e : fs::directory_iterator(PathInfo().Root() + "/System"))
        files += e.path().filename().string().rfind("Quorvel.key", 0) == 0 ? 1 : 0;
    EXPECT_EQ(files, 1);
}

TEST(QuoteSQLTest, DoublesEverySingleQuote) {
    EXPECT_EQ(QuoteSQL(""), "");
    EXPECT_EQ(QuoteSQL("O'Brien"), "O''Brien");
    EXPECT_EQ(QuoteSQL("''"), "''''");
    EXPECT_EQ(SQLString("a'b"), "'a''b'");
    EXPECT_EQ(QuoteSQL("'start and end'"), "''start and end''");
    EXPECT_EQ(QuoteSQL("no quote at all"), "no quote at all");
    EXPECT_EQ(SQLString("it's a 'quoted' text"), "'it''s a ''quoted'' text'");
    EXPECT_EQ(SQLString(""), "''");
}

} // namespace

namespace {

// The start-up step every deliverable runs: after a crash or a restored backup left the key files
// behind the stored rows, every counter of the four databases is raised, so the next insert of
// each table succeeds instead of failing with a UNIQUE error; leftover temporaries of writers that
// died go too.
TEST_F(QVTableTest, TheStartUpStepRaisesEveryDatabasesCountersAboveItsRows) {
    StartUpLocalTables();
    std::int32_t lastUser = 0;
    for (const char* name : {"ann", "bob", "cid"}) {
        TUser u;
        u.Name = name;
        OpenTable<TUsersTable>()->InsertEntity(u);
        lastUser = u.Id;
    }
    TDirectory d;
    d.FullPath = "/data/music";
    d.DirectoryName = "music";
    d.ParentId = 1;
    OpenTable<TDirectoryTable>()->InsertEntity(d);
    {
        TNote n;
        n.Text = "node";
        OpenTable<TNoteTable>()->InsertEntity(n);
    }
    // The key files as a backup taken before any insert holds them.
    platform::AtomicWriteFile(
        MainKey(), std::string("\x02\0\0\0\x01\0\0\0\x01\0\0\0\x01\0\0\0\x01\0\0\0\x01\0\0\0\x01\0\0\0", 28));
    const std::string coreKey = PathInfo().Root() + "/System/QuorvelCore.key";
    platform::AtomicWriteFile(coreKey, std::string("\x01\0\0\0\x01\0\0\0", 8));
    const std::string leftover = PathInfo().GetUserFile() + ".tmpK1ll3d";
    platform::AtomicWriteFile(leftover, "keys of a writer killed mid-save");

    StartUpLocalTables();
    EXPECT_EQ(CounterAt(MainKey(), 0), d.Id + 1); // filedir
    EXPECT_EQ(CounterAt(MainKey(), 1), lastUser + 1);
    EXPECT_EQ(CounterAt(coreKey, 0), 2); // node, raised by its counter list alone
    EXPECT_FALSE(fs::exists(leftover));
    TUser next;
    next.Name = "dee";
    EXPECT_TRUE(OpenTable<TUsersTable>()->InsertEntity(next));
    EXPECT_EQ(next.Id, lastUser + 1);

    // A key file cut short (a crash while an older release wrote it, a partial copy): the missing
    // counters are made again, above the stored ids or at their first values.
    platform::AtomicWriteFile(MainKey(), std::string("\x02\0\0\0", 4));
    StartUpLocalTables();
    EXPECT_EQ(CounterAt(MainKey(), 0), d.Id + 1);
    EXPECT_EQ(CounterAt(MainKey(), 1), next.Id + 1);
    EXPECT_EQ(CounterAt(MainKey(), 2), 1); // groups: no rows, its first value
    EXPECT_EQ(CounterAt(MainKey(), 6), 1);
    EXPECT_EQ(ReadFile(MainKey()).size(), 28u);
}

} // namespace
