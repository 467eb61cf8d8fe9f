// Friends inserted through the friends table beside the same inserts with a raw prepared sqlite3
// statement in one transaction; id counter calls per second.
#include "bench/benchhome.h"
#include "common/base/pathinfo.h"
#include "common/db/qvinforecord.h"
#include "common/db/qvsqlitedb.h"
#include "common/db/qvtable.h"
#include "common/db/sqlitedatabase.h"
#include "common/db/userstable.h"
#include "platform/registry.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// Rows per round in both insert benchmarks, so their items per second compare directly.
constexpr int kFriends = 10000;

// Benchmarks run in a home of their own, installed for the user.
struct BenchHome : qvbench::TBenchHome {
    // A fresh main database for each round.
    void FreshDatabase() {
        // Taking an error code keeps a failed removal from throwing; the result is not looked at.
        std::error_code ec;
        // The journal has to go with its database: SQLite could take a leftover one for an
        // interrupted transaction and roll it back into the new file.
        for (const char* f : {"/Quorvel.db", "/Quorvel.key", "/Quorvel.db-journal"})
            std::filesystem::remove(PathInfo().Root() + "/System" + f, ec);
    }
};

BenchHome& Home() {
    // Built on the first call and shared by the benchmarks here, which call Home() before asking
    // PathInfo() for a path.
    static BenchHome home;
    return home;
}

void BM_InsertFriendsThroughUsersTable(benchmark::State& state) {
    Home();
    for (auto _ : state) {
        state.PauseTiming();
        Home().FreshDatabase();
        // Opened after the deletion and while the clock is paused, so setting up the new database
        // is not counted.
        auto table = OpenTable<TUsersTable>();
        state.ResumeTiming();
        // One transaction spans all 10,000 inserts; without it each insert would pay for a commit
        // of its own.
        TSQLiteTransaction transaction(table->DB().Database());
        for (int i = 0; i < kFriends; ++i) {
            TUser u;
            // The apostrophe makes each name one that SQL text would have to escape.
            u.Name = "friend'" + std::to_string(i);
            u.Status = "Offline";
            table->InsertEntity(u);
        }
        transaction.Commit();
    }
    state.SetItemsProcessed(state.iterations() * kFriends);
}
BENCHMARK(BM_InsertFriendsThroughUsersTable)->Unit(benchmark::kMillisecond);

// The same rows through one prepared statement with bound values and ids counted in memory.
void BM_InsertFriendsRawPrepared(benchmark::State& state) {
    Home();
    for (auto _ : state) {
        state.PauseTiming();
        Home().FreshDatabase();
        {
            auto table = OpenTable<TUsersTable>(); // the same schema
        }
        sqlite3* db = nullptr;
        sqlite3_open(PathInfo().GetDBPath().c_str(), &db);
        // This setting belongs to the connection, so it has to be made on this handle.
        sqlite3_exec(db, "PRAGMA SYNCHRONOUS=NORMAL;", nullptr, nullptr, nullptr);
        state.ResumeTiming();
        sqlite3_exec(db, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr);
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db,
                           "insert into users (users_id,users_name,screen_name,status,pending,flags,canpush,"
                           "invitation_guid) values (?,?,'',?,0,0,0,'')",
                           -1, &stmt, nullptr);
        for (int i = 0; i < kFriends; ++i) {
            const std::string name = "friend'" + std::to_string(i);
            sqlite3_bind_int(stmt, 1, i + 1);
            // SQLite copies the name, because the binding outlives the string, which ends with
            // each pass; the literal below needs no copy.
            sqlite3_bind_text(stmt, 2, name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(stmt, 3, "Offline", -1, SQLITE_STATIC);
            sqlite3_step(stmt);
            // A stepped statement must be reset before new values can be bound to it.
            sqlite3_reset(stmt);
        }
        // Finalized before the close below, which would otherwise fail with SQLITE_BUSY.
        sqlite3_finalize(stmt);
        sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
        state.PauseTiming();
        sqlite3_close(db);
        // The clock must be running again when the next round pauses it.
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kFriends);
}
BENCHMARK(BM_InsertFriendsRawPrepared)->Unit(benchmark::kMillisecond);

void BM_NextId(benchmark::State& state) {
    Home();
    // Opened once outside the loop, so only the NextId calls are timed.
    TQVSQLiteDB db(PathInfo().GetDBPath(), TQVTable::kCounters, TQVTable::kFirstIds);
    for (auto _ : state)
        benchmark::DoNotOptimize(db.NextId("users"));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NextId);

} // namespace
