// Search requests as any friend may send them with "FSSct" and "FSSch". Whatever the request, a
// statement the search builds is one statement that runs without error, and every hit it yields is
// a file granted to the requester it names; a request it refuses raises one of the system's
// exceptions.
#include "common/db/filetables.h"
#include "common/db/securitytables.h"
#include "common/db/userstable.h"
#include "platform/exception.h"
#include "plugins/files/fssearch.h"

#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

namespace {

// A main database in memory: ann and bob are friends, Family holds ann; file 10 is granted to ann,
// 11 to Family, 12 to nobody, 13 to bob, 14 to ann with entry type 1.
sqlite3* Database() {
    static sqlite3* db = [] {
        sqlite3* h = nullptr;
        if (sqlite3_open(":memory:", &h) != SQLITE_OK)
            std::abort();
        const std::string setup =
            std::string(TFileTable::kCreateSQL) + TDirectoryTable::kCreateSQL + TSecurityTable::kCreateSQL +
            TUsersTable::kCreateSQL + TGroupsTable::kCreateSQL + TGroupUserTable::kCreateSQL +
            "insert into users (users_id, users_name, status) values (1, 'ann', ''), (2, 'bob', ''), "
            "(3, 'o''brien', '');"
            "insert into groups (groups_id, group_name) values (1, 'Family');"
            "insert into groupuser (groupuser_id, groups_id, users_id) values (1, 1, 1);"
            "insert into directory values (2, 'Music', '/m', 'Music', 1);"
            "insert into file (file_id, file_name, directory_id, file_type, year, modified) values "
            "(10, 'a''b.mp3', 2, 'audio', 1999, '2007-01-01'), (11, '100%_x', 2, 'image', 0, '2008-01-01'), "
            "(12, 'secret', 2, 'audio', 1999, '2009-01-01'), (13, 'bob.txt', 2, 'general', 5, ''), "
            "(14, 'typed', 2, 'video', 1, '2001-01-01');"
            "insert into security (security_id, filedir_id, entity_id, isgroup, entry_type) values "
            "(1, 10, 1, 0, 0), (2, 11, 1, 1, 0), (3, 13, 2, 0, 0), (4, 14, 1, 0, 1);";
        if (sqlite3_exec(h, setup.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
            std::abort();
        return h;
    }();
    return db;
}

// The files granted to the named friend, asked with the name bound (never written into SQL).
std::set<std::int64_t> Granted(const std::string& user) {
    std::set<std::int64_t> ids;
    sqlite3_stmt* st = nullptr;
    const char* sql =
        "select s.filedir_id from security s where s.entry_type = 0 and ((s.isgroup = 0 and "
        "s.entity_id in (select users_id from users where users_name = ?1)) or (s.isgroup <> 0 and "
        "s.entity_id in (select g.groups_id from groupuser g, users u where u.users_name = ?1 and "
        "g.users_id = u.users_id)))";
    if (sqlite3_prepare_v2(Database(), sql, -1, &st, nullptr) != SQLITE_OK)
        std::abort();
    sqlite3_bind_text(st, 1, user.data(), static_cast<int>(user.size()), SQLITE_TRANSIENT);
    while (sqlite3_step(st) == SQLITE_ROW)
        ids.insert(sqlite3_column_int64(st, 0));
    sqlite3_finalize(st);
    return ids;
}

// Runs one statement the search built: it must be exactly one statement and run to its end. Hits
// give their file_id (column idColumn), or with idColumn -1 the count in column 0.
std::set<std::int64_t> Run(const std::string& sql, int idColumn, std::int64_t& count) {
    std::set<std::int64_t> ids;
    sqlite3_stmt* st = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(Database(), sql.c_str(), static_cast<int>(sql.size()), &st, &tail) != SQLITE_OK) {
        // The one error a friend may cause: a LIKE pattern longer than the engine takes.
        if (std::strstr(sqlite3_errmsg(Database()), "too complex") != nullptr)
            return ids;
        std::abort();
    }
    if (st == nullptr || tail == nullptr || std::strspn(tail, " ") != std::strlen(tail))
        std::abort();
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        if (idColumn < 0)
            count = sqlite3_column_int64(st, 0);
        else
            ids.insert(sqlite3_column_int64(st, idColumn));
    }
    const bool tooComplex = std::strstr(sqlite3_errmsg(Database()), "too complex") != nullptr;
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE && !tooComplex)
        std::abort();
    return ids;
}

// The text of the request's user element as the search reads it.
std::string Requester(const std::string& request) {
    try {
        IXmlRecordPtr doc = TXmlDatabase::Create(request);
        return doc->Find("user", kXmlFindNull)->GetText();
    } catch (const Exception&) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string request(reinterpret_cast<const char*>(data), size);
    TFSSearch search;
    try {
        if (!search.ParseRequest(request, "me")) {
            if (!search.Where().empty())
                std::abort();
            return 0;
        }
    } catch (const Exception&) {
        return 0; // not XML, or a malformed number: refused before any SQL
    }
    if (search.Limit() < 1 || search.Limit() > TFSSearch::kMaxPageSize || search.Offset() < 0)
        std::abort();
    const std::string user = Requester(request);
    if (user.empty() || user == "me")
        std::abort();
    const std::set<std::int64_t> granted = Granted(user);

    std::int64_t count = -1;
    Run(search.CountStatement(), -1, count);
    if (count > static_cast<std::int64_t>(granted.size()))
        std::abort();
    std::int64_t unused = 0;
    for (std::int64_t id : Run(search.SearchStatement(), 19, unused))
        if (granted.count(id) == 0)
            std::abort();
    return 0;
}
