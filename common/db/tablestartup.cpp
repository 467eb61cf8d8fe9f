/*
 * Brings the local databases into a state where inserts can begin. StartUpLocalTables clears
 * leftover temporaries out of the data folders, then has the table units create their tables, and
 * last hands the core and ip-info databases to RaiseDatabaseCounters. Nothing is kept here between
 * calls.
 */
#include "common/db/tablestartup.h"

#include "common/base/debuglog.h"
#include "common/base/pathinfo.h"
#include "common/db/filetables.h"
#include "common/db/qvsqlitedb.h"
#include "common/db/qvtable.h"
#include "common/db/securitytables.h"
#include "common/db/userinfo.h"
#include "common/db/userstable.h"
#include "platform/files.h"
#include "platform/folders.h"

#include <sys/stat.h>

namespace {

bool PathExists(const std::string& path) {
    struct stat st {};
    // Every failure of stat reads as absent, not just a missing file: a parent folder without
    // search permission gives false too, and the counters of that database are then left as they
    // are.
    return ::stat(path.c_str(), &st) == 0;
}

} // namespace

void RaiseDatabaseCounters(const std::string& databasePath, const std::string& counterList,
                           const std::string& firstValues) {
    if (!PathExists(databasePath))
        return;
    TQVSQLiteDB db(databasePath, counterList, firstValues);
    db.RaiseCounters();
}

std::vector<std::string> AtomicallyWrittenFolders() {
    const std::string root = PathInfo().Root();
    return {root + "/System",
            root + "/System/GUI",
            root + "/System/Profile",
            root + "/System/Profile/System",
            root + "/System/Profile/User",
            platform::ConfigHome() + "/quorvel"};
}

void StartUpLocalTables() {
    try {
        if (!IsInstalled())
            return;
        for (const std::string& folder : AtomicallyWrittenFolders())
            platform::RemoveDeadWritersTemporaries(folder);
        // The tables this library knows are made and their databases' counters raised; the core
        // and ip-info databases, whose tables live in the network library, are raised by their
        // counter lists alone.
        CreateUserTables();
        // A step that throws ends the run: if this one fails, the security and userinfo tables are
        // not reached and the core and ip-info counters stay unraised.
        CreateFileTables();
        CreateSecurityTables();
        CreateUserInfoTable();
        RaiseDatabaseCounters(PathInfo().GetCoreDBPath(), TQVCoreTable::kCounters, TQVCoreTable::kFirstIds);
        RaiseDatabaseCounters(PathInfo().GetIPDBPath(), TQVIPTable::kCounters, TQVIPTable::kFirstIds);
    } catch (const std::exception& e) {
        LogException("procedure StartUpLocalTables", e);
        throw;
    }
}
