#include "common/db/sqlitedatabase.h"

#include "common/base/debuglog.h"
#include "common/db/sharequeries.h"
#include "platform/filewatch.h"
#include "platform/pump.h"
#include "platform/registry.h"
#include "platform/requestscope.h"
#include "tests/support/guithread.h"
#include "tests/support/helperprocess.h"
#include "tests/support/testhome.h"
#include "tests/support/wait.h"

#include <QCoreApplication>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

std::string DbPath(const char* name = "test.db") {
    return testsupport::TestHome() + "/" + name;
}

// The message of the ESQLiteException that fn raises, or "" when it raises none.
template <class F> std::string ErrorOf(F&& fn) {
    try {
        fn();
    } catch (const ESQLiteException& e) {
        return e.Message();
    }
    return "";
}

TEST(SQLiteDatabaseTest, ColumnTypesComeFromTheDeclaredTypeWhole) {
    TSQLiteDatabase db(DbPath());
    db.ExecSQL("create table t (i integer primary key, b boolean, n numeric, f float, d double, bl blob, "
               "l int64, v varchar(10), dt date, bo bool, ii int)");
    db.ExecSQL(
        "insert into t values (1, -1, -2.7, 1.5, 2.25, x'00ff', 4294967297, 'text', '2007-03-02', -1, 7)");
    db.ExecSQL("insert into t (i) values (2)");
    auto t = db.GetTable("select * from t order by i");
    using CT = TSQLiteTable::ColumnType;
    const CT expected[] = {CT::Integer, CT::Boolean, CT::Numeric, CT::Numeric, CT::Numeric, CT::Blob,
                           CT::Int64,   CT::Text,    CT::Text,    CT::Text,    CT::Text};
    ASSERT_EQ(t->ColCount(), 11);
    for (int c = 0; c < 11; ++c)
        EXPECT_EQ(t->GetColumnType(c), expected[c]) << t->ColumnName(c);

    EXPECT_EQ(t->FieldAsInteger(0), 1);
    EXPECT_TRUE(t->FieldAsBoolean(1));
    EXPECT_EQ(t->Fields(1), "1");
    EXPECT_EQ(t->FieldAsInteger(2), -2); // truncated toward zero
    EXPECT_EQ(t->FieldAsInt64(2), -2);
    ASSERT_NE(t->FieldAsBlob(5), nullptr);
    EXPECT_EQ(*t->FieldAsBlob(5), std::string("\x00\xff", 2));
    EXPECT_EQ(t->FieldAsInteger(6), 1); // the low 32 bits
    EXPECT_EQ(t->FieldAsInt64(6), 4294967297LL);
    EXPECT_EQ(t->FieldByName("V"), "text");
    EXPECT_EQ(t->Fields(8), "2007-03-02");
    EXPECT_EQ(t->Fields(9), "-1"); // "bool" is not "boolean": a text column
    EXPECT_EQ(ErrorOf([&] { t->FieldAsBoolean(9); }), "Not a boolean field");
    EXPECT_EQ(t->Fields(10), "7"); // nor is "int" "integer"
    EXPECT_EQ(ErrorOf([&] { t->Fields(0); }), "Use the specific methods for integer, numeric or blob fields");
    EXPECT_EQ(ErrorOf([&] { t->FieldAsInteger(7); }), "Not an integer or numeric field");
    EXPECT_EQ(ErrorOf([&] { t->FieldAsBlob(7); }), "Not a Blob field");

    ASSERT_TRUE(t->Next());
    // NULL reads as the empty value of every reader, whatever the column type.
    EXPECT_EQ(t->FieldAsString(1), "");
    EXPECT_EQ(t->Fields(6), "");
    EXPECT_FALSE(t->FieldAsBoolean(1));
    EXPECT_EQ(t->FieldAsInteger(2), 0);
    EXPECT_EQ(t->FieldAsBlob(5), nullptr);
    EXPECT_FALSE(t->FieldAsBoolean(9));

    EXPECT_TRUE(t->Next());
    EXPECT_TRUE(t->Eof());
    EXPECT_FALSE(t->Next());
    EXPECT_EQ(ErrorOf([&] { t->FieldAsString(0); }), "Table is at End of File");
}

TEST(SQLiteDatabaseTest, ColumnsWithoutDeclaredTypeTakeTheStorageClass) {
    TSQLiteDatabase db(DbPath());
    db.ExecSQL("create table t (a varchar(10))");
    db.ExecSQL("insert into t values ('x')");
    auto t = db.GetTable("select count(*) as n, 1.5 as r, 'a' || a as s, null as z from t");
    EXPECT_EQ(t->GetColumnType(0), TSQLiteTable::ColumnType::Integer);
    EXPECT_EQ(t->FieldAsInteger(0), 1);
    EXPECT_EQ(t->GetColumnType(1), TSQLiteTable::ColumnType::Numeric);
    EXPECT_EQ(t->FieldByName("s"), "ax");
    EXPECT_TRUE(t->FieldIsNull(3));
}

TEST(SQLiteDatabaseTest, AnEmptyResultHasNoColumnsAndIsAtEnd) {
    TSQLiteDatabase db(DbPath());
    db.ExecSQL("create table t (a integer)");
    auto t = db.GetTable("select * from t");
    EXPECT_EQ(t->Count(), 0);
    EXPECT_TRUE(t->Eof());
    EXPECT_EQ(ErrorOf([&] { t->FieldIndex("a"); }), "Field a Not found. Empty dataset");
    EXPECT_EQ(ErrorOf([&] { t->FieldAsInteger(0); }), "Table is at End of File");
    db.ExecSQL("insert into t values (1)");
    auto u = db.GetTable("select * from t");
    EXPECT_EQ(ErrorOf([&] { u->FieldIndex("b"); }), "Field not found in dataset: b");
}

TEST(SQLiteDatabaseTest, ErrorsCarryTheStatementAndTheEngineText) {
    TSQLiteDatabase db(DbPath());
    struct Case {
        std::string sql;
        std::string message;
    };
    const Case cases[] = {
        {"", "Could not prepare SQL statement"},
        {"   ", "Could not prepare SQL statement"},
        {"select 1", "Error executing SQL statement \"select 1\" : "},
        {"create tabel x (a)", "Error executing SQL \"create tabel x (a)\" : near \"tabel\": syntax error"},
        {"insert into missing values (1)",
         "Error executing SQL \"insert into missing values (1)\" : no such table: missing"},
    };
    for (const auto& c : cases)
        EXPECT_THAT(ErrorOf([&] { db.ExecSQL(c.sql); }), StartsWith(c.message)) << c.sql;
    EXPECT_THAT(ErrorOf([&] { db.GetTable("select * from nowhere"); }),
                StartsWith("Error executing SQL \"select * from nowhere\" : no such table"));
    // The connection survives a failed statement.
    db.ExecSQL("create table ok (a integer)");
    EXPECT_TRUE(db.TableExists("OK"));
    EXPECT_FALSE(db.TableExists("missing"));
}

TEST(SQLiteDatabaseTest, AStepLimitStopsALongStatementAndTheConnectionGoesOn) {
    TSQLiteDatabase db(DbPath());
    const auto countTo = [](int n) {
        return "with recursive n(i) as (select 1 union all select i + 1 from n where i < " +
               std::to_string(n) + ") select count(*) from n";
    };
    {
        TSQLiteStepLimit limit(db, 100000);
        EXPECT_THAT(ErrorOf([&] { db.GetTable(countTo(100000000)); }), HasSubstr(": interrupted"));
        // The same statement text again: the stopped one was not kept half-run.
        EXPECT_THAT(ErrorOf([&] { db.GetTable(countTo(100000000)); }), HasSubstr(": interrupted"));
    }
    {
        TSQLiteStepLimit limit(db, 100000000);
        EXPECT_EQ(db.GetTable(countTo(100000))->FieldAsInteger(0), 100000);
    }
    // Without a limit nothing is stopped.
    EXPECT_EQ(db.GetTable(countTo(200000))->FieldAsInteger(0), 200000);
}

// The limit is work, not time: a statement within its steps runs to its end however slowly its
// steps go (a loaded machine), here 300 ms of sleeping spread over 200,000 rows.
TEST(SQLiteDatabaseTest, AStepLimitIsNotReachedByASlowMachine) {
    TSQLiteDatabase db(DbPath());
    ASSERT_EQ(sqlite3_create_function(
                  db.Handle(), "slow", 1, SQLITE_UTF8, nullptr,
                  [](sqlite3_context* context, int, sqlite3_value** args) {
                      std::this_thread::sleep_for(std::chrono::milliseconds(30));
                      sqlite3_result_int64(context, sqlite3_value_int64(args[0]));
                  },
                  nullptr, nullptr),
              SQLITE_OK);
    TSQLiteStepLimit limit(db, 100000000);
    EXPECT_EQ(db.GetTable("with recursive n(i) as (select 1 union all select i + 1 from n where i < 200000) "
                          "select sum(case when i % 20000 = 0 then slow(1) else 0 end) from n")
                  ->FieldAsInteger(0),
              10);
}

TEST(SQLiteDatabaseTest, AFailedOpenIsReportedAndLeavesNothingOpen) {
    const std::string path = testsupport::TestHome() + "/no/such/folder/x.db";
    EXPECT_THAT(ErrorOf([&] { TSQLiteDatabase db(path); }),
                StartsWith("Failed to open database \"" + path + "\" : unable to open database file"));
    // A file that is not a database opens, but the first statement says so.
    {
        FILE* f = fopen(DbPath("junk.db").c_str(), "wb");
        std::string junk(4096, 'J');
        fwrite(junk.data(), 1, junk.size(), f);
        fclose(f);
    }
    EXPECT_THAT(ErrorOf([&] { TSQLiteDatabase db(DbPath("junk.db")); }), HasSubstr("file is not a database"));
}

TEST(SQLiteDatabaseTest, TransactionsRollBackUnlessCommitted) {
    {
        TSQLiteDatabase db(DbPath());
        db.ExecSQL("create table t (a integer)");
        db.BeginTransaction();
        EXPECT_EQ(ErrorOf([&] { db.BeginTransaction(); }), "Transaction already open");
        db.ExecSQL("insert into t values (1)");
        db.Commit();
        EXPECT_FALSE(db.InTransaction());
        db.BeginTransaction();
        db.ExecSQL("insert into t values (2)");
        db.Rollback();
        db.BeginTransaction();
        db.ExecSQL("insert into t values (3)");
        // destroyed inside the transaction
    }
    {
        TSQLiteDatabase db(DbPath());
        {
            TSQLiteTransaction tr(db);
            db.ExecSQL("insert into t values (4)");
        } // not committed
        auto t = db.GetTable("select a from t");
        ASSERT_EQ(t->Count(), 1);
        EXPECT_EQ(t->FieldAsInteger(0), 1);
    }
}

// Look-ups answered from memory are the file's rows all the same: after a write by another
// connection (as by another thread or process), by the same one, inside its own open transaction
// and after its rollback. Each step writes, then both kinds of kept look-up must see it.
// Every write of this process is seen at the next look-up: outside a request scope by the
// header's change, inside one (where the header is read once) by the count of writes.
void ExpectKeptAnswersFollowEveryWrite(const std::string& path) {
    TSQLiteDatabase reader(path);
    reader.ExecSQL("create table t (id integer, a text)");
    reader.ExecSQL("insert into t values (1, 'one')");
    TSQLiteDatabase other(DbPath());
    const auto text = [&] {
        auto t = reader.GetTableCached("select a from t where id = 1");
        return t->Eof() ? std::string("none") : t->FieldAsString(0);
    };
    const auto count = [&] {
        return reader.QueryKeptInt("select count(*) from t where id = ?", {std::int64_t{1}}).value_or(-1);
    };
    struct Step {
        const char* what;
        std::function<void()> write;
        const char* text;
        std::int64_t count;
    };
    const Step steps[] = {
        {"first read", [] {}, "one", 1},
        {"read again, nothing written", [] {}, "one", 1},
        {"another connection updates", [&] { other.ExecSQL("update t set a = 'two' where id = 1"); }, "two",
         1},
        {"another connection inserts", [&] { other.ExecSQL("insert into t values (1, 'three')"); }, "two", 2},
        {"another connection deletes", [&] { other.ExecSQL("delete from t where a = 'two'"); }, "three", 1},
        {"the same connection updates", [&] { reader.ExecSQL("update t set a = 'four'"); }, "four", 1},
        {"its own open transaction",
         [&] {
             reader.BeginTransaction();
             reader.ExecSQL("update t set a = 'five'");
             reader.ExecSQL("insert into t values (1, 'six')");
         },
         "five", 2},
        {"rolled back", [&] { reader.Rollback(); }, "four", 1},
        {"a statement that writes, run as a query",
         [&] { reader.GetTable("update t set a = 'seven' returning a"); }, "seven", 1},
        {"another connection commits its transaction",
         [&] {
             other.BeginTransaction();
             other.ExecSQL("update t set a = 'eight'");
             // Read meanwhile: the reader still sees the file without the uncommitted change.
             EXPECT_EQ(text(), std::string("seven"));
             other.Commit();
         },
         "eight", 1},
        {"a kept statement of another connection",
         [&] { other.ExecKept("update t set a = ? where id = 1", {std::string_view("nine")}); }, "nine", 1},
    };
    for (const Step& step : steps) {
        step.write();
        EXPECT_EQ(text(), step.text) << step.what;
        EXPECT_EQ(count(), step.count) << step.what;
    }
}

TEST(SQLiteDatabaseTest, KeptAnswersFollowEveryWriteToTheFile) {
    ExpectKeptAnswersFollowEveryWrite(DbPath());
}

TEST(SQLiteDatabaseTest, KeptAnswersFollowEveryWriteOfThisProcessWithinARequest) {
    const platform::RequestScope request;
    ExpectKeptAnswersFollowEveryWrite(DbPath());
}

// A request is one point in time for what other processes write: their change is seen from the
// next request on (and at once outside requests).
TEST(SQLiteDatabaseTest, AWriteOfAnotherProcessIsSeenByTheNextRequest) {
    TSQLiteDatabase reader(DbPath());
    reader.ExecSQL("create table t (id integer, a text)");
    reader.ExecSQL("insert into t values (1, 'one')");
    const auto text = [&] { return reader.GetTableCached("select a from t where id = 1")->FieldAsString(0); };
    const auto update = [](const char* value) {
        testsupport::HelperProcess writer(
            {"db-exec", DbPath(), std::string("update t set a = '") + value + "' where id = 1"});
        ASSERT_TRUE(writer.WaitFor("done"));
        ASSERT_EQ(writer.Wait(), 0);
    };
    {
        const platform::RequestScope request;
        EXPECT_EQ(text(), "one");
        update("two");
    }
    {
        const platform::RequestScope request;
        EXPECT_EQ(text(), "two");
    }
    {
        // Nothing changed since: the header is not read again.
        const std::uint64_t looks = platform::FileWatch::Looks();
        const platform::RequestScope request;
        EXPECT_EQ(text(), "two");
        EXPECT_EQ(platform::FileWatch::Looks(), looks);
    }
    update("three");
    EXPECT_EQ(text(), "three");
    {
        // A request that lasts longer than the time a point is trusted looks at the file again.
        const platform::RequestScope request;
        EXPECT_EQ(text(), "three");
        update("four");
        std::this_thread::sleep_for(std::chrono::milliseconds(platform::RequestScope::kTrustMs + 20));
        EXPECT_EQ(text(), "four");
    }
}

TEST(SQLiteDatabaseTest, AKeptAnswerIsACopyAtItsFirstRow) {
    TSQLiteDatabase db(DbPath());
    db.ExecSQL("create table t (a integer)");
    db.ExecSQL("insert into t values (1)");
    db.ExecSQL("insert into t values (2)");
    auto first = db.GetTableCached("select a from t order by a");
    ASSERT_EQ(first->Count(), 2);
    first->Next();
    auto second = db.GetTableCached("select a from t order by a");
    EXPECT_EQ(second->FieldAsInteger(0), 1);
    EXPECT_EQ(first->FieldAsInteger(0), 2);
}

TEST(SQLiteDatabaseTest, BlobsAreStoredWhole) {
    TSQLiteDatabase db(DbPath());
    db.ExecSQL("create table b (id integer, data blob)");
    db.ExecSQL("insert into b values (1, null)");
    EXPECT_EQ(ErrorOf([&] { db.UpdateBlob("update b set data = null", "x"); }),
              "SQL must include a ? parameter");
    EXPECT_EQ(ErrorOf([&] { db.UpdateBlob("update b set data = ?", ""); }),
              "Error getting memory to save blob");
    std::string bytes;
    for (int i = 0; i < 70000; ++i)
        bytes += static_cast<char>(i * 7);
    db.UpdateBlob("update b set data = ? where id = 1", bytes);
    auto t = db.GetTable("select data from b");
    ASSERT_NE(t->FieldAsBlob(0), nullptr);
    EXPECT_EQ(*t->FieldAsBlob(0), bytes);
}

// Two connections on two threads each run explicit transactions that read and then write. With
// deferred transactions both would hold a read lock and wait for each other's write for ever.
TEST(SQLiteDatabaseTest, ConcurrentTransactionsOnTwoConnectionsBothFinish) {
    {
        TSQLiteDatabase db(DbPath());
        db.ExecSQL("create table t (a integer, who integer)");
    }
    constexpr int kRounds = 25;
    std::atomic<int> ready{0};
    auto worker = [&](int who) {
        TSQLiteDatabase db(DbPath());
        ++ready;
        EXPECT_TRUE(testsupport::WaitUntil([&] { return ready.load() >= 2; }, 30000)) << "no second worker";
        for (int i = 0; i < kRounds; ++i) {
            db.BeginTransaction();
            auto t = db.GetTable("select count(*) from t");
            db.ExecSQL("insert into t values (" + std::to_string(t->FieldAsInteger(0)) + "," +
                       std::to_string(who) + ")");
            db.Commit();
        }
    };
    std::thread a(worker, 1), b(worker, 2);
    a.join();
    b.join();
    TSQLiteDatabase db(DbPath());
    auto t = db.GetTable("select count(*), count(distinct a) from t");
    EXPECT_EQ(t->FieldAsInteger(0), 2 * kRounds);
    // Each transaction saw every earlier one: the counts read are all different.
    EXPECT_EQ(t->FieldAsInteger(1), 2 * kRounds);
}

// A statement on the GUI thread that waits for another thread's lock keeps the event loop running.
TEST(SQLiteDatabaseTest, TheGuiThreadKeepsPumpingWhileAStatementWaits) {
    testsupport::EnsureCoreApp();
    testsupport::InstallGuiThreadPump();
    {
        TSQLiteDatabase setup(DbPath());
        setup.ExecSQL("create table t (a integer)");
    }
    std::atomic<int> ticks{0};
    QTimer timer;
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, &timer, [&] { ++ticks; });
    timer.start();

    std::atomic<bool> locked{false};
    std::thread holder([&] {
        TSQLiteDatabase db(DbPath());
        db.BeginTransaction();
        db.ExecSQL("insert into t values (1)");
        locked = true;
        // Hold the write lock until the GUI thread's timer has fired a few times.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (ticks.load() < 5 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        db.Commit();
    });
    EXPECT_TRUE(testsupport::WaitUntil([&] { return locked.load(); }, 30000)) << "the holder took no lock";
    TSQLiteDatabase db(DbPath());
    db.ExecSQL("insert into t values (2)"); // waits for the holder, pumping
    holder.join();
    timer.stop();
    EXPECT_GE(ticks.load(), 5);
    EXPECT_EQ(db.GetTable("select count(*) from t")->FieldAsInteger(0), 2);
}

// A long wait is written to the debug log once, however long it goes on.
TEST(SQLiteDatabaseTest, ALongWaitIsLoggedOnce) {
    platform::Registry::WriteString(platform::Hive::LocalMachine, "Software\\Quorvel\\VXLog", "Logged", "");
    SQLiteBusyWait::SetLogAfterMs(30);
    {
        TSQLiteDatabase setup(DbPath());
        setup.ExecSQL("create table t (a integer)");
    }
    std::atomic<bool> locked{false};
    std::thread holder([&] {
        TSQLiteDatabase db(DbPath());
        db.BeginTransaction();
        db.ExecSQL("insert into t values (1)");
        locked = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        db.Commit();
    });
    EXPECT_TRUE(testsupport::WaitUntil([&] { return locked.load(); }, 30000)) << "the holder took no lock";
    TSQLiteDatabase db(DbPath());
    db.ExecSQL("insert into t values (2)");
    holder.join();
    SQLiteBusyWait::SetLogAfterMs(30000);
    std::ifstream f(DebugLogPath(), std::ios::binary);
    std::stringstream content;
    content << f.rdbuf();
    const std::string log = content.str();
    std::size_t lines = 0;
    for (std::size_t at = log.find("SQLite database still busy after"); at != std::string::npos;
         at = log.find("SQLite database still busy after", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << log;
    EXPECT_NE(log.find(": insert into t values (2)"), std::string::npos) << log;
}

} // namespace

// A cursor reads every cell as the whole table's readers do, whatever the row stores: each column
// type read from each storage class (and NULL), a column without declared type taking the class of
// its first value, an empty result.
TEST(SQLiteDatabaseTest, ACursorReadsEveryCellAsTheTableReadersDo) {
    TSQLiteDatabase db(DbPath());
    db.ExecSQL(
        "create table cells (i integer, b int64, f boolean, n numeric, d double, x blob, t varchar(20), "
        "dt date, odd varchar[9])");
    const char* const values[] = {"null", "0",     "-7",        "2147483648",   "-9223372036854775808",
                                  "4.75", "-1e30", "'12abc'",   "'  42 '",      "'text'",
                                  "''",   "x''",   "x'00ff41'", "'2020-01-02'", "'1.5e3'"};
    for (const char* v : values)
        db.ExecSQL(std::string("insert into cells values (") + v + "," + v + "," + v + "," + v + "," + v +
                   "," + v + "," + v + "," + v + "," + v + ")");
    const std::vector<std::string> queries = {
        "select * from cells",
        // No declared type: the first non-NULL value decides, as for the whole table.
        "select i + 0 as e, t || '' as c, case when rowid > 3 then x else null end as m from cells",
        "select * from cells where 0",
    };
    for (const std::string& query : queries) {
        SCOPED_TRACE(query);
        // One cursor per reader: a value read once stays as the engine gave it.
        for (int reader = 0; reader < 4; ++reader) {
            SCOPED_TRACE(reader);
            auto table = db.GetTable(query);
            TSQLiteCursor cursor(db, query);
            int rows = 0;
            for (; cursor.Next(); table->Next(), ++rows) {
                ASSERT_FALSE(table->Eof());
                for (int c = 0; c < cursor.ColCount(); ++c) {
                    const std::string name = table->ColumnName(c);
                    SCOPED_TRACE(name + " row " + std::to_string(rows));
                    switch (reader) {
                    case 0:
                        EXPECT_EQ(std::string(cursor.Text(c)), GetStringColumn(*table, name));
                        break;
                    case 1:
                        EXPECT_EQ(cursor.Integer(c), GetIntegerColumn(*table, name));
                        break;
                    case 2:
                        EXPECT_EQ(cursor.Int64(c), GetInt64Column(*table, name));
                        break;
                    default:
                        EXPECT_EQ(cursor.Boolean(c), GetBooleanColumn(*table, name));
                    }
                }
            }
            EXPECT_TRUE(table->Eof());
            EXPECT_EQ(rows, table->Count());
            EXPECT_FALSE(cursor.Next());
        }
    }
    // A failing statement raises as the table's does, and the connection goes on.
    EXPECT_THAT(ErrorOf([&] { TSQLiteCursor bad(db, "select * from nowhere"); }), HasSubstr("no such table"));
    EXPECT_THAT(ErrorOf([&] { TSQLiteCursor write(db, "delete from cells"); }), HasSubstr("Not a query"));
    EXPECT_EQ(db.GetTable("select count(*) from cells")->FieldAsInteger(0), 15);
}
