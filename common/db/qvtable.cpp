#include "common/db/qvtable.h"

#include "common/base/pathinfo.h"
#include "common/db/qvsqlitedb.h"
#include "common/db/sqlitedatabase.h"

std::string QuoteSQL(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 2);
    for (char c : text) {
        out += c;
        if (c == '\'')
            out += '\'';
    }
    return out;
}

std::string SQLString(const std::string& text) {
    // Built by appending (GCC 12 at -O3 misreads the operator+ form as an overlapping copy).
    std::string out;
    out.reserve(text.size() + 4);
    out += '\'';
    out += QuoteSQL(text);
    out += '\'';
    return out;
}

TQVCustomTable::~TQVCustomTable() = default;

void TQVCustomTable::Init() {
    ownDb_ = std::make_unique<TQVSQLiteDB>(GetDatabasePath(), GetTableList(), GetInitialIds());
    db_ = ownDb_.get();
    EnsureTable();
}

void TQVCustomTable::InitWithDB(TQVSQLiteDB& db) {
    db_ = &db;
    EnsureTable();
}

TQVSQLiteDB& TQVCustomTable::DB() {
    if (db_ == nullptr)
        throw ESQLiteException("Table object used before it was opened");
    return *db_;
}

std::int32_t TQVCustomTable::GetNextId() {
    return DB().NextId(GetTableName());
}

std::string TQVCustomTable::GetDeleteSQL(const TEntity&) const {
    return {};
}
std::string TQVCustomTable::GetInsertSQL(const TEntity&) const {
    return {};
}

void TQVCustomTable::EnsureTable() {
    TSQLiteDatabase& db = DB().Database();
    if (!db.TableExists(GetTableName())) {
        try {
            db.ExecSQL(GetCreateSQL());
        } catch (const ESQLiteException&) {
            // Another process may have made the table between the check and the create.
            if (!db.TableExists(GetTableName()))
                throw;
            if (NeedsUpgrade())
                Upgrade();
            return;
        }
        AfterCreate();
    } else if (NeedsUpgrade()) {
        Upgrade();
    }
}

std::unique_ptr<TSQLiteTable> TQVCustomTable::RunQuery(const std::string& query) {
    return DB().Query(query);
}

void TQVCustomTable::RunStatement(const std::string& statement) {
    DB().Exec(statement);
}

void TQVCustomTable::DeleteEntity(const TEntity& entity) {
    RunStatement(GetDeleteSQL(entity));
}

void TQVCustomTable::UpdateEntity(const TEntity& entity) {
    RunStatement(GetUpdateSQL(entity));
}

bool TQVCustomTable::FindEntity(TEntity& entity) {
    auto t = RunQuery(GetFindSQL(entity));
    if (t->Count() == 0)
        return false;
    entity.Id = t->FieldAsInteger(0);
    return true;
}

void TQVCustomTable::InsertRow(const TEntity& entity) {
    RunStatement(GetInsertSQL(entity));
}

bool TQVCustomTable::InsertEntity(TEntity& entity) {
    TSQLiteDatabase& db = DB().Database();
    auto insert = [&] {
        if (FindEntity(entity))
            return false;
        entity.Id = GetNextId();
        InsertRow(entity);
        return true;
    };
    if (db.InTransaction())
        return insert();
    // The look-up and the insert are one write transaction, so two processes adding the same row at
    // once make one row, not two.
    TSQLiteTransaction transaction(db);
    const bool inserted = insert();
    transaction.Commit();
    return inserted;
}

int TQVCustomTable::SelectInto(const std::string& query, TEntities& list) {
    auto t = RunQuery(query);
    while (!t->Eof()) {
        TEntity& e = list.AddNew();
        e.Id = t->FieldAsInteger(0);
        ReadRecord(e, *t);
        t->Next();
    }
    return t->Count();
}

int TQVCustomTable::LoadAll(TEntities& list) {
    return SelectInto(GetSelectAllSQL(), list);
}

std::string TQVTable::GetDatabasePath() const {
    return PathInfo().GetDBPath();
}
std::string TQVCoreTable::GetDatabasePath() const {
    return PathInfo().GetCoreDBPath();
}
std::string TQVIPTable::GetDatabasePath() const {
    return PathInfo().GetIPDBPath();
}
std::string TQVInfoTable::GetDatabasePath() const {
    return PathInfo().GetInfoDBPath();
}

void RaiseCountersOf(TQVCustomTable& table) {
    table.DB().RaiseCounters();
}

bool TablesInstalled() {
    return IsInstalled();
}
