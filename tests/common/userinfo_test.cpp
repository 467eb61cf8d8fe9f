/*
 * Checks that the local user's id lives in row 1 of the userinfo table: nothing is stored before
 * MarkInstalled, later writes replace that row's Name, and entity access through TUserInfoTable
 * sees the same row.
 */
#include "common/db/userinfo.h"

#include "common/base/pathinfo.h"
#include "common/db/sqlitedatabase.h"
#include "tests/support/testhome.h"

#include <gtest/gtest.h>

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
    // Quotes and non-ASCII letters must come back unchanged, and the empty id, coming last, must
    // overwrite the one before it.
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
    // Row 1 exists, so InsertEntity returns false, sets u.Id to 1 and leaves "bob" stored;
    // UpdateEntity then changes that row.
    EXPECT_FALSE(table->InsertEntity(u));
    EXPECT_EQ(u.Id, 1);
    auto list = TEntities::Of<TUserInfo>();
    ASSERT_EQ(table->LoadAll(list), 1);
    EXPECT_EQ(list.Item<TUserInfo>(0).Name, "bob");
    u.Name = "it's me";
    table->UpdateEntity(u);
    EXPECT_EQ(GetLocalUserId().UserId, "it's me");
}

} // namespace
