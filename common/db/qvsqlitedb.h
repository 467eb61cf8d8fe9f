#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

class TSQLiteDatabase;
class TSQLiteTable;
class TQVInfoRecord;

// One database file as the tables see it: its connection and its id allocator.
class TQVSQLiteDB {
  public:
    // Opens the connection, then the allocator (path, counter list, first values). A key file made
    // here starts every counter above the ids already stored in its tables.
    TQVSQLiteDB(const std::string& path, const std::string& counterList, const std::string& firstValues);
    // Frees the allocator, then the connection.
    ~TQVSQLiteDB();
    TQVSQLiteDB(const TQVSQLiteDB&) = delete;
    TQVSQLiteDB& operator=(const TQVSQLiteDB&) = delete;

    void Exec(const std::string& sql);
    std::unique_ptr<TSQLiteTable> Query(const std::string& sql);
    // A look-up of stored rows, answered from memory while the file is unchanged
    // (TSQLiteDatabase::GetTableCached).
    std::unique_ptr<TSQLiteTable> QueryCached(const std::string& sql);
    // The next id of the counter. Inside an explicit transaction of this connection ids are taken
    // from the key file in growing runs (1, 2, 4, ... up to 256) kept by this object, so a bulk insert
    // does not lock and write the key file for every row; ids left over when the transaction ends are
    // never handed out (gaps are harmless: ids are unique and above every stored row, nothing more).
    std::int32_t NextId(const std::string& counter);

    // One more than the largest id stored in the counter's tables (the table of the same name;
    // "file" and "directory" for "filedir"); 0 when none of them has rows.
    std::int32_t CounterFloor(const std::string& counter);
    // Raises every counter of the file to at least its floor. Run at start-up, so a lost or
    // restored key file can never hand out an id that a stored row (and its grants) already has.
    void RaiseCounters();

    // Tables made or checked (EnsureTable) through this connection already: a connection kept for
    // many table objects checks each table once, not once per object.
    bool TableEnsured(const std::string& table) const { return ensured_.count(table) != 0; }
    void SetTableEnsured(const std::string& table) { ensured_.insert(table); }

    const std::string& Path() const { return path_; }
    TSQLiteDatabase& Database() { return *db_; }
    TQVInfoRecord& InfoRecord() { return *info_; }

  private:
    std::string path_;
    // Declared in this order so the allocator goes first.
    std::unique_ptr<TSQLiteDatabase> db_;
    std::unique_ptr<TQVInfoRecord> info_;
    // Per counter, the run of ids taken for bulk inserts and not yet handed out.
    struct Reserved {
        std::int32_t next = 0, end = 0, run = 0;
    };
    std::map<std::string, Reserved> reserved_;
    std::set<std::string> ensured_;
};
