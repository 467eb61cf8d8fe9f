#pragma once

#include "platform/exception.h"
#include "platform/filewatch.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// A value bound to a "?" parameter of a kept statement: a number or a text (bound as UTF-8).
using TSQLiteParam = std::variant<std::int64_t, std::string_view>;

// Every error of the database layer.
class ESQLiteException : public Exception {
  public:
    using Exception::Exception;
};

// Waits before the next attempt of a call that the engine answered "busy". Sleeps 1 ms, growing to
// 20 ms; on the GUI thread it first lets the windows process their pending messages, so timers and
// posted messages keep running while a statement waits for another connection's lock. A wait that
// passes 30 s writes one line to the debug log.
//
// It does not pump while the waiting connection is inside an explicit transaction (it may hold
// locks that a handler run by the pump would then wait for, below it on the same stack), nor inside
// a pump that another wait started.
class SQLiteBusyWait {
  public:
    explicit SQLiteBusyWait(const std::string& what, sqlite3* db = nullptr);
    void operator()();
    // How long a wait lasts before it is logged (30000 ms); tests shorten it.
    static void SetLogAfterMs(int ms);

  private:
    std::string what_;
    sqlite3* db_;
    int attempts_ = 0;
    std::int64_t startMs_ = 0;
    bool logged_ = false;
};

class TSQLiteTable;

// One open connection to an SQLite file. Used by one thread at a time; threads and processes share
// a file through connections of their own, and a busy answer is waited out without limit.
class TSQLiteDatabase {
  public:
    // Opens (creating when missing), sets synchronous mode NORMAL and reads through a memory map
    // of up to kMapBytes of the file. Raises ESQLiteException
    // "Failed to open database \"<file>\" : <reason>"; a failed open leaves no connection behind.
    explicit TSQLiteDatabase(const std::string& fileName);
    // Rolls back an open transaction, then closes the connection.
    ~TSQLiteDatabase();
    TSQLiteDatabase(const TSQLiteDatabase&) = delete;
    TSQLiteDatabase& operator=(const TSQLiteDatabase&) = delete;

    // Runs the first statement of the text; it must return no rows.
    void ExecSQL(const std::string& sql);
    // Runs a statement with exactly one "?" parameter bound to the bytes as a blob.
    void UpdateBlob(const std::string& sql, const std::string& blob);
    // The complete result of a query, read into memory at once.
    std::unique_ptr<TSQLiteTable> GetTable(const std::string& sql);
    // The same for a look-up whose answer depends on the file's rows alone (no time, no random, no
    // temporary table): answered from this connection's memory of it while the file is unchanged.
    // The same look-ups (a conversation's keys, a node, a grant) come with every peer request, and
    // taking the file's lock for each cost more than the request's own work. "Unchanged" is what
    // the engine itself checks before trusting its page cache: the 16 bytes at offset 24 of the
    // file's header (the change counter and the sizes), which every committed write changes in the
    // rollback journal mode the program uses; they are read without a lock, before the look-up, so
    // a write that lands meanwhile only makes the next call look again. A write through this
    // connection changes them too once committed; inside a transaction of this connection the file
    // is read as GetTable does. A look-up of a temporary table (not in the file) must not use this.
    // Inside a request scope (platform/requestscope.h) the header is read once per connection and
    // trusted for the scope's look-ups until a statement that may write runs on any connection of
    // this process: a request is one point in time, and its own writes are still seen. Later scopes
    // trust it too while the file's folder saw no change (platform/filewatch.h).
    std::unique_ptr<TSQLiteTable> GetTableCached(const std::string& sql);

    // Statements with "?" parameters, prepared on first use and kept for the connection's life:
    // the text is the key, so it must be a fixed text with its values bound, never built from them.
    // ExecKept runs one that returns no rows; QueryKeptInt answers the first column of the first row
    // as a number, or nothing when there is no row, and is kept as GetTableCached's answers are (its
    // statements are look-ups of stored rows). Errors raise as ExecSQL's do.
    void ExecKept(const char* sql, std::initializer_list<TSQLiteParam> params);
    std::optional<std::int64_t> QueryKeptInt(const char* sql, std::initializer_list<TSQLiteParam> params);

    // Starts a write transaction at once ("BEGIN IMMEDIATE"): the write lock is taken up front, so
    // two connections never each hold a read lock while waiting for the other's write.
    void BeginTransaction();
    void Commit();
    void Rollback();
    bool InTransaction() const { return inTransaction_; }

    bool TableExists(const std::string& tableName);
    // Whether the file has an index of that name (the system's own constants).
    bool IndexExists(const std::string& indexName);

    // Raises ESQLiteException: message + " \"<sql>\" : <engine text>" when the engine reports an
    // error on the connection, otherwise the message alone.
    [[noreturn]] void RaiseError(const std::string& message, const std::string& sql);

    sqlite3* Handle() const { return db_; }

    // The statements of the last few texts run by ExecSQL and GetTable, kept prepared: the same
    // look-ups (a conversation's keys, a node, a grant) come again with every request, and parsing
    // their text cost more than running them. A statement is taken out while it runs (a nested
    // query of the same text, from a message pumped during a busy wait, prepares its own) and
    // given back reset; one that failed is finalised instead.
    sqlite3_stmt* TakeRecent(const std::string& sql, SQLiteBusyWait& wait);
    void GiveBackRecent(const std::string& sql, sqlite3_stmt* stmt);

    // Drops every kept answer (a statement that writes, besides the version check).
    void ForgetAnswers() { answers_.clear(); }
    // Counts a statement that may have written, through any connection of this process: a file
    // version trusted for a request scope is read again after it.
    static void NoteWrite();
    // How many such statements this process has run so far: what was read within a request scope
    // from a table holds while it stays the same.
    static std::uint64_t WriteCount();

    // The largest part of a file read through a memory map: the share database of a million shared
    // files, with its indexes, fits. A friend's count or search walks indexes of that size, and the
    // engine's own page cache (2 MB per connection) would read them from the file again and again; a
    // map is one copy in the system's cache for every connection and process, and costs address
    // space only for what the file holds.
    static constexpr std::int64_t kMapBytes = std::int64_t{1} << 30;

  private:
    using TFileVersion = std::array<unsigned char, 16>;
    struct TKeptAnswer {
        std::string key;
        TFileVersion version{};
        std::unique_ptr<TSQLiteTable> table; // GetTableCached
        std::optional<std::int64_t> value;   // QueryKeptInt
    };

    // Binds the parameters to the kept statement of the text, ready to step.
    sqlite3_stmt* Kept(const char* sql, std::initializer_list<TSQLiteParam> params);
    std::optional<std::int64_t> RunKeptInt(const char* sql, std::initializer_list<TSQLiteParam> params);
    // The header bytes that tell the file's version; none when answers may not be kept now (inside
    // a transaction, a connection without a file, a file too short to have a header).
    std::optional<TFileVersion> FileVersion();
    // The kept answer of the key for that version, or none; an outdated one is dropped.
    TKeptAnswer* FindAnswer(const std::string& key, const TFileVersion& version);
    TKeptAnswer& KeepAnswer(std::string key, const TFileVersion& version);

    static constexpr std::size_t kRecentStatements = 24;
    // Answers kept per connection, and the largest result kept (a look-up, not a listing).
    static constexpr std::size_t kKeptAnswers = 64;
    static constexpr int kKeptRows = 16;

    sqlite3* db_ = nullptr;
    bool inTransaction_ = false;
    std::map<std::string, sqlite3_stmt*, std::less<>> kept_;    // finalised before the connection closes
    std::vector<std::pair<std::string, sqlite3_stmt*>> recent_; // newest last; finalised likewise
    std::vector<TKeptAnswer> answers_;                          // newest last
    // The version read in the request scope versionPoint_ while the process had made
    // versionWrites_ writes (FileVersion).
    std::uint64_t versionPoint_ = 0;
    std::uint64_t versionWrites_ = 0;
    TFileVersion pointVersion_{};
    platform::FileWatch::TStamp versionStamp_; // taken before pointVersion_ was read
};

// A transaction for a scope: begun at construction, rolled back on every path out unless committed.
class TSQLiteTransaction {
  public:
    explicit TSQLiteTransaction(TSQLiteDatabase& db) : db_(db) { db_.BeginTransaction(); }
    ~TSQLiteTransaction();
    TSQLiteTransaction(const TSQLiteTransaction&) = delete;
    TSQLiteTransaction& operator=(const TSQLiteTransaction&) = delete;
    void Commit() { db_.Commit(); }

  private:
    TSQLiteDatabase& db_;
};

// Ends what runs on a connection during the scope once it has run that many of the engine's steps
// (virtual-machine instructions, counted in runs of kStepsPerCall): a statement stopped so raises
// ESQLiteException as any failed one does ("... : interrupted"), leaving the connection usable. For
// work a peer asks for, so that no request holds a serving thread without end. The limit is work,
// not time: a statement over the same rows takes the same steps however busy the machine is, so a
// limit sized above the largest work a request can legitimately ask for is never reached because
// the machine is slow. One limit per connection at a time.
class TSQLiteStepLimit {
  public:
    static constexpr int kStepsPerCall = 1000;

    TSQLiteStepLimit(TSQLiteDatabase& db, std::int64_t steps);
    ~TSQLiteStepLimit();
    TSQLiteStepLimit(const TSQLiteStepLimit&) = delete;
    TSQLiteStepLimit& operator=(const TSQLiteStepLimit&) = delete;

  private:
    static int Spent(void* self);

    TSQLiteDatabase& db_;
    std::int64_t calls_ = 0;
    std::int64_t maxCalls_;
};

// The full result of one query with a row cursor and typed column readers. Column types are decided
// once, at the first row, from the declared type of each column (see the .cpp).
class TSQLiteTable {
  public:
    enum class ColumnType { Unknown, Text, Integer, Boolean, Numeric, Int64, Blob };

    TSQLiteTable(TSQLiteDatabase& db, const std::string& query);
    // A copy with its cursor at the first row.
    std::unique_ptr<TSQLiteTable> Rewound() const;

    int Count() const { return rowCount_; }
    int ColCount() const { return colCount_; }
    // True when the cursor is past the last row (at once for an empty result).
    bool Eof() const { return row_ >= rowCount_; }
    bool Next();
    int Row() const { return row_; }

    // Case-insensitive. Raises "Field <name> Not found. Empty dataset" for a result without
    // columns (no rows) and "Field not found in dataset: <name>" for an unknown name.
    int FieldIndex(const std::string& name) const;
    // As FieldIndex, but -1 instead of raising.
    int FindField(const std::string& name) const;
    const std::string& ColumnName(int index) const;
    ColumnType GetColumnType(int index) const;

    std::string Fields(int index) const;
    std::string FieldByName(const std::string& name) const { return Fields(FieldIndex(name)); }
    std::string FieldAsString(int index) const;
    std::int32_t FieldAsInteger(int index) const;
    std::int64_t FieldAsInt64(int index) const;
    double FieldAsDouble(int index) const;
    bool FieldAsBoolean(int index) const;
    // The bytes of a blob column; nullptr for NULL or an empty blob. Owned by the table.
    const std::string* FieldAsBlob(int index) const;
    bool FieldIsNull(int index) const;

  private:
    struct Blob {
        std::string bytes;
    };
    using Value = std::variant<std::monostate, std::string, std::int32_t, bool, double, std::int64_t, Blob>;

    const Value& Current(int index) const;

    // What the query read; never changed once read, so copies of a table (a kept answer handed
    // out again) share it and differ only in their cursor.
    struct TRows {
        std::vector<std::string> names;
        std::vector<ColumnType> types;
        std::vector<Value> values;
    };

    int rowCount_ = 0;
    int colCount_ = 0;
    int row_ = 0;
    std::shared_ptr<const TRows> rows_;
};

// The rows of a query read one at a time as the engine steps to them, nothing copied: for a result
// that is written out as it is read (a friend's listing of a large folder). Columns are read by
// index with the conversions of TSQLiteTable and of the column readers of common/db/sharequeries.h
// (GetStringColumn, GetIntegerColumn, GetInt64Column, GetBooleanColumn), so a row reads the same
// either way, whatever a damaged row stores in a column. A statement that does not run to its end
// raises as TSQLiteTable does. One cursor per connection at a time.
class TSQLiteCursor {
  public:
    TSQLiteCursor(TSQLiteDatabase& db, const std::string& query);
    ~TSQLiteCursor();
    TSQLiteCursor(const TSQLiteCursor&) = delete;
    TSQLiteCursor& operator=(const TSQLiteCursor&) = delete;

    // Steps to the next row (the first at the first call); false after the last.
    bool Next();
    int ColCount() const { return colCount_; }

    // The text of the column, "" for NULL; valid until the same column is read again or the
    // cursor moves.
    std::string_view Text(int index);
    std::int32_t Integer(int index);
    std::int64_t Int64(int index);
    bool Boolean(int index);

  private:
    using ColumnType = TSQLiteTable::ColumnType;
    ColumnType TypeOf(int index);

    TSQLiteDatabase& db_;
    std::string query_;
    sqlite3_stmt* stmt_ = nullptr;
    int colCount_ = 0;
    bool done_ = false;
    std::vector<ColumnType> types_;
    std::vector<std::string> scratch_;
};
