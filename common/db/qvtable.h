#pragma once

#include "common/db/entity.h"
#include "common/db/qvsqlitedb.h"

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

class TSQLiteTable;

// The text with every single quote doubled, for use inside an SQL string literal. Every table
// passes every text value it puts into SQL through this; entities hold plain text.
std::string QuoteSQL(const std::string& text);
// QuoteSQL between single quotes.
std::string SQLString(const std::string& text);
// Booleans as the tables store them: "-1" or "0".
inline const char* SQLBool(bool value) {
    return value ? "-1" : "0";
}

// The base of every table of the local databases: its database file, its table name, the SQL of
// its rows and generic insert, find, select, update and delete over TEntity rows.
//
// Construction is in two phases because opening a table calls virtual operations (the database
// path, the counter list, the CREATE statement): make a table with OpenTable<T>(), which
// constructs it and then calls Init() or InitWithDB().
class TQVCustomTable {
  public:
    TQVCustomTable() = default;
    virtual ~TQVCustomTable();
    TQVCustomTable(const TQVCustomTable&) = delete;
    TQVCustomTable& operator=(const TQVCustomTable&) = delete;

    // Opens a connection of its own on GetDatabasePath (creating the file, the key file and the
    // table when missing), then EnsureTable.
    void Init();
    // Works on a database object that the caller owns and keeps alive; then EnsureTable.
    void InitWithDB(TQVSQLiteDB& db);

    // The virtual operations, in the order of the table contract.
    virtual std::int32_t GetNextId();
    virtual void AfterCreate() {}
    virtual std::string GetTableName() const = 0;
    virtual std::string GetCreateSQL() const = 0;
    virtual std::string GetDeleteSQL(const TEntity& entity) const;
    virtual std::string GetFindSQL(const TEntity& entity) const = 0;
    virtual std::string GetInsertSQL(const TEntity& entity) const;
    virtual std::string GetSelectAllSQL() const = 0;
    virtual std::string GetUpdateSQL(const TEntity& entity) const = 0;
    virtual void ReadRecord(TEntity& entity, const TSQLiteTable& table) const = 0;
    virtual bool NeedsUpgrade() { return false; }
    virtual void Upgrade() {}
    virtual std::string GetDatabasePath() const = 0;
    virtual std::string GetTableList() const = 0;
    virtual std::string GetInitialIds() const = 0;
    virtual void DeleteEntity(const TEntity& entity);
    // Inserts unless a row with the entity's natural key exists; the entity then carries that
    // row's id and the answer is false.
    virtual bool InsertEntity(TEntity& entity);
    // Appends one entity per row (id from column 0, the rest by ReadRecord); the row count.
    virtual int SelectInto(const std::string& query, TEntities& list);
    virtual int LoadAll(TEntities& list);
    virtual void UpdateEntity(const TEntity& entity);
    // Sets the entity's id from the row that matches its natural key; whether there is one.
    virtual bool FindEntity(TEntity& entity);
    // Writes the row of an entity whose id is set (InsertEntity's last step): GetInsertSQL run as a
    // statement. A table may run a kept statement with the same values instead.
    virtual void InsertRow(const TEntity& entity);

    // Creates the table when missing (then AfterCreate), else upgrades it when it needs it.
    void EnsureTable();
    std::unique_ptr<TSQLiteTable> RunQuery(const std::string& query);
    // RunQuery for a look-up whose answer depends on the stored rows alone: kept while the file is
    // unchanged (TSQLiteDatabase::GetTableCached).
    std::unique_ptr<TSQLiteTable> RunCachedQuery(const std::string& query);
    void RunStatement(const std::string& statement);
    TQVSQLiteDB& DB();

  private:
    std::unique_ptr<TQVSQLiteDB> ownDb_;
    TQVSQLiteDB* db_ = nullptr;
};

// A connection to one database file, lent from a small process-wide pool of open connections and
// given back when the lease ends. Opening a connection (the file, its key file, the schema) costs
// far more than the few look-ups most users make with it, and objects made for each message (the
// node model) would otherwise open several per request. A connection goes back to the pool only
// outside a transaction, and one whose file was replaced meanwhile (another file at the path) is
// closed, not lent again; inside a request scope (platform/requestscope.h) the path is looked at
// once per file for the scope, and later scopes trust that look while no name in the file's folder
// changed (platform/filewatch.h). A lease is used by one thread at a time, like a connection of its
// own.
class TDatabaseLease {
  public:
    // The database of the table family T (its path, counters and first ids).
    template <class T> static TDatabaseLease Of() {
        const T table{};
        return TDatabaseLease(table.GetDatabasePath(), table.GetTableList(), table.GetInitialIds());
    }
    TDatabaseLease(const std::string& path, const std::string& counterList, const std::string& firstValues);
    ~TDatabaseLease();
    TDatabaseLease(TDatabaseLease&& other) noexcept;
    TDatabaseLease& operator=(TDatabaseLease&&) = delete;
    TDatabaseLease(const TDatabaseLease&) = delete;
    TDatabaseLease& operator=(const TDatabaseLease&) = delete;

    TQVSQLiteDB& DB() { return *db_; }
    // Idle connections kept now (tests).
    static std::size_t IdleCount();

  private:
    std::string key_;
    std::uint64_t device_ = 0;
    std::uint64_t inode_ = 0;
    std::unique_ptr<TQVSQLiteDB> db_;
};

// Makes a table object with its own connection.
template <class T> std::unique_ptr<T> OpenTable() {
    auto t = std::make_unique<T>();
    t->Init();
    return t;
}
// Makes a table object on a connection that the caller keeps.
template <class T> std::unique_ptr<T> OpenTable(TQVSQLiteDB& db) {
    auto t = std::make_unique<T>();
    t->InitWithDB(db);
    return t;
}

// Tables of the main database Quorvel.db.
class TQVTable : public TQVCustomTable {
  public:
    static constexpr const char* kCounters =
        "filedir,users,groups,groupuser,security,tempshare,tempshareentity";
    static constexpr const char* kFirstIds = "2,1,1,1,1,1,1";
    std::string GetDatabasePath() const override;
    std::string GetTableList() const override { return kCounters; }
    std::string GetInitialIds() const override { return kFirstIds; }
};

// Tables of the core database QuorvelCore.db.
class TQVCoreTable : public TQVCustomTable {
  public:
    static constexpr const char* kCounters = "node,conversation";
    static constexpr const char* kFirstIds = "1,1";
    std::string GetDatabasePath() const override;
    std::string GetTableList() const override { return kCounters; }
    std::string GetInitialIds() const override { return kFirstIds; }
};

// Tables of the ip-info database QVIPInfo.db.
class TQVIPTable : public TQVCustomTable {
  public:
    static constexpr const char* kCounters = "ipinfo";
    static constexpr const char* kFirstIds = "1";
    std::string GetDatabasePath() const override;
    std::string GetTableList() const override { return kCounters; }
    std::string GetInitialIds() const override { return kFirstIds; }
};

// Tables of the info database QVInfo.db.
class TQVInfoTable : public TQVCustomTable {
  public:
    static constexpr const char* kCounters = "userinfo";
    static constexpr const char* kFirstIds = "1";
    std::string GetDatabasePath() const override;
    std::string GetTableList() const override { return kCounters; }
    std::string GetInitialIds() const override { return kFirstIds; }
};

// The start-up step of a table module: when the program is installed, each table is made if
// missing (or upgraded), and then every id counter of its database is raised above the ids already
// stored. Each deliverable calls the start-up functions of the tables it uses, once, before use.
template <class... Tables> void StartUpTables();
void RaiseCountersOf(TQVCustomTable& table);
bool TablesInstalled();

template <class... Tables> void StartUpTables() {
    if (!TablesInstalled())
        return;
    auto open = [](auto* tag) {
        using T = std::remove_pointer_t<decltype(tag)>;
        auto t = OpenTable<T>();
        RaiseCountersOf(*t);
    };
    (open(static_cast<Tables*>(nullptr)), ...);
}
