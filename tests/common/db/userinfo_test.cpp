#include "common/db/userinfo.h"

#include "common/base/pathinfo.h"
#include "common/db/sqlitedatabase.h"
#include "platform/registry.h"
#include "platform/requestscope.h"
#include "tests/support/testhome.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>

namespace {

TEST(UserInfoTest, NothingIsReadOrWrittenUntilInstalled) {
    SetLocalUserId({"alice"});
    EXPECT_EQ(GetLocalUserId().UserId, "");
    CreateUserInfoTable();
    EXPECT_FALSE(std::filesystem::exists(PathInfo().GetInfoDBPath()));
}

TEST(UserInfoTest, RowOneIsInsertedThenUpdated) {
    testsupport::MarkInstalled();
    CreateUserInfoTable();
    EXPECT_EQ(GetLocalUserId().UserId, "");
    const std::string ids[] = {"alice", "O'Brien", "Zoë 'the' Ünïcode", ""};
    for (const auto& id : ids) {
        SetLocalUserId({id});
        EXPECT_EQ(GetLocalUserId().UserId, id);
    }
    auto table = OpenTable<TUserInfoTable>();
    auto t = table->RunQuery("select * from userinfo");
    ASSERT_EQ(t->Count(), 1);
    EXPECT_EQ(t->FieldAsInteger(0), 1);
}

TEST(UserInfoTest, TheGenericInsertFindsRowOne) {
    testsupport::MarkInstalled();
    SetLocalUserId({"bob"});
    auto table = OpenTable<TUserInfoTable>();
    TUserInfo u;
    u.Name = "someone else";
    EXPECT_FALSE(table->InsertEntity(u));
    EXPECT_EQ(u.Id, 1);
    auto list = TEntities::Of<TUserInfo>();
    ASSERT_EQ(table->LoadAll(list), 1);
    EXPECT_EQ(list.Item<TUserInfo>(0).Name, "bob");
    u.Name = "it's me";
    table->UpdateEntity(u);
    EXPECT_EQ(GetLocalUserId().UserId, "it's me");
}

// The id is kept between calls (it is asked for on every message), yet a write by any connection or
// process, or another database file in its place, is seen by the very next call.
TEST(UserInfoTest, KeptIdFollowsEveryWrite) {
    testsupport::MarkInstalled();
    SetLocalUserId({"alice"});
    EXPECT_EQ(GetLocalUserId().UserId, "alice");
    EXPECT_EQ(GetLocalUserId().UserId, "alice");
    {
        TSQLiteDatabase other(PathInfo().GetInfoDBPath());
        other.ExecSQL("update userinfo set userinfo_name = 'carol' where userinfo_id = 1");
    }
    EXPECT_EQ(GetLocalUserId().UserId, "carol");
    EXPECT_EQ(GetLocalUserId().UserId, "carol");

    std::filesystem::remove(PathInfo().GetInfoDBPath());
    CreateUserInfoTable();
    {
        TSQLiteDatabase other(PathInfo().GetInfoDBPath());
        other.ExecSQL("insert into userinfo (userinfo_id, userinfo_name) values (1, 'dave')");
    }
    EXPECT_EQ(GetLocalUserId().UserId, "dave");

    testsupport::EnterFreshHome();
    testsupport::MarkInstalled();
    SetLocalUserId({"erin"});
    EXPECT_EQ(GetLocalUserId().UserId, "erin");
}

// Within one request scope the id read first holds (a message asks for it more than once), as the
// tables and the registry it comes from are trusted for a scope. A write by another process is seen
// by the next scope; a write by this process, to the table or the registry, at once.
TEST(UserInfoTest, OneScopeReadsTheIdOnceUnlessThisProcessWrites) {
    testsupport::MarkInstalled();
    SetLocalUserId({"alice"});
    // Another process's write: a connection of the engine's own, outside this process's counts.
    const auto writeElsewhere = [](const char* name) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(PathInfo().GetInfoDBPath().c_str(), &db), SQLITE_OK);
        const std::string sql = std::string("update userinfo set userinfo_name = '") + name + "'";
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    };
    // A scope that outlives RequestScope::kTrustMs looks again, by design; on a loaded machine the
    // write elsewhere can take that long, so the first scope is tried until one stays young, and
    // only such a scope is held to its first reading.
    bool heldInAYoungScope = false;
    for (int attempt = 0; attempt < 50 && !heldInAYoungScope; ++attempt) {
        writeElsewhere("alice");
        const auto started = std::chrono::steady_clock::now();
        const platform::RequestScope request;
        const std::string first = GetLocalUserId().UserId;
        writeElsewhere("carol");
        const std::string second = GetLocalUserId().UserId;
        if (std::chrono::steady_clock::now() - started <
            std::chrono::milliseconds(platform::RequestScope::kTrustMs / 2)) {
            EXPECT_EQ(first, "alice");
            EXPECT_EQ(second, "alice");
            heldInAYoungScope = true;
        }
    }
    ASSERT_TRUE(heldInAYoungScope) << "no scope stayed younger than half its trust time";
    {
        const platform::RequestScope request;
        EXPECT_EQ(GetLocalUserId().UserId, "carol");
        SetLocalUserId({"dave"});
        EXPECT_EQ(GetLocalUserId().UserId, "dave");
        {
            TSQLiteDatabase other(PathInfo().GetInfoDBPath());
            other.ExecSQL("update userinfo set userinfo_name = 'erin' where userinfo_id = 1");
        }
        EXPECT_EQ(GetLocalUserId().UserId, "erin");
        ASSERT_TRUE(platform::Registry::DeleteKey(platform::Hive::CurrentUser, "Software\\Quorvel"));
        EXPECT_EQ(GetLocalUserId().UserId, "");
    }
    testsupport::MarkInstalled();
    EXPECT_EQ(GetLocalUserId().UserId, "erin");
}

} // namespace
