// Helper commands for the database layer's cross-process tests.
#include "tests/support/helpercommands.h"

#include "common/pathinfo.h"
#include "common/qvsqlitedb.h"
#include "common/qvtable.h"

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

} // namespace
