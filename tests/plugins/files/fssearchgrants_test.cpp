// The grant clause of a friend's search, written as a correlated look-up, against the set form it
// replaced ("file_id in (every file granted to the requester)"): over random tables of friends,
// groups, memberships and grants (direct and through groups, other entry types, dangling ids),
// both give the same rows in the same order and the same counts.
#include "plugins/files/fssearch.h"

#include "common/base/pathinfo.h"
#include "common/db/filetables.h"
#include "common/db/qvtable.h"
#include "common/db/securitytables.h"
#include "common/db/sqlitedatabase.h"
#include "common/db/userstable.h"
#include "common/settings/transportsettings.h"
#include "tests/support/testhome.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// The clause as it was: the set of every file granted to the requester, built for each statement.
std::string SetFormClause(const std::string& quoted) {
    return "and file.file_id in (select security.filedir_id from security,users where ((users.users_name = " +
           quoted +
           " and security.isgroup = 0 and security.entity_id = users.users_id) or (security.isgroup <> 0 "
           "and security.entity_id in (select groupuser.groups_id from groupuser,users where "
           "users.users_name = " +
           quoted + " and groupuser.users_id = users.users_id))) and security.entry_type=0) ";
}

std::string Replaced(std::string statement, const std::string& from, const std::string& to) {
    const std::size_t at = statement.find(from);
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos)
        statement.replace(at, from.size(), to);
    return statement;
}

std::vector<std::string> Rows(TQVCustomTable& table, const std::string& statement) {
    std::vector<std::string> rows;
    for (auto t = table.RunQuery(statement); !t->Eof(); t->Next()) {
        std::string row;
        for (int c = 0; c < t->ColCount(); ++c) {
            using Type = TSQLiteTable::ColumnType;
            const Type type = t->GetColumnType(c);
            if (t->FieldIsNull(c))
                row += "NULL|";
            else if (type == Type::Integer || type == Type::Int64 || type == Type::Numeric)
                row += std::to_string(t->FieldAsInt64(c)) + "|";
            else
                row += t->Fields(c) + "|";
        }
        rows.push_back(row);
    }
    return rows;
}

class FSSearchGrantsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::MarkInstalled();
        PathInfo();
        CreateUserTables();
        CreateFileTables();
        CreateSecurityTables();
        files_ = OpenTable<TFileTable>();
    }

    // Random tables of one seed; the ids overlap on purpose (a friend and a group may share an id,
    // and grants may name ids that exist in neither table).
    void Fill(unsigned seed) {
        std::mt19937 rng(seed);
        auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
        TSQLiteDatabase& db = files_->DB().Database();
        TSQLiteTransaction transaction(db);
        for (const char* table : {"users", "groups", "groupuser", "file", "directory", "security"})
            db.ExecSQL(std::string("delete from ") + table);
        // Small tables: every shape of grant occurs in each, and the four statements of each request
        // run in both forms for every requester, criterion and page, which is where the time goes.
        const int users = 2 + pick(8), groups = 1 + pick(4), files = 30 + pick(90);
        for (int u = 1; u <= users; ++u)
            db.ExecSQL("insert into users (users_id,users_name,status,pending,flags,canpush) values (" +
                       std::to_string(u) + ",'user" + std::to_string(u) + "','Offline',0,0,0)");
        // One friend's name needs quoting.
        db.ExecSQL("update users set users_name = 'o''brien' where users_id = 1");
        for (int g = 1; g <= groups; ++g)
            db.ExecSQL("insert into groups (groups_id,group_name,colour) values (" + std::to_string(g) +
                       ",'group" + std::to_string(g) + "',0)");
        for (int m = 0, n = pick(users * groups + 1); m < n; ++m)
            db.ExecSQL("insert into groupuser (groupuser_id,groups_id,users_id) values (" +
                       std::to_string(m + 1) + "," + std::to_string(1 + pick(groups + 1)) + "," +
                       std::to_string(1 + pick(users + 1)) + ")");
        db.ExecSQL("insert into directory (directory_id,full_path,directory_name,share_path,parent_id) "
                   "values (100000,'/s','s','s',1)");
        for (int f = 1; f <= files; ++f) {
            const char* types[] = {"audio", "video", "image", "officedoc", "general"};
            // Distinct modification times: rows of equal time have no defined order in either form.
            char modified[32];
            std::snprintf(modified, sizeof modified, "20%02d-%02d-%02d %02d:%02d:%02d", f % 30, 1 + f % 12,
                          1 + f % 28, f % 24, (f * 7) % 60, f % 60);
            db.ExecSQL(
                "insert into file (file_id,directory_id,file_name,file_type,file_size,modified) values (" +
                std::to_string(f) + ",100000,'name" + std::to_string(pick(40)) + ".x','" + types[pick(5)] +
                "'," + std::to_string(pick(1000)) + ",'" + modified + "')");
        }
        for (int s = 0, n = pick(files * 2); s < n; ++s)
            db.ExecSQL("insert into security (security_id,filedir_id,entity_id,isgroup,entry_type) values (" +
                       std::to_string(s + 1) + "," + std::to_string(1 + pick(files + 5)) + "," +
                       std::to_string(1 + pick(users + 2)) + "," + (pick(3) == 0 ? "-1" : "0") + "," +
                       std::to_string(pick(4) == 0 ? 1 : 0) + ")");
        // Half the rounds run with the indexes that sharing makes, half without: the plans differ.
        const char* indexes[] = {"security_grant on security (filedir_id, entry_type, isgroup, entity_id)",
                                 "file_kind on file (file_type)",
                                 "file_modified_props on file (modified, file_type, file_size, file_name)"};
        for (const char* index : indexes)
            db.ExecSQL(std::string(seed % 2 == 0 ? "create index if not exists " : "drop index if exists ") +
                       (seed % 2 == 0 ? index : std::string(index).substr(0, std::string(index).find(' '))));
        transaction.Commit();
        users_ = users;
    }

    std::unique_ptr<TFileTable> files_;
    int users_ = 0;
};

TEST_F(FSSearchGrantsTest, SameRowsOrderAndCountsAsTheSetForm) {
    const char* criteria[] = {
        "<searchfor Filename=\"name1\"/>",
        "<searchfor MinSize=\"100\" MaxSize=\"700\"/>",
        "<searchfor Filename=\"%\"/>",
        "<searchfor/></searchterms><categories><c>image</c><c>music</c></categories><searchterms>",
    };
    for (unsigned seed = 1; seed <= 12; ++seed) {
        Fill(seed);
        std::vector<std::string> requesters = {"o'brien", "nobody"};
        for (int u = 2; u <= users_; ++u)
            requesters.push_back("user" + std::to_string(u));
        for (const std::string& who : requesters) {
            for (const char* c : criteria) {
                for (const char* paging : {"<limit>7</limit>", "<limit>5</limit><offset>3</offset>", ""}) {
                    const std::string request = "<VXMessage><user>" + who + "</user><nodes><searchterms>" +
                                                c + "</searchterms></nodes>" + paging + "</VXMessage>";
                    TFSSearch s;
                    if (!s.ParseRequest(request, "me"))
                        continue;
                    const std::string old = SetFormClause(SQLString(who));
                    const auto page = Rows(*files_, s.SearchStatement());
                    EXPECT_EQ(page, Rows(*files_, Replaced(s.SearchStatement(), s.Security(), old)))
                        << "seed " << seed << " " << request;
                    EXPECT_EQ(Rows(*files_, s.CountStatement()),
                              Rows(*files_, Replaced(s.CountStatement(), s.Security(), old)))
                        << "seed " << seed << " " << request;
                }
            }
        }
    }
}

// A count over a wide span of file ids is split into ranges counted side by side: every file is
// counted once, whatever range it falls in (the ids at and around each possible bound, the ends),
// for each shape of grant: none, direct, through one or two groups, granted twice, another entry
// type, to another friend. Against the set form's count of the whole statement.
TEST_F(FSSearchGrantsTest, ACountSplitIntoRangesCountsEachGrantedFileOnce) {
    TTransportSettings::Open();
    TTransportSettings::SetUserId("me");
    TSQLiteDatabase& db = files_->DB().Database();
    {
        TSQLiteTransaction transaction(db);
        db.ExecSQL("insert into users (users_id,users_name,status,pending,flags,canpush) values "
                   "(1,'ann','Offline',0,0,0), (2,'bob','Offline',0,0,0), (3,'o''hara','Offline',0,0,0), "
                   "(4,'eve','Offline',0,0,0)");
        db.ExecSQL("insert into groups (groups_id,group_name,colour) values (10,'family',0), (11,'club',0)");
        db.ExecSQL("insert into groupuser (groupuser_id,groups_id,users_id) values (1,10,1), (2,10,2), "
                   "(3,11,2), (4,11,3)");
        db.ExecSQL("insert into directory (directory_id,full_path,directory_name,share_path,parent_id) "
                   "values (5,'/s','s','s',1)");
        // Ids from first to last; files at, before and after each bound of two, three and four parts.
        const std::int64_t first = 1000;
        const std::int64_t span = 8 * TFSSearch::kFilesPerCountPart + 3;
        std::vector<std::int64_t> ids = {first, first + 1, first + span - 2, first + span - 1};
        for (int parts = 2; parts <= TFSSearch::kMostCountParts; ++parts)
            for (int part = 1; part < parts; ++part)
                for (int step = -1; step <= 1; ++step)
                    ids.push_back(first + span / parts * part + step);
        // The grants of a file, by its place: user or group id, isgroup, entry type.
        const std::vector<std::vector<std::string>> shapes = {
            {},                            // none
            {"1,0,0"},                     // ann
            {"10,-1,0"},                   // family: ann and bob
            {"11,1,0"},                    // club: bob and o'hara
            {"1,0,0", "10,-1,0"},          // ann twice, directly and through family
            {"3,0,0", "3,0,0"},            // o'hara by the same grant twice
            {"2,0,1"},                     // bob, another entry type
            {"4,0,0", "11,-1,0", "1,0,1"}, // eve, club, ann of another type
        };
        const char* kinds[] = {"image", "audio", "video", "image", "general"};
        int grant = 0;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            const std::string id = std::to_string(ids[i]);
            db.ExecSQL(
                "insert or ignore into file (file_id,directory_id,file_name,file_type,file_size,modified) "
                "values (" +
                id + ",5,'name" + id + "','" + kinds[i % 5] + "',1,'2020-01-01 00:00:00')");
            for (const std::string& g : shapes[i % shapes.size()])
                db.ExecSQL(
                    "insert into security (security_id,filedir_id,entity_id,isgroup,entry_type) values (" +
                    std::to_string(++grant) + "," + id + "," + g + ")");
        }
        transaction.Commit();
    }
    const char* criteria[] = {
        "<searchfor/></searchterms><categories><c>image</c></categories><searchterms>",
        "<searchfor/></searchterms><categories><c>image</c><c>music</c></categories><searchterms>",
        "<searchfor Filename=\"name1\"/>",
    };
    int counted = 0;
    for (const char* who : {"ann", "bob", "o'hara", "eve", "nobody"}) {
        for (const char* c : criteria) {
            const std::string request = "<VXMessage><user>" + std::string(who) +
                                        "</user><nodes><searchterms>" + c +
                                        "</searchterms></nodes></VXMessage>";
            TFSSearch s;
            ASSERT_TRUE(s.ParseRequest(request, "me"));
            const auto whole =
                Rows(*files_, Replaced(s.CountStatement(), s.Security(), SetFormClause(SQLString(who))));
            ASSERT_EQ(whole.size(), 1u);
            const std::string expected = "<VXMessageResponse><count>" +
                                         whole[0].substr(0, whole[0].size() - 1) +
                                         "</count></VXMessageResponse>";
            EXPECT_EQ(TFSSearch().Count(request), expected) << request;
            counted += whole[0] != "0|";
        }
    }
    EXPECT_GT(counted, 6);
    TTransportSettings::Close();
}

// Without statistics of the tables (the program makes none), a page of one kind still walks the
// files newest first and stops after its hits, while the count of one kind reads the kind index
// alone; both look a file's grants up in the grant index without reading its rows.
TEST_F(FSSearchGrantsTest, PlansOfAKindPageAndAKindCount) {
    files_->RunStatement(
        "create index if not exists file_modified_props on file (modified, file_type, file_size, file_name)");
    TFSSearch s;
    ASSERT_TRUE(s.ParseRequest("<VXMessage><user>ann</user><nodes><categories><c>image</c><c>video</c>"
                               "</categories></nodes><limit>50</limit></VXMessage>",
                               "me"));
    const auto plan = [&](const std::string& statement) {
        std::string steps;
        for (auto t = files_->RunQuery("explain query plan " + statement); !t->Eof(); t->Next())
            steps += t->FieldByName("detail") + "\n";
        return steps;
    };
    const std::string page = plan(s.SearchStatement());
    EXPECT_NE(page.find("SCAN file USING INDEX file_modified_props"), std::string::npos) << page;
    EXPECT_EQ(page.find("TEMP B-TREE"), std::string::npos) << page;
    EXPECT_NE(page.find("COVERING INDEX security_grant"), std::string::npos) << page;
    const std::string count = plan(s.CountStatement());
    EXPECT_NE(count.find("COVERING INDEX file_kind"), std::string::npos) << count;
    EXPECT_NE(count.find("COVERING INDEX security_grant"), std::string::npos) << count;
    // So does one range of ids of a split count.
    const std::string part = plan(s.CountStatement(std::int64_t{100}, std::int64_t{200}));
    EXPECT_NE(part.find("COVERING INDEX file_kind"), std::string::npos) << part;
    EXPECT_NE(part.find("COVERING INDEX security_grant"), std::string::npos) << part;
    // The step limit of both reads the two ends of the file ids, never every file.
    const std::string span = plan(TFSSearch::kFileSpanSQL);
    EXPECT_EQ(span.find("SCAN file"), std::string::npos) << span;
    EXPECT_NE(span.find("SEARCH file"), std::string::npos) << span;
    files_->RunStatement(
        "insert into file (file_id, file_name, directory_id) values (-5, 'a', 1), (70, 'b', 1)");
    EXPECT_EQ(files_->RunQuery(TFSSearch::kFileSpanSQL)->FieldAsInt64(0), 76);
}

} // namespace
