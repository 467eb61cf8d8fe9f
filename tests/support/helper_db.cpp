// Helper commands for the database layer's cross-process tests.
#include "common/base/pathinfo.h"
#include "common/db/qvsqlitedb.h"
#include "common/db/qvtable.h"
#include "common/db/sqlitedatabase.h"
#include "common/db/userstable.h"
#include "tests/support/helpercommands.h"

#include <cstdlib>
#include <iostream>
#include <string>

namespace {

// db-keyfile-race: waits for a line "go", then opens the main database (making its key file when
// missing, racing the other helpers) and prints the id that the counter "users" hands out.
testsupport::HelperCommand keyRace("db-keyfile-race", [](int, char**) {
    PathInfo();
    std::cout << "ready" << std::endl;
    std::string line;
    if (!std::getline(std::cin, line) || line != "go")
        return 3;
    TQVSQLiteDB db(PathInfo().GetDBPath(), TQVTable::kCounters, TQVTable::kFirstIds);
    std::cout << db.NextId("users") << std::endl;
    return 0;
});

// db-add-friends PREFIX COUNT: waits for "go", then inserts COUNT friends PREFIX_0 .. through
// the friends table, each with a table object of its own, and prints "done".
testsupport::HelperCommand addFriends("db-add-friends", [](int argc, char** argv) {
    if (argc != 4)
        return 2;
    const std::string prefix = argv[2];
    const int count = std::atoi(argv[3]);
    PathInfo();
    std::cout << "ready" << std::endl;
    std::string line;
    if (!std::getline(std::cin, line) || line != "go")
        return 3;
    for (int i = 0; i < count; ++i) {
        auto table = OpenTable<TUsersTable>();
        TUser u;
        u.Name = prefix + "_" + std::to_string(i);
        u.Status = "Offline";
        if (!table->InsertEntity(u))
            return 4;
    }
    std::cout << "done" << std::endl;
    return 0;
});

// db-exec PATH SQL: runs one statement on the database file through a connection of its own and
// prints "done".
testsupport::HelperCommand exec("db-exec", [](int argc, char** argv) {
    if (argc != 4)
        return 2;
    TSQLiteDatabase db(argv[2]);
    db.ExecSQL(argv[3]);
    std::cout << "done" << std::endl;
    return 0;
});

} // namespace
