/*
 * Exercises the tables of friends, groups and memberships against a real database, mostly by
 * writing an entity through a table object and reading the row back with a separate query. The
 * fixture creates the tables before each test, so the ids expected here start at 1. Inserting
 * something already present returns false and hands back the existing row's id, while a name
 * look-up answers -1 unless exactly one row matches. The last test checks that id allocation holds
 * across processes by letting several helpers insert into the same database at once.
 */
#include "common/db/userstable.h"

#include "common/base/pathinfo.h"
#include "common/db/qvinforecord.h"
#include "common/db/sqlitedatabase.h"
#include "tests/support/helperprocess.h"
#include "tests/support/testhome.h"

#include <gtest/gtest.h>

#include <set>

namespace {

class UsersTableTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::MarkInstalled();
        CreateUserTables();
    }
    static TUser Friend(const std::string& name, const std::string& status = "Offline",
                        std::int32_t flags = 0, bool pending = false) {
        TUser u;
        u.Name = name;
        u.Status = status;
        u.Flags = flags;
        u.Pending = pending;
        return u;
    }
    // Reads the row afresh by id, so the checks see what was stored and not the entity in memory.
    // If there isn't exactly one row, the failure is recorded but the test goes on with a default
    // TUser.
    static TUser Load(TUsersTable& t, std::int32_t id) {
        auto list = TEntities::Of<TUser>();
        t.SelectInto("select * from users where users_id = " + std::to_string(id), list);
        EXPECT_EQ(list.Count(), 1);
        return list.Count() == 1 ? list.Item<TUser>(0) : TUser{};
    }
};

TEST_F(UsersTableTest, InsertStoresTheDisplayedStatusAndUpdateTheStoredOne) {
    auto t = OpenTable<TUsersTable>();
    TUser u = Friend("ann", "Available", kUserFlagAway);
    ASSERT_TRUE(t->InsertEntity(u));
    EXPECT_EQ(u.Id, 1);
    EXPECT_EQ(Load(*t, u.Id).Status, "Away");
    EXPECT_EQ(Load(*t, u.Id).GetStatus(), "Away");
    // The away flag is still set here, yet the update writes the Status field as it stands: the
    // row goes from "Away" to "Available".
    t->UpdateEntity(u);
    EXPECT_EQ(Load(*t, u.Id).Status, "Available");
    u.Flags = 0;
    t->UpdateEntity(u);
    EXPECT_EQ(Load(*t, u.Id).GetStatus(), "Available");
}

TEST_F(UsersTableTest, BooleansAreStoredAsMinusOneAndReadBack) {
    auto t = OpenTable<TUsersTable>();
    TUser u = Friend("pat", "Pending", 0, true);
    u.CanPush = true;
    t->InsertEntity(u);
    TUser back = Load(*t, u.Id);
    EXPECT_TRUE(back.Pending);
    EXPECT_TRUE(back.CanPush);
    // Cast to text to see the stored number itself; a read as a boolean could not tell -1 from 1.
    auto raw = t->RunQuery("select cast(pending as text), cast(canpush as text) from users");
    EXPECT_EQ(raw->FieldAsString(0), "-1");
    EXPECT_EQ(raw->FieldAsString(1), "-1");
}

TEST_F(UsersTableTest, SetAllStatusSparesPendingFriends) {
    auto t = OpenTable<TUsersTable>();
    TUser a = Friend("a", "Online", 0x80);
    TUser p = Friend("p", "Pending", 0x80, true);
    t->InsertEntity(a);
    t->InsertEntity(p);
    // Besides the status, this resets the flags of friends who aren't pending, here from 0x80 to
    // 0.
    t->SetAllStatus("Offline");
    EXPECT_EQ(Load(*t, a.Id).Status, "Offline");
    EXPECT_EQ(Load(*t, a.Id).Flags, 0);
    EXPECT_EQ(Load(*t, p.Id).Status, "Pending");
    EXPECT_EQ(Load(*t, p.Id).Flags, 0x80);
}

// Texts with quotes, SQL fragments and non-ASCII characters go in and come back unchanged.
TEST_F(UsersTableTest, AwkwardTextsRoundTripThroughEveryTable) {
    // The third text would close a quoted literal and drop the table if it were pasted into SQL
    // unescaped; the last would be altered by code that treats backslashes or percent signs as
    // special.
    const std::string texts[] = {"O'Brien", "''", "x'); drop table users; --", "Zoë Ünïcødé 日本",
                                 "back\\slash %d %s"};
    auto users = OpenTable<TUsersTable>();
    auto groups = OpenTable<TGroupsTable>();
    for (const auto& text : texts) {
        TUser u = Friend(text, text + " status");
        u.ScreenName = text + " screen";
        u.InvitationGuid = text;
        ASSERT_TRUE(users->InsertEntity(u)) << text;
        TUser back = Load(*users, u.Id);
        EXPECT_EQ(back.Name, text);
        EXPECT_EQ(back.ScreenName, text + " screen");
        EXPECT_EQ(back.Status, text + " status");
        EXPECT_EQ(back.InvitationGuid, text);
        EXPECT_EQ(users->GetUserId(text), u.Id);
        users->SetScreenName(text, "new " + text);
        EXPECT_EQ(Load(*users, u.Id).ScreenName, "new " + text);
        // Only the name is set, so the name alone must lead to the existing row, whose id is then
        // filled in.
        TUser again = Friend(text);
        EXPECT_FALSE(users->InsertEntity(again));
        EXPECT_EQ(again.Id, u.Id);

        TGroup g;
        g.Name = text;
        g.Colour = 0x8000;
        ASSERT_TRUE(groups->InsertEntity(g)) << text;
        EXPECT_EQ(groups->GetGroupId(text), g.Id);
        // Renaming keeps the id, so the new name finds the same group and the old one finds none.
        g.Name = text + "2";
        groups->UpdateEntity(g);
        EXPECT_EQ(groups->GetGroupId(text + "2"), g.Id);
        EXPECT_EQ(groups->GetGroupId(text), -1);
    }
    EXPECT_TRUE(users->DB().Database().TableExists("users"));
}

TEST_F(UsersTableTest, LookUpsOfMissingOrDoubledNamesAnswerMinusOne) {
    auto t = OpenTable<TUsersTable>();
    EXPECT_EQ(t->GetUserId("nobody"), -1);
    // Two rows of one name (written by an older program): ambiguous.
    t->RunStatement("insert into users (users_id,users_name,status) values (50,'twin','Offline')");
    t->RunStatement("insert into users (users_id,users_name,status) values (51,'twin','Offline')");
    EXPECT_EQ(t->GetUserId("twin"), -1);
    auto g = OpenTable<TGroupsTable>();
    EXPECT_EQ(g->GetGroupId("none"), -1);
}

TEST_F(UsersTableTest, AMembershipIsInsertedOncePerPair) {
    auto t = OpenTable<TGroupUserTable>();
    TGroupUser m;
    m.GroupId = 3;
    m.UserId = 4;
    EXPECT_TRUE(t->InsertEntity(m));
    TGroupUser same = m;
    // With the id cleared, only the pair (3, 4) can identify the existing membership.
    same.Id = 0;
    EXPECT_FALSE(t->InsertEntity(same));
    EXPECT_EQ(same.Id, m.Id);
    m.UserId = 5;
    t->UpdateEntity(m);
    auto list = TEntities::Of<TGroupUser>();
    ASSERT_EQ(t->LoadAll(list), 1);
    EXPECT_EQ(list.Item<TGroupUser>(0).UserId, 5);
    t->DeleteEntity(m);
    EXPECT_EQ(t->LoadAll(list), 0);
}

// Several processes add friends at once, each through table objects of its own.
TEST_F(UsersTableTest, ProcessesInsertingAtOnceGetDistinctIds) {
    constexpr int kProcs = 4;
    constexpr int kEach = 25;
    std::vector<testsupport::HelperProcess> procs;
    for (int i = 0; i < kProcs; ++i)
        procs.emplace_back(
            std::vector<std::string>{"db-add-friends", "p" + std::to_string(i), std::to_string(kEach)});
    for (auto& p : procs)
        ASSERT_TRUE(p.WaitFor("ready"));
    // No helper is told to start until all have reported ready, so that their inserts overlap
    // instead of following the order in which the processes came up.
    for (auto& p : procs)
        p.WriteLine("go");
    for (auto& p : procs) {
        EXPECT_TRUE(p.WaitFor("done", 60000));
        EXPECT_EQ(p.Wait(60000), 0);
    }
    auto t = OpenTable<TUsersTable>();
    auto list = TEntities::Of<TUser>();
    ASSERT_EQ(t->LoadAll(list), kProcs * kEach);
    std::set<int> ids;
    for (int i = 0; i < list.Count(); ++i)
        ids.insert(list.GetItem(i).Id);
    // 100 distinct ids with lowest 1 and highest 100 leave no room for a gap or a duplicate.
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(kProcs * kEach));
    EXPECT_EQ(*ids.begin(), 1);
    EXPECT_EQ(*ids.rbegin(), kProcs * kEach);
    // The counter holds the next id to give out: 101 after 4 * 25 inserts.
    EXPECT_EQ(t->DB().InfoRecord().PeekCounter("users"), kProcs * kEach + 1);
}

} // namespace
