/*
 * Runs SQL on one SQLite connection and keeps compiled statements and small results for reuse. A
 * statement is taken from the recent or the kept ones, or compiled, and then stepped; whenever the
 * engine answers SQLITE_BUSY, SQLiteBusyWait pauses and the step is repeated. Query results are
 * either copied whole into a TSQLiteTable or read row by row through a TSQLiteCursor. Cached
 * answers are stored with a version read from the database file and count only while that version
 * stays the same. A process-wide write counter tells each connection when a remembered version
 * must be read again.
 */
#include "common/db/sqlitedatabase.h"

#include "common/base/debuglog.h"
#include "platform/pump.h"
#include "platform/requestscope.h"

#include <sqlite3.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <thread>

namespace {

// The steady clock does not jump when the system time is changed, so measured waits cannot turn
// negative.
std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Changes ASCII letters only and ignores the locale, which is enough for comparing SQL type names.
std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// A text as an SQL string literal.
std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c;
        if (c == '\'')
            quoted += '\'';
    }
    return quoted + "'";
}

// Statements that may have written, through any connection of this process (NoteWrite).
std::atomic<std::uint64_t> g_writes{0};

// Counts a write when the scope ends, on every path out: after the statement is done and reset (a
// statement of autocommit mode has committed then), so a version read while it ran is read again.
// Declared before the statement's own guard, so it ends after it.
struct WriteNote {
    // Code that may turn out to be reading sets this to false, and to true once the statement is
    // known to write.
    bool armed = true;
    ~WriteNote() {
        if (armed)
            TSQLiteDatabase::NoteWrite();
    }
};

// Finalises a statement on every path out.
struct StatementGuard {
    // Whoever hands the statement on sets this to null first, as TakeRecent and Kept do; otherwise
    // it would be finalised under its new owner.
    sqlite3_stmt* stmt = nullptr;
    ~StatementGuard() {
        if (stmt != nullptr)
            sqlite3_finalize(stmt);
    }
};

} // namespace

// A statement taken from the connection's recent ones: given back when it ran to its end
// (Done), finalised on any other path out.
class TRecentStatement {
  public:
    // stmt is declared before db_, so it is initialised first and must use the parameter db. The
    // SQL text is held by reference and has to outlive this object, because the destructor files
    // the statement under it.
    TRecentStatement(TSQLiteDatabase& db, const std::string& sql, SQLiteBusyWait& wait)
        : stmt(db.TakeRecent(sql, wait)), db_(db), sql_(sql) {}
    ~TRecentStatement() {
        if (done_)
            db_.GiveBackRecent(sql_, stmt);
        else
            sqlite3_finalize(stmt);
    }
    TRecentStatement(const TRecentStatement&) = delete;
    TRecentStatement& operator=(const TRecentStatement&) = delete;
    // Call this once the step loop has reached SQLITE_DONE. If an exception leaves the scope
    // earlier, the statement is thrown away rather than reused.
    void Done() { done_ = true; }

    sqlite3_stmt* const stmt;

  private:
    TSQLiteDatabase& db_;
    const std::string& sql_;
    bool done_ = false;
};

namespace {

// One threshold for all waits of the process, atomic because any thread may be waiting while it is
// set.
std::atomic<std::int64_t> g_logAfterMs{30000};

} // namespace

// ---------------------------------------------------------------------------------------------
// Busy wait

namespace {
// Counted per thread: pumping messages can run a handler that itself waits for the database, and
// that inner wait must not pump again.
thread_local int t_pumpDepth = 0;

struct PumpDepth {
    PumpDepth() { ++t_pumpDepth; }
    ~PumpDepth() { --t_pumpDepth; }
};
} // namespace

void SQLiteBusyWait::SetLogAfterMs(int ms) {
    g_logAfterMs = ms;
}

SQLiteBusyWait::SQLiteBusyWait(const std::string& what, sqlite3* db) : what_(what), db_(db) {}

void SQLiteBusyWait::operator()() {
    // The clock starts at the first busy answer, not at construction, so a statement that is never
    // busy costs no clock reading.
    if (attempts_ == 0)
        startMs_ = NowMs();
    ++attempts_;
    // The windows run first, so a statement on the GUI thread never freezes them.
    if (t_pumpDepth == 0 && (db_ == nullptr || sqlite3_get_autocommit(db_) != 0)) {
        // Pumping can run other code on this thread. Inside an open transaction that code's
        // statements on this connection would become part of the unfinished transaction, so there
        // the wait only sleeps. A wait without a connection handle may pump.
        PumpDepth depth;
        platform::PumpMessages();
    }
    // 1 ms, doubling to 20 ms: short waits stay short, long ones cost little.
    const int delayMs = std::min(20, 1 << std::min(attempts_ - 1, 5));
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    const std::int64_t waited = NowMs() - startMs_;
    // Reported once per wait object. The wait itself has no limit: callers go on until the engine
    // answers something other than busy.
    if (!logged_ && waited > g_logAfterMs.load()) {
        logged_ = true;
        WriteLog("SQLite database still busy after " + std::to_string(waited) + " ms: " + what_);
    }
}

// ---------------------------------------------------------------------------------------------
// TSQLiteStepLimit

TSQLiteStepLimit::TSQLiteStepLimit(TSQLiteDatabase& db, std::int64_t steps)
    : db_(db), maxCalls_(std::max<std::int64_t>(1, steps / kStepsPerCall)) {
    // The engine calls Spent after about every kStepsPerCall of its instructions. A budget smaller
    // than that divides to 0 and is raised to one call. A connection has room for one such
    // handler, so a second limit on the same connection would replace the first, and the end of
    // either removes the handler.
    sqlite3_progress_handler(db_.Handle(), kStepsPerCall, &TSQLiteStepLimit::Spent, this);
}

TSQLiteStepLimit::~TSQLiteStepLimit() {
    sqlite3_progress_handler(db_.Handle(), 0, nullptr, nullptr);
}

int TSQLiteStepLimit::Spent(void* self) {
    auto* limit = static_cast<TSQLiteStepLimit*>(self);
    // A result other than 0 makes the engine interrupt the running statement, which its caller
    // then sees as an error. The count is not reset between statements, so the budget covers
    // everything run on the connection while this object lives.
    return ++limit->calls_ >= limit->maxCalls_ ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------
// TSQLiteDatabase

TSQLiteDatabase::TSQLiteDatabase(const std::string& fileName) {
    SQLiteBusyWait wait("open " + fileName);
    int rc;
    for (;;) {
        // With NOMUTEX the engine does not lock the connection, so two threads must not use it at
        // the same time.
        rc = sqlite3_open_v2(fileName.c_str(), &db_,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
        if (rc != SQLITE_BUSY)
            break;
        // Even a busy open can leave a handle behind; it is closed before the retry, which
        // overwrites db_.
        sqlite3_close(db_);
        db_ = nullptr;
        wait();
    }
    if (rc != SQLITE_OK) {
        std::string reason = "unknown error";
        if (db_ != nullptr) {
            // The message belongs to the handle, so it is copied before the handle is closed.
            reason = sqlite3_errmsg(db_);
            // A failed open still gives a handle that must be closed.
            sqlite3_close(db_);
            db_ = nullptr;
        }
        throw ESQLiteException("Failed to open database \"" + fileName + "\" : " + reason);
    }
    // When a constructor throws, the destructor does not run, so the handle has to be closed here.
    // No statement is left open at this point: a failed ExecSQL has finalised its own.
    try {
        ExecSQL("PRAGMA SYNCHRONOUS=NORMAL;");
    } catch (...) {
        sqlite3_close(db_);
        db_ = nullptr;
        throw;
    }
    // The pragma answers a row, which ExecSQL refuses. A map that cannot be made only costs speed:
    // the engine then reads as it would without one.
    const std::string map = "PRAGMA mmap_size=" + std::to_string(kMapBytes) + ";";
    sqlite3_exec(db_, map.c_str(), nullptr, nullptr, nullptr);
}

TSQLiteDatabase::~TSQLiteDatabase() {
    // The rollback comes before the clean-up below, because ExecSQL puts its statement into
    // recent_, where the second loop finds it. An error is only logged, since a destructor must
    // not throw.
    if (inTransaction_) {
        try {
            ExecSQL("ROLLBACK;");
        } catch (const std::exception& e) {
            LogException("TSQLiteDatabase.Destroy", e);
        }
    }
    for (auto& [sql, stmt] : kept_)
        sqlite3_finalize(stmt);
    for (auto& [sql, stmt] : recent_)
        sqlite3_finalize(stmt);
    // sqlite3_close_v2 accepts a connection that still has an open statement and completes the
    // close once the last one is finalised.
    if (db_ != nullptr)
        sqlite3_close_v2(db_);
}

void TSQLiteDatabase::RaiseError(const std::string& message, const std::string& sql) {
    // Ends in an exception on both paths. The engine's own text is added while the connection
    // still reports an error; otherwise the message goes alone, without the SQL. A later call on
    // the connection can replace that error, so raise before doing anything else with it.
    if (db_ != nullptr && sqlite3_errcode(db_) != SQLITE_OK)
        throw ESQLiteException(message + " \"" + sql + "\" : " + sqlite3_errmsg(db_));
    throw ESQLiteException(message);
}

sqlite3_stmt* TSQLiteDatabase::TakeRecent(const std::string& sql, SQLiteBusyWait& wait) {
    // Searches from the newest entry back. A match is taken out of the list, so a nested use of
    // the same SQL compiles its own statement instead of disturbing the one in use.
    for (auto it = recent_.rbegin(); it != recent_.rend(); ++it) {
        if (it->first == sql) {
            sqlite3_stmt* stmt = it->second;
            // erase needs a forward iterator, and base() of a reverse iterator points one element
            // further on. For a match in the last place, std::next(it).base() is end() - 1, the
            // matched element itself.
            recent_.erase(std::next(it).base());
            return stmt;
        }
    }
    StatementGuard g;
    int rc;
    while ((rc = sqlite3_prepare_v3(db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &g.stmt, nullptr)) ==
           SQLITE_BUSY)
        wait();
    if (rc != SQLITE_OK)
        RaiseError("Error executing SQL", sql);
    // The engine reports success but gives no statement for a text that is empty or only a
    // comment.
    if (g.stmt == nullptr)
        RaiseError("Could not prepare SQL statement", sql);
    // Ownership passes to the caller, who returns the statement through GiveBackRecent or
    // finalises it.
    sqlite3_stmt* stmt = g.stmt;
    g.stmt = nullptr;
    return stmt;
}

void TSQLiteDatabase::GiveBackRecent(const std::string& sql, sqlite3_stmt* stmt) {
    // Reset at once: a kept statement must not hold its read or write open after its use.
    sqlite3_reset(stmt);
    // The list runs from oldest to newest, so when it is full the front entry, the one returned
    // longest ago, makes room.
    if (recent_.size() == kRecentStatements) {
        sqlite3_finalize(recent_.front().second);
        recent_.erase(recent_.begin());
    }
    recent_.emplace_back(sql, stmt);
}

void TSQLiteDatabase::NoteWrite() {
    // Raised for every connection of the process; FileVersion compares the number with the one it
    // remembered.
    g_writes.fetch_add(1, std::memory_order_acq_rel);
}

std::uint64_t TSQLiteDatabase::WriteCount() {
    return g_writes.load(std::memory_order_acquire);
}

void TSQLiteDatabase::ExecSQL(const std::string& sql) {
    SQLiteBusyWait wait(sql, db_);
    // Every statement run here counts as a write: they are writes, schema changes and the ends of
    // transactions (a COMMIT reads as "read-only" to the engine).
    WriteNote note;
    TRecentStatement g(*this, sql, wait);
    int rc;
    // A busy step may be repeated on the same statement. Any end other than SQLITE_DONE is an
    // error, and that includes a returned row.
    while ((rc = sqlite3_step(g.stmt)) == SQLITE_BUSY)
        wait();
    if (rc != SQLITE_DONE)
        RaiseError("Error executing SQL statement", sql);
    g.Done();
}

void TSQLiteDatabase::UpdateBlob(const std::string& sql, const std::string& blob) {
    // The blob is bound to the first parameter of the text, so the caller must write a ? where it
    // belongs.
    if (sql.find('?') == std::string::npos)
        RaiseError("SQL must include a ? parameter", sql);
    ForgetAnswers();
    WriteNote note;
    StatementGuard g;
    SQLiteBusyWait wait(sql, db_);
    int rc;
    // Compiled for this one call and finalised by the guard; the statement enters neither recent_
    // nor kept_.
    while ((rc = sqlite3_prepare_v2(db_, sql.c_str(), -1, &g.stmt, nullptr)) == SQLITE_BUSY)
        wait();
    if (rc != SQLITE_OK || g.stmt == nullptr)
        RaiseError("Could not prepare SQL statement", sql);
    // An empty blob is refused before the statement runs, so the row keeps its old content.
    if (blob.empty())
        throw ESQLiteException("Error getting memory to save blob");
    // The engine copies the bytes, so the caller's buffer may go at once.
    while ((rc = sqlite3_bind_blob64(g.stmt, 1, blob.data(), blob.size(), SQLITE_TRANSIENT)) == SQLITE_BUSY)
        wait();
    if (rc != SQLITE_OK)
        RaiseError("Error binding blob to database", sql);
    while ((rc = sqlite3_step(g.stmt)) == SQLITE_BUSY)
        wait();
    if (rc != SQLITE_DONE)
        RaiseError("Error executing SQL statement", sql);
}

sqlite3_stmt* TSQLiteDatabase::Kept(const char* sql, std::initializer_list<TSQLiteParam> params) {
    // One statement per SQL text, compiled at first use and owned by kept_ until the connection
    // closes. Callers reset it after use but must not finalise it, and a second call with the same
    // text resets it and binds new values.
    auto it = kept_.find(std::string_view(sql));
    if (it == kept_.end()) {
        StatementGuard g;
        SQLiteBusyWait wait(sql, db_);
        int rc;
        while ((rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &g.stmt, nullptr)) ==
               SQLITE_BUSY)
            wait();
        if (rc != SQLITE_OK || g.stmt == nullptr)
            RaiseError("Could not prepare SQL statement", sql);
        // The guard lets go only after the map holds the statement, so a failing emplace still
        // finalises it.
        it = kept_.emplace(sql, g.stmt).first;
        g.stmt = nullptr;
    }
    sqlite3_stmt* stmt = it->second;
    // The engine refuses to bind to a statement that is still running, hence the reset. It keeps
    // old bindings, hence the clearing: a parameter that gets no value this time is NULL, not the
    // value of the previous call.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    // The engine numbers parameters from 1, not from 0.
    int index = 1;
    for (const TSQLiteParam& p : params) {
        int rc;
        if (const auto* n = std::get_if<std::int64_t>(&p))
            rc = sqlite3_bind_int64(stmt, index, *n);
        else {
            const std::string_view text = std::get<std::string_view>(p);
            // SQLITE_TRANSIENT makes the engine copy the text, so the caller's view need only last
            // for this call.
            rc = sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        }
        if (rc != SQLITE_OK)
            RaiseError("Error binding a parameter", sql);
        ++index;
    }
    return stmt;
}

void TSQLiteDatabase::ExecKept(const char* sql, std::initializer_list<TSQLiteParam> params) {
    // Cached answers go before the write, so none from before it can be served afterwards, even if
    // the statement fails.
    ForgetAnswers();
    WriteNote note;
    sqlite3_stmt* stmt = Kept(sql, params);
    SQLiteBusyWait wait(sql, db_);
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_BUSY)
        wait();
    // Reset at once: a kept statement must not hold its read or write open after its use.
    sqlite3_reset(stmt);
    // sqlite3_reset reports the failure of the last step again, so the engine's text is still
    // there for RaiseError.
    if (rc != SQLITE_DONE)
        RaiseError("Error executing SQL statement", sql);
}

std::optional<std::int64_t> TSQLiteDatabase::QueryKeptInt(const char* sql,
                                                          std::initializer_list<TSQLiteParam> params) {
    const std::optional<TFileVersion> version = FileVersion();
    // Without a version nothing can be compared later, so the query is run and its answer is not
    // kept.
    if (!version)
        return RunKeptInt(sql, params);
    // The text and every value, each framed by its kind and length, so no two calls share a key.
    std::string key = sql;
    for (const TSQLiteParam& p : params) {
        if (const auto* n = std::get_if<std::int64_t>(&p))
            key += "\x01i" + std::to_string(*n);
        else {
            const std::string_view text = std::get<std::string_view>(p);
            // The values 5 and "ab" add the marks i5 and t2:ab, each after a byte 1. The length in
            // front of a text stops its content from being taken for the start of the next value.
            key += "\x01t" + std::to_string(text.size()) + ":";
            key.append(text);
        }
    }
    if (const TKeptAnswer* kept = FindAnswer(key, *version))
        return kept->value;
    // The version was read before the query runs. If another process writes in between, the answer
    // is filed under the older version and the next look-up reads again. A result without a row is
    // kept as well, as an empty value.
    const std::optional<std::int64_t> value = RunKeptInt(sql, params);
    KeepAnswer(std::move(key), *version).value = value;
    return value;
}

std::optional<std::int64_t> TSQLiteDatabase::RunKeptInt(const char* sql,
                                                        std::initializer_list<TSQLiteParam> params) {
    sqlite3_stmt* stmt = Kept(sql, params);
    // A statement used for its result can also write, so the engine is asked; only a writing one
    // counts and clears the cached answers.
    WriteNote note{!sqlite3_stmt_readonly(stmt)};
    if (note.armed)
        ForgetAnswers();
    SQLiteBusyWait wait(sql, db_);
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_BUSY)
        wait();
    std::optional<std::int64_t> value;
    // Only the first column of the first row is used, and it is read before the reset, which ends
    // access to the row. No row gives an empty value, while a row with NULL gives 0.
    if (rc == SQLITE_ROW)
        value = sqlite3_column_int64(stmt, 0);
    sqlite3_reset(stmt);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        RaiseError("Error executing SQL statement", sql);
    return value;
}

std::unique_ptr<TSQLiteTable> TSQLiteDatabase::GetTable(const std::string& sql) {
    return std::make_unique<TSQLiteTable>(*this, sql);
}

std::unique_ptr<TSQLiteTable> TSQLiteDatabase::GetTableCached(const std::string& sql) {
    const std::optional<TFileVersion> version = FileVersion();
    if (!version)
        return GetTable(sql);
    // The caller gets a table of its own at the first row, so moving through it does not disturb
    // the kept one; the rows themselves are shared.
    if (const TKeptAnswer* kept = FindAnswer(sql, *version))
        return kept->table->Rewound();
    auto table = GetTable(sql);
    // A larger result is returned but not kept, which bounds the memory. The kept table is a
    // separate, rewound copy, because the caller will move the one returned.
    if (table->Count() <= kKeptRows)
        KeepAnswer(sql, *version).table = table->Rewound();
    return table;
}

std::optional<TSQLiteDatabase::TFileVersion> TSQLiteDatabase::FileVersion() {
    // Inside a transaction this connection may see rows of its own that the file does not hold yet.
    if (db_ == nullptr || sqlite3_get_autocommit(db_) == 0)
        return std::nullopt;
    // Read before the header: a write counted after it makes the next look-up read again.
    const std::uint64_t point = platform::RequestScope::Current();
    const std::uint64_t writes = g_writes.load(std::memory_order_acquire);
    // Reading the header is skipped when no write was counted since the last reading, and this is
    // either the same request or one for which the file watch reports no change. Outside a request
    // the point is 0 and the header is read each time.
    if (point != 0 && versionPoint_ != 0 && writes == versionWrites_ &&
        (point == versionPoint_ || platform::FileWatch::Unchanged(versionStamp_))) {
        versionPoint_ = point;
        return pointVersion_;
    }
    // An in-memory or temporary database has no file name, hence no header that could show changes
    // by others.
    const char* name = sqlite3_db_filename(db_, "main");
    if (name == nullptr || *name == '\0')
        return std::nullopt;
    // The stamp is taken before the header is read, so a change between the two is noticed at the
    // next check instead of being missed.
    const platform::FileWatch::TStamp stamp =
        platform::FileWatch::Before(name, platform::FileWatch::TKind::Content);
    sqlite3_file* file = nullptr;
    // Asks the engine for its own open file rather than opening the database a second time: on
    // POSIX systems, closing a second descriptor would drop the locks this process holds on the
    // file.
    if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || file == nullptr ||
        file->pMethods == nullptr)
        return std::nullopt;
    // The bytes the engine compares before it trusts its own page cache (header offset 24).
    TFileVersion version{};
    // A read past the end is not SQLITE_OK either, so a database file still without a header gives
    // no version.
    if (file->pMethods->xRead(file, version.data(), static_cast<int>(version.size()), 24) != SQLITE_OK)
        return std::nullopt;
    if (point != 0) {
        versionPoint_ = point;
        versionWrites_ = writes;
        pointVersion_ = version;
        versionStamp_ = stamp;
    }
    return version;
}

TSQLiteDatabase::TKeptAnswer* TSQLiteDatabase::FindAnswer(const std::string& key,
                                                          const TFileVersion& version) {
    // A match of an older version is removed on the spot and reported as not found. The pointer
    // returned goes into answers_ and holds only until that list changes.
    for (auto it = answers_.begin(); it != answers_.end(); ++it) {
        if (it->key != key)
            continue;
        if (it->version == version)
            return &*it;
        answers_.erase(it);
        return nullptr;
    }
    return nullptr;
}

TSQLiteDatabase::TKeptAnswer& TSQLiteDatabase::KeepAnswer(std::string key, const TFileVersion& version) {
    // Answers of an older version are of no use any more.
    std::erase_if(answers_, [&](const TKeptAnswer& a) { return a.version != version; });
    // When the list is full, the answer stored first leaves, however often it was used.
    if (answers_.size() >= kKeptAnswers)
        answers_.erase(answers_.begin());
    // The new entry has neither table nor value yet; the caller fills in one of them through the
    // returned reference, before anything else changes the list.
    answers_.push_back(TKeptAnswer{std::move(key), version, nullptr, std::nullopt});
    return answers_.back();
}

void TSQLiteDatabase::BeginTransaction() {
    // Transactions do not nest. The check comes before any SQL, so the open one is left as it was.
    if (inTransaction_)
        throw ESQLiteException("Transaction already open");
    // IMMEDIATE takes the write lock at the start, so the waiting for other writers happens here
    // and not at the first write, after rows have been read.
    ExecSQL("BEGIN IMMEDIATE;");
    inTransaction_ = true;
}

void TSQLiteDatabase::Commit() {
    // If this raises, the flag stays true, and the destructor of TSQLiteTransaction or of the
    // connection still rolls back.
    ExecSQL("COMMIT;");
    inTransaction_ = false;
}

void TSQLiteDatabase::Rollback() {
    ExecSQL("ROLLBACK;");
    inTransaction_ = false;
}

bool TSQLiteDatabase::TableExists(const std::string& tableName) {
    // Both sides are compared in lower case, the stored name through the engine's lower(), so the
    // case of the argument has no effect.
    std::string lower = tableName;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    // Table names are the system's own constants; quotes are doubled all the same.
    std::string quoted;
    for (char c : lower) {
        quoted += c;
        if (c == '\'')
            quoted += '\'';
    }
    auto t = GetTable("select [sql] from sqlite_master where [type] = 'table' and lower(name) = '" + quoted +
                      "' ");
    return t->Count() > 0;
}

bool TSQLiteDatabase::IndexExists(const std::string& indexName) {
    // Unlike TableExists, this compares the name exactly, upper and lower case included.
    return GetTable("select name from sqlite_master where type = 'index' and name = " + Quoted(indexName))
               ->Count() > 0;
}

TSQLiteTransaction::~TSQLiteTransaction() {
    // After a Commit or Rollback there is nothing left to do; on any other way out of the scope
    // the unfinished work is undone.
    if (!db_.InTransaction())
        return;
    try {
        db_.Rollback();
    } catch (const std::exception& e) {
        // The connection rolls back when it closes; nothing more to do here.
        LogException("TSQLiteTransaction.Destroy", e);
    }
}

// ---------------------------------------------------------------------------------------------
// TSQLiteTable

namespace {

// The type of a column from its declared type, compared whole: only these exact names give a
// typed column; anything else (varchar(n), date, string, memo, even "int" or "bool") is text.
TSQLiteTable::ColumnType TypeFromDeclared(const char* declared) {
    using CT = TSQLiteTable::ColumnType;
    const std::string d = Upper(declared);
    if (d == "INTEGER")
        return CT::Integer;
    if (d == "BOOLEAN")
        return CT::Boolean;
    if (d == "NUMERIC" || d == "FLOAT" || d == "DOUBLE")
        return CT::Numeric;
    if (d == "BLOB")
        return CT::Blob;
    if (d == "INT64")
        return CT::Int64;
    return CT::Text;
}

// A column without declared type (an expression or aggregate) takes the storage class of its
// first non-NULL value.
TSQLiteTable::ColumnType TypeFromStorage(int storage) {
    using CT = TSQLiteTable::ColumnType;
    // NULL falls to the default and leaves the column Unknown, so a later row can still decide its
    // type.
    switch (storage) {
    case SQLITE_INTEGER:
        return CT::Integer;
    case SQLITE_FLOAT:
        return CT::Numeric;
    case SQLITE_BLOB:
        return CT::Blob;
    case SQLITE_TEXT:
        return CT::Text;
    default:
        return CT::Unknown;
    }
}

} // namespace

TSQLiteTable::TSQLiteTable(TSQLiteDatabase& db, const std::string& query) {
    sqlite3* h = db.Handle();
    SQLiteBusyWait wait(query, h);
    // The note must be declared before the statement so that it counts after the statement's
    // reset, but whether the statement writes is known only once it is compiled; so it starts
    // disarmed.
    WriteNote note{false};
    TRecentStatement g(db, query, wait);
    note.armed = !sqlite3_stmt_readonly(g.stmt);
    if (note.armed)
        db.ForgetAnswers();
    // Held by a shared pointer so that copies made by Rewound share the rows. It is stored in the
    // object only after the last row was read.
    auto rows = std::make_shared<TRows>();
    int rc;
    while ((rc = sqlite3_step(g.stmt)) == SQLITE_BUSY)
        wait();
    while (rc != SQLITE_DONE) {
        if (rc != SQLITE_ROW)
            db.RaiseError("Could not retrieve data", query);
        // Names and types are taken with the first row, so a result without rows has no columns:
        // FindField gives -1 for every name, and FieldIndex speaks of an empty dataset.
        if (rowCount_ == 0) {
            colCount_ = sqlite3_column_count(g.stmt);
            for (int c = 0; c < colCount_; ++c) {
                const char* name = sqlite3_column_name(g.stmt, c);
                rows->names.emplace_back(name != nullptr ? name : "");
                const char* declared = sqlite3_column_decltype(g.stmt, c);
                rows->types.push_back(declared != nullptr ? TypeFromDeclared(declared) : ColumnType::Unknown);
            }
        }
        ++rowCount_;
        for (int c = 0; c < colCount_; ++c) {
            const int storage = sqlite3_column_type(g.stmt, c);
            if (storage == SQLITE_NULL) {
                rows->values.emplace_back(std::monostate{});
                continue;
            }
            // The first value that is not NULL settles the type for the rest of the column; later
            // values are converted to it by the engine.
            if (rows->types[c] == ColumnType::Unknown)
                rows->types[c] = TypeFromStorage(storage);
            switch (rows->types[c]) {
            case ColumnType::Integer:
                // An INTEGER column is read as 32 bits; numbers beyond that range need a column
                // declared int64.
                rows->values.emplace_back(static_cast<std::int32_t>(sqlite3_column_int(g.stmt, c)));
                break;
            case ColumnType::Int64:
                rows->values.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(g.stmt, c)));
                break;
            case ColumnType::Boolean:
                rows->values.emplace_back(sqlite3_column_int(g.stmt, c) != 0);
                break;
            case ColumnType::Numeric:
                rows->values.emplace_back(sqlite3_column_double(g.stmt, c));
                break;
            case ColumnType::Blob: {
                const int n = sqlite3_column_bytes(g.stmt, c);
                const void* p = sqlite3_column_blob(g.stmt, c);
                // A blob of no bytes is stored like NULL, so readers cannot tell the two apart.
                if (n <= 0 || p == nullptr)
                    rows->values.emplace_back(std::monostate{});
                else
                    rows->values.emplace_back(
                        Blob{std::string(static_cast<const char*>(p), static_cast<std::size_t>(n))});
                break;
            }
            default: {
                // The text is fetched before its length, because fetching may convert the value
                // and so change the number of bytes. Using the length keeps zero bytes inside the
                // text.
                const unsigned char* t = sqlite3_column_text(g.stmt, c);
                const int n = sqlite3_column_bytes(g.stmt, c);
                rows->values.emplace_back(
                    std::string(reinterpret_cast<const char*>(t), static_cast<std::size_t>(n)));
                break;
            }
            }
        }
        while ((rc = sqlite3_step(g.stmt)) == SQLITE_BUSY)
            wait();
    }
    // Reached only after the last row; an error above leaves the statement to be finalised.
    g.Done();
    rows_ = std::move(rows);
    row_ = 0;
}

std::unique_ptr<TSQLiteTable> TSQLiteTable::Rewound() const {
    // Copies the position and the counts, while the row data stays shared, so the cost does not
    // grow with the size of the result.
    auto copy = std::make_unique<TSQLiteTable>(*this);
    copy->row_ = 0;
    return copy;
}

bool TSQLiteTable::Next() {
    // The result says that the position moved, not by itself that a row is there; check Eof before
    // reading.
    if (Eof())
        return false;
    ++row_;
    return true;
}

int TSQLiteTable::FindField(const std::string& name) const {
    // The case of the name does not matter. If two columns bear the same name, as in a join, the
    // first one is found.
    for (int i = 0; i < static_cast<int>(rows_->names.size()); ++i)
        if (strcasecmp(rows_->names[i].c_str(), name.c_str()) == 0)
            return i;
    return -1;
}

int TSQLiteTable::FieldIndex(const std::string& name) const {
    // Raises where FindField gives -1, and tells a result without columns apart from a wrong name.
    if (rows_->names.empty())
        throw ESQLiteException("Field " + name + " Not found. Empty dataset");
    const int i = FindField(name);
    if (i < 0)
        throw ESQLiteException("Field not found in dataset: " + name);
    return i;
}

const std::string& TSQLiteTable::ColumnName(int index) const {
    if (index < 0 || index >= colCount_)
        throw ESQLiteException("Field index out of range: " + std::to_string(index));
    return rows_->names[index];
}

TSQLiteTable::ColumnType TSQLiteTable::GetColumnType(int index) const {
    if (index < 0 || index >= colCount_)
        throw ESQLiteException("Field index out of range: " + std::to_string(index));
    return rows_->types[index];
}

const TSQLiteTable::Value& TSQLiteTable::Current(int index) const {
    if (Eof())
        throw ESQLiteException("Table is at End of File");
    if (index < 0 || index >= colCount_)
        throw ESQLiteException("Field index out of range: " + std::to_string(index));
    // The values of all rows lie in one list, row after row: with 5 columns, column 3 of row 2 is
    // at 2 * 5 + 3 = 13. The cast comes first, so that a large result does not overflow an int.
    return rows_->values[static_cast<std::size_t>(row_) * colCount_ + index];
}

bool TSQLiteTable::FieldIsNull(int index) const {
    return std::holds_alternative<std::monostate>(Current(index));
}

std::string TSQLiteTable::Fields(int index) const {
    const Value& v = Current(index);
    if (std::holds_alternative<std::monostate>(v))
        return {};
    // Only text and boolean values have a text form here; numbers and blobs raise. GetStringColumn
    // is the reader that converts those.
    if (const bool* b = std::get_if<bool>(&v))
        return *b ? "1" : "0";
    if (const std::string* s = std::get_if<std::string>(&v))
        return *s;
    throw ESQLiteException("Use the specific methods for integer, numeric or blob fields");
}

std::string TSQLiteTable::FieldAsString(int index) const {
    return Fields(index);
}

namespace {

// Truncates toward zero; values outside the target range are clamped rather than undefined.
template <class T> T TruncateDouble(double d) {
    // Casting NaN to an integer is undefined, so it is caught first. 2.9 gives 2 and -2.9 gives
    // -2, while 1e12 read as 32 bits gives 2147483647.
    if (std::isnan(d))
        return 0;
    // Equality belongs here: the largest 64-bit integer has no exact double and rounds up to 2^63,
    // which would no longer fit the cast below.
    if (d >= static_cast<double>(std::numeric_limits<T>::max()))
        return std::numeric_limits<T>::max();
    if (d <= static_cast<double>(std::numeric_limits<T>::min()))
        return std::numeric_limits<T>::min();
    return static_cast<T>(d);
}

} // namespace

std::int32_t TSQLiteTable::FieldAsInteger(int index) const {
    const Value& v = Current(index);
    if (std::holds_alternative<std::monostate>(v))
        return 0;
    if (const std::int32_t* i = std::get_if<std::int32_t>(&v))
        return *i;
    // Keeps the low 32 bits rather than clamping as the double branch does: 4294967297 gives 1.
    if (const std::int64_t* l = std::get_if<std::int64_t>(&v))
        return static_cast<std::int32_t>(
            static_cast<std::uint32_t>(static_cast<std::uint64_t>(*l) & 0xFFFFFFFFu));
    if (const double* d = std::get_if<double>(&v))
        return TruncateDouble<std::int32_t>(*d);
    throw ESQLiteException("Not an integer or numeric field");
}

std::int64_t TSQLiteTable::FieldAsInt64(int index) const {
    const Value& v = Current(index);
    if (std::holds_alternative<std::monostate>(v))
        return 0;
    if (const std::int32_t* i = std::get_if<std::int32_t>(&v))
        return *i;
    if (const std::int64_t* l = std::get_if<std::int64_t>(&v))
        return *l;
    if (const double* d = std::get_if<double>(&v))
        return TruncateDouble<std::int64_t>(*d);
    // Boolean, text and blob values end here; this method does not read digits out of a text.
    throw ESQLiteException("Not an integer or numeric field");
}

double TSQLiteTable::FieldAsDouble(int index) const {
    const Value& v = Current(index);
    if (std::holds_alternative<std::monostate>(v))
        return 0;
    if (const double* d = std::get_if<double>(&v))
        return *d;
    if (const std::int32_t* i = std::get_if<std::int32_t>(&v))
        return *i;
    // Beyond 2^53 a double can no longer hold every integer, so very large values may be rounded.
    if (const std::int64_t* l = std::get_if<std::int64_t>(&v))
        return static_cast<double>(*l);
    throw ESQLiteException("Not an integer or numeric field");
}

bool TSQLiteTable::FieldAsBoolean(int index) const {
    const Value& v = Current(index);
    if (std::holds_alternative<std::monostate>(v))
        return false;
    if (const bool* b = std::get_if<bool>(&v))
        return *b;
    throw ESQLiteException("Not a boolean field");
}

const std::string* TSQLiteTable::FieldAsBlob(int index) const {
    const Value& v = Current(index);
    if (std::holds_alternative<std::monostate>(v))
        return nullptr;
    // Points into the stored rows, without a copy, so it must not be used after the last table
    // sharing them is gone.
    if (const Blob* b = std::get_if<Blob>(&v))
        return &b->bytes;
    throw ESQLiteException("Not a Blob field");
}

// ---------------------------------------------------------------------------------------------
// TSQLiteCursor

TSQLiteCursor::TSQLiteCursor(TSQLiteDatabase& db, const std::string& query) : db_(db), query_(query) {
    SQLiteBusyWait wait(query_, db_.Handle());
    stmt_ = db_.TakeRecent(query_, wait);
    // A cursor neither counts writes nor clears cached answers, so a statement that could write is
    // refused. It is finalised here because the destructor does not run after a throwing
    // constructor.
    if (!sqlite3_stmt_readonly(stmt_)) {
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
        throw ESQLiteException("Not a query: \"" + query_ + "\"");
    }
    colCount_ = sqlite3_column_count(stmt_);
    types_.reserve(static_cast<std::size_t>(colCount_));
    for (int c = 0; c < colCount_; ++c) {
        const char* declared = sqlite3_column_decltype(stmt_, c);
        types_.push_back(declared != nullptr ? TypeFromDeclared(declared) : ColumnType::Unknown);
    }
    // One buffer per column, so that the texts of several numeric columns of a row can be held
    // side by side.
    scratch_.resize(static_cast<std::size_t>(colCount_));
}

TSQLiteCursor::~TSQLiteCursor() {
    if (stmt_ == nullptr)
        return;
    // Given back reset whether or not it ran to its end; a failed one was finalised already.
    db_.GiveBackRecent(query_, stmt_);
}

bool TSQLiteCursor::Next() {
    // A cursor starts before the first row, so this is called before any reading, and true means a
    // row is there. Once at the end it must not step again, as the engine would start the query
    // over.
    if (done_)
        return false;
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_BUSY) {
        // Made only when needed: a row is stepped in far less time than the text takes to copy.
        SQLiteBusyWait wait(query_, db_.Handle());
        while (rc == SQLITE_BUSY) {
            wait();
            rc = sqlite3_step(stmt_);
        }
    }
    if (rc == SQLITE_DONE) {
        done_ = true;
        return false;
    }
    if (rc != SQLITE_ROW) {
        done_ = true;
        // The engine's text is read before the statement goes.
        try {
            db_.RaiseError("Could not retrieve data", query_);
        } catch (...) {
            // The failed statement is not given back for reuse, and the null pointer tells the
            // destructor and TypeOf that it is gone.
            sqlite3_finalize(stmt_);
            stmt_ = nullptr;
            throw;
        }
    }
    // A column without declared type takes the storage class of its first non-NULL value, as a
    // whole table's does.
    for (int c = 0; c < colCount_; ++c)
        if (types_[c] == ColumnType::Unknown)
            types_[c] = TypeFromStorage(sqlite3_column_type(stmt_, c));
    return true;
}

TSQLiteCursor::ColumnType TSQLiteCursor::TypeOf(int index) {
    // Each reader passes through here first, so reading after the end or with a wrong index
    // raises. It does not notice a read before the first call of Next.
    if (done_ || stmt_ == nullptr)
        throw ESQLiteException("Table is at End of File");
    if (index < 0 || index >= colCount_)
        throw ESQLiteException("Field index out of range: " + std::to_string(index));
    return types_[index];
}

// The view points to the column's buffer, to the engine's memory or to a constant. Copy it if it
// is needed after the next call of Next, after the same column is read again or after the cursor
// ends.
std::string_view TSQLiteCursor::Text(int index) {
    const ColumnType type = TypeOf(index);
    if (sqlite3_column_type(stmt_, index) == SQLITE_NULL)
        return {};
    std::string& buffer = scratch_[static_cast<std::size_t>(index)];
    switch (type) {
    case ColumnType::Integer:
        buffer = std::to_string(sqlite3_column_int(stmt_, index));
        return buffer;
    case ColumnType::Int64:
        buffer = std::to_string(sqlite3_column_int64(stmt_, index));
        return buffer;
    case ColumnType::Numeric: {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.15g", sqlite3_column_double(stmt_, index));
        buffer = buf;
        return buffer;
    }
    case ColumnType::Boolean:
        return sqlite3_column_int(stmt_, index) != 0 ? "1" : "0";
    case ColumnType::Blob: {
        const void* p = sqlite3_column_blob(stmt_, index);
        const int n = sqlite3_column_bytes(stmt_, index);
        if (p == nullptr || n <= 0)
            return {};
        return {static_cast<const char*>(p), static_cast<std::size_t>(n)};
    }
    default: {
        // As for whole tables, the text comes before its length, since fetching it may convert the
        // value.
        const unsigned char* t = sqlite3_column_text(stmt_, index);
        const int n = sqlite3_column_bytes(stmt_, index);
        if (t == nullptr || n <= 0)
            return {};
        return {reinterpret_cast<const char*>(t), static_cast<std::size_t>(n)};
    }
    }
}

std::int64_t TSQLiteCursor::Int64(int index) {
    const ColumnType type = TypeOf(index);
    if (sqlite3_column_type(stmt_, index) == SQLITE_NULL)
        return 0;
    switch (type) {
    case ColumnType::Integer:
        return sqlite3_column_int(stmt_, index);
    case ColumnType::Int64:
        return sqlite3_column_int64(stmt_, index);
    case ColumnType::Numeric:
        // Fractions are cut off and values out of range are clamped, just as FieldAsInt64 does for
        // a whole table.
        return TruncateDouble<std::int64_t>(sqlite3_column_double(stmt_, index));
    case ColumnType::Boolean:
        return sqlite3_column_int(stmt_, index) != 0 ? 1 : 0;
    case ColumnType::Blob:
        return 0;
    default: {
        // A number kept in a text column.
        const unsigned char* t = sqlite3_column_text(stmt_, index);
        // Digits at the start count and the rest is ignored: "12abc" gives 12, a text without
        // leading digits 0.
        return t != nullptr ? std::strtoll(reinterpret_cast<const char*>(t), nullptr, 10) : 0;
    }
    }
}

std::int32_t TSQLiteCursor::Integer(int index) {
    const ColumnType type = TypeOf(index);
    if (type == ColumnType::Integer)
        return sqlite3_column_type(stmt_, index) == SQLITE_NULL ? 0 : sqlite3_column_int(stmt_, index);
    if (type == ColumnType::Int64) {
        if (sqlite3_column_type(stmt_, index) == SQLITE_NULL)
            return 0;
        // The low 32 bits, as a whole table's reader gives them.
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(
            static_cast<std::uint64_t>(sqlite3_column_int64(stmt_, index)) & 0xFFFFFFFFu));
    }
    // Numeric, boolean, blob and text columns go through Int64, and the result is then cut to 32
    // bits.
    return static_cast<std::int32_t>(Int64(index));
}

bool TSQLiteCursor::Boolean(int index) {
    const ColumnType type = TypeOf(index);
    if (sqlite3_column_type(stmt_, index) == SQLITE_NULL)
        return false;
    if (type == ColumnType::Boolean)
        return sqlite3_column_int(stmt_, index) != 0;
    // Any other column counts as true when its number is not 0; a fraction such as 0.5 is cut to 0
    // first and gives false.
    return Int64(index) != 0;
}
