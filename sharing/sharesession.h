#pragma once

#include "common/db/sqlitedatabase.h"
#include "sharing/fslocalutils.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

class TQVSQLiteDB;
class TFileTable;
class TDirectoryTable;
class TSecurityTable;
class TTempShareTable;
class TTempShareEntityTable;
class TUsersTable;
class TGroupsTable;

// What the share engine's routines work through: one connection to the main database (the
// caller's, or one of its own) and the table objects on it, opened on first use, with the ids of
// friend and group names looked up once. One per routine call or folder walk, on one thread.
class TShareSession {
  public:
    // db: a connection to reuse, which the caller keeps alive; none opens one for the session.
    explicit TShareSession(TQVSQLiteDB* db);
    ~TShareSession();
    TShareSession(const TShareSession&) = delete;
    TShareSession& operator=(const TShareSession&) = delete;

    TQVSQLiteDB& DB() { return *db_; }
    TSQLiteDatabase& SQL();
    TFileTable& Files();
    TDirectoryTable& Folders();
    TSecurityTable& Grants();
    TTempShareTable& TempShares();
    TTempShareEntityTable& TempEntities();

    std::unique_ptr<TSQLiteTable> Query(const std::string& sql);
    void Exec(const std::string& sql);

    // The id of the one friend (group) of that name; -1 when there is none.
    std::int32_t UserId(const std::string& name);
    std::int32_t GroupId(const std::string& name);

    // The look-ups every share makes once per file and per grant (a file by its folder and name, a
    // grant by its file or folder, a folder by its path or its parent) would each read a whole
    // table, which makes sharing a large folder quadratic. Makes the indexes that are missing; they
    // change no result.
    void EnsureIndexes();

  private:
    template <class T> T& Open(std::unique_ptr<T>& table);

    // The connection outlives the table objects on it (members go in reverse order).
    std::unique_ptr<TQVSQLiteDB> own_;
    TQVSQLiteDB* db_ = nullptr;
    std::unique_ptr<TFileTable> files_;
    std::unique_ptr<TDirectoryTable> folders_;
    std::unique_ptr<TSecurityTable> grants_;
    std::unique_ptr<TTempShareTable> tempShares_;
    std::unique_ptr<TTempShareEntityTable> tempEntities_;
    std::unique_ptr<TUsersTable> users_;
    std::unique_ptr<TGroupsTable> groups_;
    std::map<std::string, std::int32_t> userIds_;
    std::map<std::string, std::int32_t> groupIds_;
};

// Runs fn in one write transaction ("BEGIN IMMEDIATE") of the session's connection, unless the
// caller already runs one there (then the caller's transaction decides).
template <class F> auto InTransaction(TShareSession& s, F&& fn) -> decltype(fn()) {
    TSQLiteDatabase& db = s.SQL();
    if (db.InTransaction())
        return fn();
    TSQLiteTransaction transaction(db);
    if constexpr (std::is_void_v<decltype(fn())>) {
        fn();
        transaction.Commit();
    } else {
        auto result = fn();
        transaction.Commit();
        return result;
    }
}

// The write batches of a share run and the progress reports that wait for them. Reports made while
// a batch is open are held until it is committed: the handler (which may wait for the GUI thread)
// never runs while this connection holds the write lock, and it never hears of rows that a failure
// then rolls back. When the caller's connection is already in a transaction, that transaction is
// the caller's to end, and reports go out at once. An open batch is rolled back, with its held
// reports, when the batch object goes without a Commit (the run failed).
class TShareBatch {
  public:
    // A batch is committed after this many entries or this much time, whichever comes first, so
    // other connections get their turn and the progress handler hears of the work regularly.
    static constexpr int kEntries = 256;
    static constexpr std::chrono::milliseconds kTime{200};

    TShareBatch(TShareSession& session, const TShareProgress& onProgress);
    ~TShareBatch();
    TShareBatch(const TShareBatch&) = delete;
    TShareBatch& operator=(const TShareBatch&) = delete;

    // Before the work on one entry: opens a batch unless one is open.
    void Begin();
    void Report(const std::string& name, int code);
    // After the work on one entry: commits when the batch is full or old enough.
    void Step();
    // Commits the open batch and then delivers its reports.
    void Commit();

  private:
    TShareSession& session_;
    const TShareProgress& onProgress_;
    std::unique_ptr<TSQLiteTransaction> transaction_;
    std::vector<std::pair<std::string, int>> held_;
    std::chrono::steady_clock::time_point started_{};
    int entries_ = 0;
};
