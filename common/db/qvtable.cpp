#include "common/db/qvtable.h"

#include "common/base/pathinfo.h"
#include "common/db/qvsqlitedb.h"
#include "common/db/sqlitedatabase.h"
#include "platform/filewatch.h"
#include "platform/requestscope.h"

#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <vector>

namespace {

// The text with each apostrophe doubled, appended in runs between them: most texts have none.
void AppendQuoted(std::string& out, const std::string& text) {
    std::size_t from = 0;
    for (std::size_t at = text.find('\''); at != std::string::npos; at = text.find('\'', from)) {
        out.append(text, from, at + 1 - from);
        out += '\'';
        from = at + 1;
    }
    out.append(text, from, std::string::npos);
}

} // namespace

std::string QuoteSQL(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 2);
    AppendQuoted(out, text);
    return out;
}

std::string SQLString(const std::string& text) {
    // Built by appending (GCC 12 at -O3 misreads the operator+ form as an overlapping copy).
    std::string out;
    out.reserve(text.size() + 4);
    out += '\'';
    AppendQuoted(out, text);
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
    if (DB().TableEnsured(GetTableName()))
        return;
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
            DB().SetTableEnsured(GetTableName());
            return;
        }
        AfterCreate();
    } else if (NeedsUpgrade()) {
        Upgrade();
    }
    DB().SetTableEnsured(GetTableName());
}

std::unique_ptr<TSQLiteTable> TQVCustomTable::RunQuery(const std::string& query) {
    return DB().Query(query);
}

std::unique_ptr<TSQLiteTable> TQVCustomTable::RunCachedQuery(const std::string& query) {
    return DB().QueryCached(query);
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

namespace {

// Idle connections kept at most, over all files: tests move between homes, and a connection to a
// file nobody uses any more must not stay open for the life of the process.
constexpr std::size_t kMaxIdleConnections = 16;

struct TIdleConnection {
    std::string key;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::unique_ptr<TQVSQLiteDB> db;
};

// Most recently given back last. Never freed: a lease may end while the process does.
struct TConnectionPool {
    std::mutex lock;
    std::deque<TIdleConnection> idle;
};

TConnectionPool& ConnectionPool() {
    static auto* pool = new TConnectionPool;
    return *pool;
}

bool FileIdentity(const std::string& path, std::uint64_t& device, std::uint64_t& inode) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    device = st.st_dev;
    inode = st.st_ino;
    return true;
}

// The identities this thread saw in request scopes: a request makes several table objects of one
// file (the node model, the own user id), and each asked the file system again. Within a scope an
// identity is looked at once; a later scope trusts it while no name in the file's folder changed
// (platform/filewatch.h).
struct TSeenIdentity {
    std::string path;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t point = 0; // the scope that last found it current
    platform::FileWatch::TStamp stamp;
};
constexpr std::size_t kSeenIdentities = 4;

bool ScopedFileIdentity(const std::string& path, std::uint64_t& device, std::uint64_t& inode) {
    const std::uint64_t point = platform::RequestScope::Current();
    if (point == 0)
        return FileIdentity(path, device, inode);
    thread_local std::vector<TSeenIdentity> seen;
    auto it = std::find_if(seen.begin(), seen.end(), [&](const TSeenIdentity& f) { return f.path == path; });
    if (it != seen.end() && (it->point == point || platform::FileWatch::Unchanged(it->stamp))) {
        it->point = point;
        device = it->device;
        inode = it->inode;
        return true;
    }
    const platform::FileWatch::TStamp stamp =
        platform::FileWatch::Before(path, platform::FileWatch::TKind::Name);
    // A missing file is asked again: the lease makes it.
    if (!FileIdentity(path, device, inode)) {
        if (it != seen.end())
            seen.erase(it);
        return false;
    }
    if (it == seen.end()) {
        if (seen.size() < kSeenIdentities) {
            it = seen.insert(seen.end(), TSeenIdentity{});
        } else {
            // The file looked at longest ago makes way (a home left behind, for one).
            it = std::min_element(
                seen.begin(), seen.end(),
                [](const TSeenIdentity& a, const TSeenIdentity& b) { return a.point < b.point; });
        }
    }
    *it = TSeenIdentity{path, device, inode, point, stamp};
    return true;
}

} // namespace

TDatabaseLease::TDatabaseLease(const std::string& path, const std::string& counterList,
                               const std::string& firstValues)
    : key_(path + '\n' + counterList + '\n' + firstValues) {
    const bool present = ScopedFileIdentity(path, device_, inode_);
    std::unique_ptr<TQVSQLiteDB> stale;
    {
        TConnectionPool& pool = ConnectionPool();
        std::lock_guard<std::mutex> guard(pool.lock);
        for (auto it = pool.idle.rbegin(); it != pool.idle.rend(); ++it) {
            if (it->key != key_)
                continue;
            if (present && it->device == device_ && it->inode == inode_) {
                db_ = std::move(it->db);
                pool.idle.erase(std::next(it).base());
                return;
            }
            // Another file took the path: that connection is of no use any more.
            stale = std::move(it->db);
            pool.idle.erase(std::next(it).base());
            break;
        }
    }
    stale.reset();
    db_ = std::make_unique<TQVSQLiteDB>(path, counterList, firstValues);
    if (!present)
        FileIdentity(path, device_, inode_);
}

TDatabaseLease::TDatabaseLease(TDatabaseLease&& other) noexcept
    : key_(std::move(other.key_)), device_(other.device_), inode_(other.inode_), db_(std::move(other.db_)) {}

TDatabaseLease::~TDatabaseLease() {
    if (!db_ || db_->Database().InTransaction())
        return;
    std::unique_ptr<TQVSQLiteDB> evicted;
    {
        TConnectionPool& pool = ConnectionPool();
        std::lock_guard<std::mutex> guard(pool.lock);
        if (pool.idle.size() >= kMaxIdleConnections) {
            evicted = std::move(pool.idle.front().db);
            pool.idle.pop_front();
        }
        pool.idle.push_back(TIdleConnection{key_, device_, inode_, std::move(db_)});
    }
    // Closed outside the pool's lock.
}

std::size_t TDatabaseLease::IdleCount() {
    TConnectionPool& pool = ConnectionPool();
    std::lock_guard<std::mutex> guard(pool.lock);
    return pool.idle.size();
}
