// The participants of a chat window: presence, typing marks that expire, the presence of a new
// participant from the contacts model and the refresh after a poll, and the list used from two
// threads at once.
#include "chat/receiverids.h"

#include "common/db/contactslist.h"
#include "tests/support/testhome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// TDateTime counts in days, so a millisecond is one part in 24 * 60 * 60 * 1000 = 86400000.
constexpr TDateTime kMs = 1.0 / 86400000.0;
// A fixed start makes the expiry tests independent of the clock and of the speed of the run.
const TDateTime kT0 = EncodeDateTime(2026, 12, 12, 10, 0, 0, 0);

TEST(ReceiverInfo, TypingMarksExpireAfterMoreThanThreeSeconds) {
    struct Case {
        int AfterMs;
        bool StillTyping;
    };
    // The limit itself still counts as typing: 3000 ms keeps the mark, 3001 ms clears it. The
    // negative rows show that the distance counts in both directions, so a mark cannot hang on for
    // long after the clock is set back.
    const Case cases[] = {{0, true},
                          {1, true},
                          {2999, true},
                          {3000, true},
                          {3001, false},
                          {6000, false},
                          // A clock set back by more than the expiry also clears the mark.
                          {-3001, false},
                          {-100, true}};
    for (const Case& c : cases) {
        TReceiverInfo info(0, "Available");
        info.SetTyping(true, kT0);
        // These fractions of a day have no exact binary form, so the rows next to the limit also
        // check that rounding does not shift it by a millisecond.
        info.ExpireTyping(kT0 + c.AfterMs * kMs);
        EXPECT_EQ(info.IsTyping(), c.StillTyping) << c.AfterMs;
    }
}

TEST(ReceiverInfo, TransitionsOfOneParticipant) {
    TReceiverInfo info(0x80, "Busy");
    EXPECT_TRUE(info.IsPresent());
    EXPECT_FALSE(info.IsTyping());
    EXPECT_EQ(info.GetFlags(), 0x80);
    EXPECT_EQ(info.GetStatusText(), "Busy");
    // A new typing notice restarts the period.
    info.SetTyping(true, kT0);
    // The second notice moves the start to 2000 ms. At 4000 ms just 2000 have passed, though the
    // first notice would have expired; at 5001 ms it is 3001 and the mark goes.
    info.SetTyping(true, kT0 + 2000 * kMs);
    info.ExpireTyping(kT0 + 4000 * kMs);
    EXPECT_TRUE(info.IsTyping());
    info.ExpireTyping(kT0 + 5001 * kMs);
    EXPECT_FALSE(info.IsTyping());
    // Clearing keeps the time; expiring a cleared mark does nothing.
    info.SetTyping(true, kT0 + 6000 * kMs);
    // The time passed along with false is ignored: TypingSince stays at 6000 ms, not 6500.
    info.SetTyping(false, kT0 + 6500 * kMs);
    EXPECT_EQ(info.TypingSince(), kT0 + 6000 * kMs);
    info.ExpireTyping(kT0);
    EXPECT_FALSE(info.IsTyping());
    info.SetPresent(false);
    EXPECT_FALSE(info.IsPresent());
    info.SetFlags(0x180);
    info.SetStatusText("Away");
    EXPECT_EQ(info.GetFlags(), 0x180);
    EXPECT_EQ(info.GetStatusText(), "Away");
}

// Entries are kept sorted by id, so an index can change its participant after an Add or Remove;
// the id is the lasting key.
TEST(ReceiverIds, SortedIdsWithoutDuplicatesAndSafeIndexes) {
    TReceiverIds list;
    list.Add("carol", 1, "a");
    list.Add("alice", 2, "b");
    list.Add("bob", 3, "c");
    list.Add("alice", 9, "again"); // ignored: the first entry stays
    list.Add("ALICE", 9, "case");  // the same id told without regard to case
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list.GetList(), (std::vector<std::string>{"alice", "bob", "carol"}));
    EXPECT_EQ(list.GetId(0), "alice");
    EXPECT_EQ(list.GetInfo(0)->Flags, 2);
    EXPECT_EQ(list.GetInfo(0)->StatusText, "b");
    // With three entries, 3 is the first index past the end. A caller whose index has gone stale
    // gets an empty id and no info instead of an error.
    for (int bad : {3, 4, -1}) {
        EXPECT_EQ(list.GetId(bad), "") << bad;
        EXPECT_FALSE(list.GetInfo(bad).has_value()) << bad;
    }
    EXPECT_EQ(list.Find("bob")->StatusText, list.GetInfo(1)->StatusText);
    EXPECT_FALSE(list.Find("dave").has_value());
    EXPECT_TRUE(list.Contains("carol"));
    EXPECT_FALSE(list.Contains("dave"));

    list.Remove("bob");
    list.Remove("dave"); // absent: nothing
    EXPECT_EQ(list.GetList(), (std::vector<std::string>{"alice", "carol"}));
}

TEST(ReceiverIds, PresenceAndTypingByIdAsTheControllerChangesThem) {
    TReceiverIds list;
    list.Add("alice", 0x80, "Available");
    list.Add("bob", 0x80, "Available");
    // The steps build on each other: a row's expected values include what the earlier rows did, so
    // their order matters.
    struct Step {
        const char* What;
        std::function<void()> Do;
        bool AlicePresent, AliceTyping, BobPresent, BobTyping;
    };
    const Step steps[] = {
        {"added", [] {}, true, false, true, false},
        {"alice did not take a message", [&] { list.SetPresent("alice", false); }, false, false, true, false},
        {"bob types", [&] { list.SetTyping("bob", true, kT0); }, false, false, true, true},
        {"tick at 3000 ms", [&] { list.ExpireTyping(kT0 + 3000 * kMs); }, false, false, true, true},
        {"tick at 3001 ms", [&] { list.ExpireTyping(kT0 + 3001 * kMs); }, false, false, true, false},
        {"alice took a message", [&] { list.SetPresent("alice", true); }, true, false, true, false},
        {"unknown ids change nothing", [&] { list.SetPresent("zed", false); }, true, false, true, false},
    };
    for (const Step& s : steps) {
        s.Do();
        EXPECT_EQ(list.IsPresent("alice"), s.AlicePresent) << s.What;
        EXPECT_EQ(list.IsTyping("alice"), s.AliceTyping) << s.What;
        EXPECT_EQ(list.IsPresent("bob"), s.BobPresent) << s.What;
        EXPECT_EQ(list.IsTyping("bob"), s.BobTyping) << s.What;
    }
    // Setting the presence of an unknown id did not add it, and an absent participant counts as
    // neither present nor typing.
    EXPECT_FALSE(list.IsPresent("zed"));
    EXPECT_FALSE(list.IsTyping("zed"));
}

// Workers copy the ids while the GUI thread adds and removes participants: every copy is whole.
TEST(ReceiverIds, CopiesOfTheIdsAreSafeWhileTheListChanges) {
    TReceiverIds list;
    // This entry is never removed, so a copy without any id would mean that the reader saw the
    // list half changed.
    list.Add("keep", 0, "");
    std::atomic<bool> stop{false};
    // A failed ASSERT leaves just this lambda, which ends the reader; the main thread still
    // finishes its rounds and joins it.
    std::thread reader([&] {
        while (!stop.load()) {
            const std::vector<std::string> ids = list.GetList();
            ASSERT_FALSE(ids.empty());
            for (const std::string& id : ids)
                ASSERT_FALSE(id.empty());
            // p7 comes and goes, so this lookup meets the participant both present and absent.
            list.IsTyping("p7");
        }
    });
    // Sixteen ids are used in turn, and each round adds, changes and removes its own, so the list
    // swings between one and two entries and the reader keeps meeting changes.
    for (int round = 0; round < 2000; ++round) {
        const std::string id = "p" + std::to_string(round % 16);
        list.Add(id, round, "status");
        list.SetTyping(id, true);
        list.ExpireTyping();
        list.Remove(id);
    }
    // The flag has to be set before the join, or the reader would loop on and the join would never
    // return.
    stop.store(true);
    reader.join();
    EXPECT_EQ(list.GetList(), std::vector<std::string>{"keep"});
}

// These tests store contacts through TUserCollection, so the user tables are created first.
class ParticipantPresenceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::MarkInstalled();
        CreateUserTables();
    }
};

TEST_F(ParticipantPresenceTest, ContactsGiveTheirPresenceAndStrangersAvailable) {
    {
        // The collection goes out of scope before the next one is made, so the lookups work on
        // contacts that were stored and read back.
        TUserCollection users;
        users.AddUser("ann", "At lunch", false, 0x80, "Ann");
        users.AddUser("ben", "Working", false, 0x180, "Ben"); // away: "Away" stands in
    }
    const TUserCollection contacts;
    struct Case {
        const char* Id;
        bool IsContact;
        std::int32_t Flags;
        const char* Status;
    };
    // Ben's own text gives way to Away because of his flags. ANN is treated as a stranger:
    // contacts are matched by case here, while the participant list ignores case when adding.
    const Case cases[] = {{"ann", true, 0x80, "At lunch"},
                          {"ben", true, 0x180, "Away"},
                          {"stranger", false, 134, "Available"},
                          {"ANN", false, 134, "Available"}};
    for (const Case& c : cases) {
        const TParticipantPresence p = LookupParticipant(contacts, c.Id);
        EXPECT_EQ(p.IsContact, c.IsContact) << c.Id;
        EXPECT_EQ(p.Flags, c.Flags) << c.Id;
        EXPECT_EQ(p.StatusText, c.Status) << c.Id;
    }
}

TEST_F(ParticipantPresenceTest, ARefreshTakesChangedContactsAndLeavesStrangers) {
    TUserCollection users;
    users.AddUser("ann", "Available", false, 0x80, "Ann");
    users.AddUser("ben", "Available", false, 0x80, "Ben");

    TReceiverIds list;
    // The participants start from the same lookup that the refresh uses, so the first refresh has
    // no difference to report.
    for (const char* id : {"ann", "ben", "stranger"}) {
        const TParticipantPresence p = LookupParticipant(users, id);
        list.Add(id, p.Flags, p.StatusText);
    }
    // Set so that the notice about ben can be seen to carry his current typing mark and not a
    // default.
    list.SetTyping("ben", true);

    struct Notice {
        std::string Id;
        bool Typing;
        std::string Status;
        std::int32_t Flags;
    };
    std::vector<Notice> notices;
    // Collects the notices in the order they are given, so the test can check who is told about
    // and in what sequence.
    const auto record = [&](const std::string& id, bool typing, const std::string& status,
                            std::int32_t flags) {
        notices.push_back({id, typing, status, flags});
    };

    // Nothing changed: nobody is told.
    RefreshParticipants(list, users, record);
    EXPECT_TRUE(notices.empty());

    // The poll set ben away and ann's status; the stranger keeps 134 and "Available".
    users.GetItem(users.IndexOfName("ben")).SetFlags(0x180);
    users.GetItem(users.IndexOfName("ann")).SetStatus("In a meeting");
    RefreshParticipants(list, users, record);
    // Stops the test on a wrong count, since the lines below index both entries.
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0].Id, "ann");
    EXPECT_FALSE(notices[0].Typing);
    EXPECT_EQ(notices[0].Status, "In a meeting");
    EXPECT_EQ(notices[0].Flags, 0x80);
    EXPECT_EQ(notices[1].Id, "ben");
    EXPECT_TRUE(notices[1].Typing);
    EXPECT_EQ(notices[1].Status, "Away");
    EXPECT_EQ(notices[1].Flags, 0x180);
    // The refresh also writes the new values into the list; that is why a repeated refresh has
    // nothing to tell.
    EXPECT_EQ(list.Find("ben")->StatusText, "Away");
    EXPECT_EQ(list.Find("stranger")->Flags, kStrangerFlags);
    EXPECT_EQ(list.Find("stranger")->StatusText, kStrangerStatus);

    // A second refresh finds nothing new.
    notices.clear();
    RefreshParticipants(list, users, record);
    EXPECT_TRUE(notices.empty());
}

} // namespace
