/*
 * Gives share operations one database connection with tables opened on first use and cached name
 * look-ups, and groups their writes into limited transactions. A TShareBatch works on the
 * session's connection: Begin opens a transaction, Step counts entries and commits when a limit is
 * reached, and Commit ends it. Progress reported inside the batch's own transaction is held back
 * until the commit has succeeded, so listeners do not hear of work that was not stored.
 */
#include "sharing/sharesession.h"

#include "common/base/pathinfo.h"
#include "common/db/filetables.h"
#include "common/db/qvsqlitedb.h"
#include "common/db/qvtable.h"
#include "common/db/securitytables.h"
#include "common/db/userstable.h"

#include <iterator>

TShareSession::TShareSession(TQVSQLiteDB* db) {
    // Without a database the session opens and owns one; a database passed in is only borrowed and
    // must outlive the session.
    if (db == nullptr) {
        own_ =
            std::make_unique<TQVSQLiteDB>(PathInfo().GetDBPath(), TQVTable::kCounters, TQVTable::kFirstIds);
        db = own_.get();
    }
    db_ = db;
}

TShareSession::~TShareSession() = default;

template <class T> T& TShareSession::Open(std::unique_ptr<T>& table) {
    if (!table)
        table = OpenTable<T>(*db_);
    return *table;
}

TSQLiteDatabase& TShareSession::SQL() {
    return db_->Database();
}
TFileTable& TShareSession::Files() {
    return Open(files_);
}
TDirectoryTable& TShareSession::Folders() {
    return Open(folders_);
}
TSecurityTable& TShareSession::Grants() {
    return Open(grants_);
}
TTempShareTable& TShareSession::TempShares() {
    return Open(tempShares_);
}
TTempShareEntityTable& TShareSession::TempEntities() {
    return Open(tempEntities_);
}

std::unique_ptr<TSQLiteTable> TShareSession::Query(const std::string& sql) {
    return db_->Query(sql);
}

void TShareSession::Exec(const std::string& sql) {
    db_->Exec(sql);
}

// The id is kept after the first look-up, so a later change in the user table is not seen for that
// name. If the look-up throws, nothing is cached.
std::int32_t TShareSession::UserId(const std::string& name) {
    auto it = userIds_.find(name);
    if (it != userIds_.end())
        return it->second;
    const std::int32_t id = Open(users_).GetUserId(name);
    userIds_.emplace(name, id);
    return id;
}

std::int32_t TShareSession::GroupId(const std::string& name) {
    auto it = groupIds_.find(name);
    if (it != groupIds_.end())
        return it->second;
    const std::int32_t id = Open(groups_).GetGroupId(name);
    groupIds_.emplace(name, id);
    return id;
}

void TShareSession::EnsureIndexes() {
    static const char* const kIndexes[] = {
        TSecurityTable::kGrantIndexSQL,
        TFileTable::kKindIndexSQL,
        TFileTable::kFolderIndexSQL,
        TDirectoryTable::kPathIndexSQL,
        TDirectoryTable::kParentIndexSQL,
        TFileTable::kModifiedIndexSQL,
        // Made by earlier versions: the ones above serve their look-ups.
        "drop index if exists file_modified",
        "drop index if exists security_filedir",
    };
    // Must match both the number of create statements above and the names listed in the first
    // query below; otherwise the early return fails or skips an index.
    constexpr int kMade = 6;
    // The tables first: an index needs its table.
    Files();
    Folders();
    Grants();
    // Nothing to do when the six are there and the old ones are gone.
    auto present = Query("select name from sqlite_master where type = 'index' and name in "
                         "('security_grant','file_kind','file_directory','directory_full_path',"
                         "'directory_parent','file_modified_props')");
    auto old = Query("select name from sqlite_master where type = 'index' and name in "
                     "('file_modified','security_filedir')");
    if (present->Count() == kMade && old->Count() == 0)
        return;
    // One missing index runs the whole list, so each create statement has to tolerate an index
    // that is already there.
    for (const char* index : kIndexes)
        Exec(index);
}

// --- batches ---

TShareBatch::TShareBatch(TShareSession& session, const TShareProgress& onProgress)
    : session_(session), onProgress_(onProgress) {}

TShareBatch::~TShareBatch() = default;

void TShareBatch::Begin() {
    // Inside a caller's transaction the batch opens none of its own: transaction_ stays null, Step
    // never commits, and reports go out at once.
    if (transaction_ || session_.SQL().InTransaction())
        return;
    transaction_ = std::make_unique<TSQLiteTransaction>(session_.SQL());
    started_ = std::chrono::steady_clock::now();
    entries_ = 0;
}

void TShareBatch::Report(const std::string& name, int code) {
    if (!onProgress_)
        return;
    if (transaction_)
        held_.emplace_back(name, code);
    else
        onProgress_(name, code);
}

void TShareBatch::Step() {
    ++entries_;
    // Whichever limit comes first ends the transaction. Time is checked only here, and no new
    // transaction is opened: the caller must call Begin again.
    if (transaction_ && (entries_ >= kEntries || std::chrono::steady_clock::now() - started_ >= kTime))
        Commit();
}

void TShareBatch::Commit() {
    if (transaction_) {
        // If this throws, the held reports are not sent.
        transaction_->Commit();
        transaction_.reset();
    }
    std::vector<std::pair<std::string, int>> reports;
    // Emptied into a local list first, so a callback that reports again does not change the list
    // being walked.
    reports.swap(held_);
    for (const auto& [name, code] : reports)
        onProgress_(name, code);
}
