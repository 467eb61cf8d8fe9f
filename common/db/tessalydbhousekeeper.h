#pragma once

#include "platform/exception.h"

#include <functional>
#include <memory>
#include <string>

class TSQLiteDatabase;

// The errors of the start-up housekeeping.
class EQVDbHousekeepingException : public Exception {
  public:
    using Exception::Exception;
};
// "Table \"<name>\" not found".
class EQVDbTableNotFound : public EQVDbHousekeepingException {
  public:
    using EQVDbHousekeepingException::EQVDbHousekeepingException;
};

// Where the day of the last housekeeping is kept: HKEY_CURRENT_USER "Software\Quorvel\GUI", integer
// value "DBCleanup" (the day of the month).
inline constexpr const char* kDBCleanupKey = "Software\\Quorvel\\GUI";
inline constexpr const char* kDBCleanupValue = "DBCleanup";

// Whether the housekeeping already ran today. Writes today's day of the month back every time it is
// asked, so only the first start of a day cleans. A missing or unreadable value, or any registry
// error, answers false.
bool DBCleanupDoneToday();
// The same for a given day of the month (1 to 31).
bool DBCleanupDoneOnDay(int dayOfMonth);

// Removes the rows of the main database that nothing refers to any more: grants of deleted friends,
// files and folders granted to nobody, empty folders granted to nobody, grants of files and folders
// that are gone, and temporary shares of files that are gone.
class TTessalyDbHousekeeper {
  public:
    TTessalyDbHousekeeper();
    ~TTessalyDbHousekeeper();
    TTessalyDbHousekeeper(const TTessalyDbHousekeeper&) = delete;
    TTessalyDbHousekeeper& operator=(const TTessalyDbHousekeeper&) = delete;

    // Opens a connection on the path unless one is already open on it.
    void OpenDatabase(const std::string& path);
    void CloseDatabase();
    // Raises EQVDbTableNotFound for the first of security, users, file and directory that is missing.
    void CheckTables();
    void CheckTable(const std::string& name);
    // The five deletes, then those of the temporary shares, in order, each committed on its own. A failing
    // delete is rolled back and raised; the ones before it stay.
    void CleanOrphans();
    // Runs the statement in a transaction (its own unless one is open) and commits; rolls back and
    // raises again on an error.
    void RunInTransaction(const std::string& statement);

    const std::string& Path() const { return path_; }

  private:
    TSQLiteDatabase& Database();

    std::unique_ptr<TSQLiteDatabase> db_;
    std::string path_;
};

// The five statements of CleanOrphans, in their order, then the two of the temporary shares.
extern const char* const kOrphanDeletes[5];
extern const char* const kTempShareDeletes[2];

// The start-up step: unless the housekeeping already ran today, shows "Cleaning database", opens
// the main database and checks its tables, shows "Verifying shares" and removes the orphans. Errors
// are logged and swallowed: the program starts anyway. The status texts go to showStatus (which
// may be empty), so the splash window can show them. True when the housekeeping was due.
bool RunStartupHousekeeping(const std::function<void(const std::string&)>& showStatus);
