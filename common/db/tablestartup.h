#pragma once

#include <string>
#include <vector>

// The start-up step every deliverable that writes tables runs once, before its first insert:
// leftover temporary files of writers that died are removed from the data folders, the tables of
// the main and info databases are made (or upgraded), and every id counter of the four local
// databases is raised to at least the largest stored id + 1.
//
// Why it matters: counters live in the ".key" files beside the databases and are rewritten in
// place without a flush per id (one fsync per insert would cost more than the insert). After a
// machine crash, or with a key file restored from a backup, a counter may be behind the rows the
// database (which has its own journal) kept; without this step the next insert of that table
// fails with a UNIQUE error, and keeps failing. With it, the first start after the crash raises
// the counter above every committed row, so the only ids that can come back are ids whose rows
// never reached the database.
//
// Does nothing when the program is not installed for this user. Errors are logged and raised.
void StartUpLocalTables();

// Raises the counters of one database file above its stored ids; nothing when the file does not
// exist (no row can hold an id yet).
void RaiseDatabaseCounters(const std::string& databasePath, const std::string& counterList,
                           const std::string& firstValues);

// The folders of the data root that hold files written by whole-file replacement.
std::vector<std::string> AtomicallyWrittenFolders();
