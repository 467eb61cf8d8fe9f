#include "common/db/tessalydbhousekeeper.h"

#include "common/base/debuglog.h"
#include "common/base/pathinfo.h"
#include "common/db/sqlitedatabase.h"
#include "platform/registry.h"

#include <ctime>

using platform::Hive;
using platform::Registry;

// NOT IN over a list that holds a NULL is never true, so every list leaves its NULLs out.
const char* const kOrphanDeletes[5] = {
    // Grants to friends that no longer exist.
    "delete from security where isgroup = 0 and entity_id not in (select users_id from users where users_id "
    "is not null)",
    // Files granted to nobody.
    "delete from file where file_id not in (select distinct filedir_id from security where filedir_id is not "
    "null)",
    // Folders granted to nobody.
    "delete from directory where directory_id not in (select distinct filedir_id from security where "
    "filedir_id is not null)",
    // Folders that are no folder's parent, hold no file and are granted to nobody: a folder shared
    // while empty is a share, not an orphan.
    "delete from directory where directory_id not in  (select distinct parent_id from directory where "
    "parent_id is not null union all select distinct directory_id from file where directory_id is not null "
    "union all select distinct filedir_id from security where filedir_id is not null)",
    // Grants of files and folders that are gone, including those of the folders just deleted.
    "delete from security where filedir_id not in  (select file_id from file union all select directory_id "
    "from directory)",
};

const char* const kTempShareDeletes[2] = {
    // Temporary shares of files that are gone.
    "delete from tempshare where file_id is null or file_id not in (select file_id from file)",
    // Conversations' offers of temporary shares that are gone.
    "delete from tempshareentity where tempshare_id is null or tempshare_id not in (select tempshare_id from "
    "tempshare where tempshare_id is not null)",
};

namespace {

int TodayDayOfMonth() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local.tm_mday;
}

} // namespace

bool DBCleanupDoneOnDay(int dayOfMonth) {
    try {
        if (!Registry::CreateKey(Hive::CurrentUser, kDBCleanupKey))
            return false;
        bool same = false;
        const auto stored = Registry::ReadValue(Hive::CurrentUser, kDBCleanupKey, kDBCleanupValue);
        if (stored && stored->type == platform::RegType::Integer)
            same = stored->number == dayOfMonth;
        Registry::WriteInteger(Hive::CurrentUser, kDBCleanupKey, kDBCleanupValue, dayOfMonth);
        return same;
    } catch (const std::exception& e) {
        LogException("function DBCleanupDoneToday", e);
        return false;
    }
}

bool DBCleanupDoneToday() {
    return DBCleanupDoneOnDay(TodayDayOfMonth());
}

TTessalyDbHousekeeper::TTessalyDbHousekeeper() = default;

TTessalyDbHousekeeper::~TTessalyDbHousekeeper() {
    CloseDatabase();
}

void TTessalyDbHousekeeper::OpenDatabase(const std::string& path) {
    if (db_ && path == path_)
        return;
    CloseDatabase();
    db_ = std::make_unique<TSQLiteDatabase>(path);
    path_ = path;
}

void TTessalyDbHousekeeper::CloseDatabase() {
    db_.reset();
    path_.clear();
}

TSQLiteDatabase& TTessalyDbHousekeeper::Database() {
    if (!db_)
        throw EQVDbHousekeepingException("No database is open");
    return *db_;
}

void TTessalyDbHousekeeper::CheckTables() {
    for (const char* name : {"security", "users", "file", "directory"})
        CheckTable(name);
}

void TTessalyDbHousekeeper::CheckTable(const std::string& name) {
    if (!Database().TableExists(name))
        throw EQVDbTableNotFound("Table \"" + name + "\" not found");
}

void TTessalyDbHousekeeper::RunInTransaction(const std::string& statement) {
    TSQLiteDatabase& db = Database();
    if (!db.InTransaction())
        db.BeginTransaction();
    try {
        db.ExecSQL(statement);
        db.Commit();
    } catch (...) {
        if (db.InTransaction()) {
            try {
                db.Rollback();
            } catch (const std::exception& e) {
                // The statement's own error is the one to raise; the connection rolls back on close.
                LogException("TTessalyDbHousekeeper.RunInTransaction", e);
            }
        }
        throw;
    }
}

void TTessalyDbHousekeeper::CleanOrphans() {
    for (const char* statement : kOrphanDeletes)
        RunInTransaction(statement);
    // Databases of older versions may lack the temporary-share tables; there is nothing to clean.
    if (Database().TableExists("tempshare") && Database().TableExists("tempshareentity"))
        for (const char* statement : kTempShareDeletes)
            RunInTransaction(statement);
}

bool RunStartupHousekeeping(const std::function<void(const std::string&)>& showStatus) {
    if (DBCleanupDoneToday())
        return false;
    auto show = [&](const char* text) {
        if (showStatus)
            showStatus(text);
    };
    TTessalyDbHousekeeper housekeeper;
    show("Cleaning database");
    try {
        housekeeper.OpenDatabase(PathInfo().GetDBPath());
        housekeeper.CheckTables();
        show("Verifying shares");
        housekeeper.CleanOrphans();
    } catch (const std::exception& e) {
        // The program starts without the cleaning; it is tried again on the next day's first start.
        LogException("procedure RunStartupHousekeeping", e);
    }
    return true;
}
