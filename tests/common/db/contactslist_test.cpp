/*
 * Drives the contacts model against a real database and checks both sides: what the model answers
 * and which rows exist. Edits go through groups and users with no separate save step, so a row
 * count or a second model built afterwards shows whether they were written. Group 0 is the All
 * Users group, and removal there deletes the friend, while removal from another group drops only a
 * membership. Positions and row IDs are different things here, and the tests use both.
 */
#include "common/db/contactslist.h"

#include "common/base/pathinfo.h"
#include "common/db/sqlitedatabase.h"
#include "tests/support/testhome.h"

#include <gtest/gtest.h>

namespace {

class ContactsListTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::MarkInstalled();
        CreateUserTables();
    }
    // Counts through a table opened for the purpose, so the answer comes from the stored rows and
    // not from the model's memory. The query must give a number in its first column.
    static int Rows(const std::string& query) {
        auto t = OpenTable<TUsersTable>();
        return t->RunQuery(query)->FieldAsInteger(0);
    }
};

TEST_F(ContactsListTest, AFreshDatabaseGetsTheAllUsersGroup) {
    TQVContactsList model;
    TGroupItem& all = model.GetGroup(0);
    EXPECT_EQ(all.GetName(), "All Users");
    EXPECT_EQ(all.GetColour(), 0x8000);
    EXPECT_EQ(all.Group().Id, 1);
    EXPECT_EQ(all.GetCount(), 0);
    // A second model finds it and makes no other.
    TQVContactsList again;
    EXPECT_EQ(again.Groups().Count(), 1);
}

TEST_F(ContactsListTest, AddingFriendsWritesRowsAtOnce) {
    TQVContactsList model;
    TGroupItem& all = model.GetGroup(0);
    EXPECT_TRUE(all.AddUser("ann", "Offline"));
    // The name alone decides what a duplicate is: a different status neither adds a row nor counts
    // as a new friend.
    EXPECT_FALSE(all.AddUser("ann", "Online"));
    EXPECT_EQ(all.GetCount(), 1);
    EXPECT_EQ(Rows("select count(*) from users"), 1);
    EXPECT_EQ(Rows("select count(*) from groupuser"), 1);

    // The apostrophe has to survive being written in SQL, here and in the screen name below.
    EXPECT_EQ(all.AddPendingUser("O'Brien"), 1);
    TUserItem* pending = all.GetUser(1);
    ASSERT_NE(pending, nullptr);
    EXPECT_EQ(pending->GetStatus(), "Pending");
    EXPECT_TRUE(pending->GetPending());

    // The flag changes what GetStatus answers but leaves the Status field alone: the reread model
    // below gives "Away" from GetStatus and still "Pending" from User().Status.
    pending->SetFlags(kUserFlagAway);
    EXPECT_EQ(pending->GetStatus(), "Away");
    pending->SetScreenName("Seán O'Brien");
    EXPECT_EQ(pending->GetScreenName(), "Seán O'Brien");

    // What was written is what a new model reads.
    TQVContactsList reread;
    const int i = reread.Users().IndexOfName("O'Brien");
    ASSERT_GE(i, 0);
    EXPECT_EQ(reread.Users().GetItem(i).GetScreenName(), "Seán O'Brien");
    EXPECT_EQ(reread.Users().GetItem(i).GetStatus(), "Away");
    EXPECT_EQ(reread.Users().GetItem(i).User().Status, "Pending");
    EXPECT_EQ(reread.GetGroup(0).GetCount(), 2);
}

TEST_F(ContactsListTest, RemovingFromAllUsersDeletesTheFriendElsewhereOnlyTheMembership) {
    TQVContactsList model;
    TGroupItem& all = model.GetGroup(0);
    all.AddUser("ann", "Offline");
    all.AddUser("bob", "Offline");
    TGroupItem& work = model.Groups().AddGroup("Work 'n' play", 0xFF);
    work.AddMember(*all.GetUser(0));
    work.AddMember(*all.GetUser(1));

    work.RemoveAt(0); // ann leaves Work only
    EXPECT_EQ(work.GetCount(), 1);
    EXPECT_EQ(Rows("select count(*) from users"), 2);
    EXPECT_EQ(Rows("select count(*) from groupuser where groups_id = " + std::to_string(work.Group().Id)), 1);

    // The ID is fetched first because bob's position is gone from the group once he is removed.
    // RemoveUser takes this ID, whereas RemoveAt takes a position.
    const int bobId = all.GetMemberId(1);
    all.RemoveUser(bobId); // bob is deleted
    EXPECT_EQ(Rows("select count(*) from users where users_name = 'bob'"), 0);
    EXPECT_EQ(model.Users().FindId("bob"), -1);
    EXPECT_EQ(model.Users().Count(), 1);

    // Work still lists bob's ID: the look-up answers nothing instead of another friend.
    ASSERT_EQ(work.GetCount(), 1);
    EXPECT_EQ(work.GetMemberId(0), bobId);
    EXPECT_EQ(work.GetUser(0), nullptr);
    // Its membership row can still be removed.
    work.RemoveAt(0);
    EXPECT_EQ(Rows("select count(*) from groupuser where groups_id = " + std::to_string(work.Group().Id)), 0);

    // A new model skips memberships of friends that are gone.
    TQVContactsList reread;
    EXPECT_EQ(reread.GetGroup(0).GetCount(), 1);
}

TEST_F(ContactsListTest, PositionsOutsideTheListAreErrors) {
    TQVContactsList model;
    TGroupItem& all = model.GetGroup(0);
    all.AddUser("ann", "Offline");
    // With one member only position 0 is valid, so -1 and 1 are the nearest misses on either side.
    for (int position : {-1, 1}) {
        try {
            all.RemoveAt(position);
            // Reached only if RemoveAt did not throw. The try block is used instead of
            // EXPECT_THROW so that the message, with the position in it, can be compared.
            ADD_FAILURE() << position;
        } catch (const EListError& e) {
            EXPECT_EQ(e.Message(), "Array Index out of bounds, (" + std::to_string(position) + ")");
        }
        EXPECT_THROW(all.GetUser(position), EListError);
        EXPECT_THROW(all.GetMemberId(position), EListError);
    }
    EXPECT_THROW(model.GetGroup(5), EListError);
    // The failed removals must leave the member in place.
    EXPECT_EQ(all.GetCount(), 1);
}

TEST_F(ContactsListTest, GroupAndFriendEditsAreWritten) {
    {
        // This model ends with the block, so the values checked afterwards can only have come from
        // the database.
        TQVContactsList model;
        TGroupItem& g = model.Groups().AddGroup("Family", 1);
        g.SetName("O'Brien family");
        g.SetColour(0x123456);
        model.GetGroup(0).AddUser("ann", "Offline");
        TUserItem& ann = model.Users().GetItem(0);
        ann.SetName("anne");
        ann.SetStatus("Online");
        ann.SetPending(true);
    }
    TQVContactsList model;
    const int g = model.Groups().IndexOfName("O'Brien family");
    // A missing name gives -1, which GetItem must not be handed, so the test stops here in that
    // case.
    ASSERT_GE(g, 0);
    EXPECT_EQ(model.Groups().GetItem(g).GetColour(), 0x123456);
    ASSERT_EQ(model.Users().Count(), 1);
    const TUserItem& anne = model.Users().GetItem(0);
    EXPECT_EQ(anne.GetName(), "anne");
    EXPECT_EQ(anne.GetStatus(), "Online");
    EXPECT_TRUE(anne.GetPending());
    // IndexOfId turns a row ID back into a list position; the only user is at 0 whatever its ID
    // is.
    EXPECT_EQ(model.Users().IndexOfId(anne.User().Id), 0);
    EXPECT_EQ(model.Users().IndexOfName("Anne"), -1); // exact
}

} // namespace
