// The presence poller and the universal timer against the stand-in discovery service on loopback:
// what a poll announces, how friends' presence, profiles and the service's messages are stored,
// the listeners on the GUI thread, the pacing of cycles and typing ticks, and a clean stop.
#include "chat/updateuser.h"

#include "chat/messagemanager.h"
#include "chat/universaltimer.h"
#include "common/base/fpthread.h"
#include "common/db/userinfo.h"
#include "common/db/userstable.h"
#include "common/xml/xmlrecord.h"
#include "network/friendreach.h"
#include "sharing/profiletable.h"
#include "tests/network/discoveryfixture.h"
#include "tests/network/stubbornpeers.h"
#include "tests/support/wait.h"

#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <filesystem>
#include <thread>

using discoverytest::DiscoveryTest;
using discoverytest::kBobKey1;
using discoverytest::kBobKey2;
using discoverytest::kBobMachine;

namespace {

bool Connected() {
    return true;
}

using testsupport::WaitUntil;

struct TStatusEvent {
    std::string User;
    int Notify;
    int Flags;
    std::string Display;
};

std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class PollerTest : public DiscoveryTest {
  protected:
    void SetUp() override {
        testsupport::EnsureCoreApp();
        DiscoveryTest::SetUp();
        SetDiscoveryConnectionCheck(Connected);
        SetLocalUserId({"alice"});
        CreateUserTables();
        TUserSettings::Open();
        TUserSettings::SetStatus("Around");
        AddFriend("bob", false, 0);
        AddFriend("carol", true, 0);
        {
            TProfileTable profiles;
            profiles.AddRecord("alice", "Alice Able", "Leeds", "UK", "", "", "Al", "{OWN}", true);
        }
        TDiscoveryLink link;
        ASSERT_TRUE(link.Login("10.0.0.1", "Around", 8080, false));
    }
    void TearDown() override {
        TUserSettings::Close();
        DiscoveryTest::TearDown();
    }

    static void AddFriend(const std::string& name, bool pending, int flags) {
        auto users = OpenTable<TUsersTable>();
        TUser user;
        user.Name = name;
        user.Pending = pending;
        user.Status = pending ? kStatusPending : "Online";
        user.Flags = flags;
        users->InsertEntity(user);
    }
    static void SetFlags(const std::string& name, int flags) {
        auto users = OpenTable<TUsersTable>();
        users->RunStatement("update users set flags = " + std::to_string(flags) + " where users_name = '" +
                            name + "'");
    }
    static TUser Friend(const std::string& name) {
        auto users = OpenTable<TUsersTable>();
        auto list = TEntities::Of<TUser>();
        users->SelectInto("select * from users where users_name = '" + name + "'", list);
        return list.Count() == 1 ? list.Item<TUser>(0) : TUser{};
    }

    // Bob's own poll: his status, flags and address, and optionally a profile announcement.
    void BobPolls(const std::string& status, int flags, const std::string& profileChange = "") {
        std::string err, p5 = BobEnc(""), p6, p7;
        ASSERT_TRUE(AsBob()->PollDiscovery(kBobMachine, BobEnc(status),
                                           BobEnc(std::to_string(flags) + "|10.9.8.7|4242"),
                                           BobEnc(profileChange), p5, p6, p7, err));
    }

    // The plain arguments of the n-th poll of the local member (P2 ... P5).
    std::vector<std::string> Poll(std::size_t n) {
        std::vector<std::vector<std::string>> own;
        for (const auto& record : Service().Records("PollDiscovery")) {
            if (record.machineId == discoverytest::kMachineId)
                own.push_back(record.args);
        }
        return n < own.size() ? own[n] : std::vector<std::string>{};
    }
};

TEST_F(PollerTest, ACycleOnItsWorkerStoresPresenceAndCallsListenersOnTheGuiThread) {
    LogOnBob("10.9.8.7", 4242, "Busy");
    TUpdateUser poller;
    std::vector<TStatusEvent> events;
    std::mutex eventsLock;
    poller.SetOnFriendStatus(
        [&](TUpdateUser&, const std::string& user, int notify, int flags, const std::string& display) {
            std::lock_guard<std::mutex> guard(eventsLock);
            events.push_back({user, notify, flags, display});
        });
    std::atomic<int> done{0};
    poller.SetOnPollDone([&](TUpdateUser&) { ++done; });
    std::vector<bool> onGui;
    const int id = poller.AddListener([&](TUpdateUser&) {
        onGui.push_back(QThread::currentThread() == QCoreApplication::instance()->thread());
    });
    int secondCalls = 0;
    poller.AddListener([&](TUpdateUser&) { ++secondCalls; });

    poller.WaitForFriendsWriter(); // the own profile's version settles before the first poll
    ASSERT_TRUE(poller.StartCycle());
    EXPECT_FALSE(poller.StartCycle()); // one cycle at a time
    ASSERT_TRUE(WaitUntil([&] { return done == 1 && !onGui.empty(); }));
    EXPECT_EQ(onGui, std::vector<bool>{true});
    EXPECT_EQ(secondCalls, 1);

    // The poll: own status, flags|address|port, the own profile announced, and the first fetch.
    const std::vector<std::string> first = Poll(0);
    ASSERT_EQ(first.size(), 6u);
    EXPECT_EQ(first[0], "Around");
    EXPECT_EQ(first[1], std::to_string(TUserSettings::GetFlags()) + "||" +
                            std::to_string(TTransportSettings::GetExternalPort()));
    EXPECT_EQ(first[2].substr(0, first[2].find('|')), TUserSettings::GetProfileGuid());
    EXPECT_NE(first[2].find("nickname=\"Al\""), std::string::npos);
    EXPECT_EQ(first[3], "FETCH");

    // Bob (idle, so shown away) is stored in the friends table and the node cache; the pending
    // friend is not asked about.
    const TUser bob = Friend("bob");
    EXPECT_EQ(bob.Status, "Busy");
    EXPECT_EQ(bob.Flags, 0x180);
    TNodeCacheEntry node;
    node.Name = "bob";
    ASSERT_TRUE(TTransportSettings::FindNodeInfo(node));
    EXPECT_EQ(node.Ip, "10.9.8.7");
    EXPECT_EQ(node.Port, 4242);
    EXPECT_EQ(node.Puk, "BOBKEY");
    EXPECT_EQ(Friend("carol").Status, kStatusPending);
    const auto queries = Service().Records("GetContactStatus");
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_EQ(queries[0].args[0], "bob\r\n|_0\r\n|Offline\r\n"); // every friend starts offline
    {
        std::lock_guard<std::mutex> guard(eventsLock);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].User, "bob");
        EXPECT_EQ(events[0].Notify, 0); // the very first refresh
        EXPECT_EQ(events[0].Flags, 0x180);
        EXPECT_EQ(events[0].Display, kStatusAway);
    }

    // Second cycle: no fetch, the profile not announced again; bob's new status notifies.
    BobPolls("Lunch", 0);
    EXPECT_TRUE(poller.RemoveListener(id));
    EXPECT_FALSE(poller.RemoveListener(id));
    ASSERT_TRUE(WaitUntil([&] { return poller.StartCycle(); }));
    ASSERT_TRUE(WaitUntil([&] { return done == 2 && secondCalls == 2; }));
    EXPECT_EQ(onGui.size(), 1u); // removed listeners are not called
    EXPECT_EQ(Poll(1)[3], "");
    EXPECT_EQ(Poll(1)[2], "");
    {
        std::lock_guard<std::mutex> guard(eventsLock);
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[1].Notify, 1);
        EXPECT_EQ(events[1].Display, "Lunch");
    }
    // Third: fetches again.
    ASSERT_TRUE(WaitUntil([&] { return poller.StartCycle(); }));
    ASSERT_TRUE(WaitUntil([&] { return done == 3; }));
    EXPECT_EQ(Poll(2)[3], "FETCH");
    poller.Stop();
}

TEST(ContactStatusReply, FieldsAreSplitBeforeTheirEscapesAreUndone) {
    std::vector<std::string> ids, lines;
    contactstatus::SplitReply(
        "bob\r\nO&apos;Neil\r\n^1.2.3.4|81|Out&pipe;back|KEY|384|\r\n||Offline|K2|0|<p a=\"x&pipe;y\"/>\r\n",
        ids, lines);
    EXPECT_EQ(ids, (std::vector<std::string>{"bob", "O'Neil"}));
    ASSERT_EQ(lines.size(), 2u);

    struct Case {
        std::string Line;
        std::string Ip;
        int Port;
        std::string Status;
        std::string Puk;
        int Flags;
        std::string Profile;
    };
    const Case cases[] = {
        {"1.2.3.4|81|Out&pipe;back|KEY|384|", "1.2.3.4", 81, "Out|back", "KEY", 384, ""},
        {"||Offline|K2|0|<p a=\"x&pipe;y\"/>", "", 80, "Offline", "K2", 0, "<p a=\"x|y\"/>"},
        {"1.2.3.4|http|A &amp; B|K|many|", "1.2.3.4", 80, "A & B", "K", 0, ""},
        {"1.2.3.4|81|Busy", "1.2.3.4", 81, "Busy", "", 0, ""}, // a short line: the rest is empty
        {"", "", 80, "", "", 0, ""},
        {"a|1|s|k|2|p|q|", "a", 1, "s", "k", 2, "p|q|"}, // the profile is all after the five
    };
    for (const Case& c : cases) {
        const contactstatus::TFriendData d = contactstatus::ReadLine(c.Line);
        EXPECT_EQ(d.Ip, c.Ip) << c.Line;
        EXPECT_EQ(d.Port, c.Port) << c.Line;
        EXPECT_EQ(d.Status, c.Status) << c.Line;
        EXPECT_EQ(d.Puk, c.Puk) << c.Line;
        EXPECT_EQ(d.Flags, c.Flags) << c.Line;
        EXPECT_EQ(d.Profile, c.Profile) << c.Line;
    }

    // No "^": ids only, no data.
    contactstatus::SplitReply("bob\r\n", ids, lines);
    EXPECT_EQ(ids.size(), 1u);
    EXPECT_TRUE(lines.empty());
}

TEST_F(PollerTest, AFriendsStatusWithABarKeepsHisOtherFields) {
    LogOnBob("10.9.8.7", 4242, "Busy");
    BobPolls("Out&pipe;back", 0); // as his client escapes it
    TUpdateUser poller;
    poller.AutoRefreshEvent();
    const TUser bob = Friend("bob");
    EXPECT_EQ(bob.Status, "Out|back");
    EXPECT_EQ(bob.Flags, 0x80);
    TNodeCacheEntry node;
    node.Name = "bob";
    ASSERT_TRUE(TTransportSettings::FindNodeInfo(node));
    EXPECT_EQ(node.Puk, "BOBKEY");
    EXPECT_EQ(node.Port, 4242);
}

// A friend marked unreachable (his program did not answer) stays so while the service reports him
// online where he was; reported at another address (his program started again), or offline, the
// mark has said what it could.
TEST_F(PollerTest, AnUnreachableMarkLastsOnlyWhileTheServiceReportsHimWhereHeWas) {
    friendreach::Clear();
    LogOnBob("10.9.8.7", 4242, "Busy");
    BobPolls("Here", 0);
    TUpdateUser poller;
    poller.AutoRefreshEvent();
    ASSERT_EQ(Friend("bob").Flags, 0x80);
    friendreach::NoteUnreachable("bob");
    poller.AutoRefreshEvent();
    EXPECT_TRUE(friendreach::IsUnreachable("bob"));

    std::string err, p5 = BobEnc(""), p6, p7;
    ASSERT_TRUE(AsBob()->PollDiscovery(kBobMachine, BobEnc("Here"), BobEnc("0|10.9.8.7|4343"), BobEnc(""), p5,
                                       p6, p7, err));
    poller.AutoRefreshEvent();
    EXPECT_FALSE(friendreach::IsUnreachable("bob"));
    friendreach::Clear();
}

// A friend whose program died and was started again where it was is reported online all along:
// while he is marked unreachable, the poll asks his peer server's probe page at that address, and
// an answer ends the mark at once; a closed port keeps it.
TEST_F(PollerTest, AnUnreachableFriendWhoseProgramAnswersAgainWhereHeWasIsReachable) {
    networktest::ScriptedServer peer([](int fd, const std::atomic<bool>&) {
        char request[4096];
        if (::recv(fd, request, sizeof request, 0) <= 0)
            return;
        const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
        (void)::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
    });
    struct {
        const char* what;
        int port;
        bool reachable;
    } cases[] = {{"his program answers again", peer.Port(), true},
                 {"nothing listens where he was", networktest::ClosedLoopbackPort(), false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        friendreach::Clear();
        LogOnBob("127.0.0.1", c.port, "Here");
        std::string err, p5 = BobEnc(""), p6, p7;
        ASSERT_TRUE(AsBob()->PollDiscovery(kBobMachine, BobEnc("Here"),
                                           BobEnc("0|127.0.0.1|" + std::to_string(c.port)), BobEnc(""), p5,
                                           p6, p7, err));
        TUpdateUser poller;
        poller.AutoRefreshEvent();
        friendreach::NoteUnreachable("bob");
        poller.AutoRefreshEvent();
        EXPECT_EQ(friendreach::IsUnreachable("bob"), !c.reachable);
    }
    friendreach::Clear();
}

TEST_F(PollerTest, TheSixthCycleFetchesAFriendsNewProfile) {
    LogOnBob("10.9.8.7", 4242, "Busy");
    BobPolls("Busy", 0,
             "{BOB-2}|<profiles><profile fullname=\"Bob Baker\" nickname=\"Bobby\" about=\"Hi &amp; bye\" "
             "friends=\"x|y\" guid=\"{BOB-2}\" changed=\"FALSE\"/></profiles>");
    TUpdateUser poller;
    int listenerCalls = 0;
    poller.AddListener([&](TUpdateUser&) { ++listenerCalls; });
    for (int i = 0; i < 6; ++i)
        poller.AutoRefreshEvent();
    EXPECT_EQ(poller.RefreshCount(), 0);
    EXPECT_FALSE(poller.FirstFullRefresh());

    // Only the sixth query carries the profile guids; bob had no row yet.
    const auto queries = Service().Records("GetContactStatus");
    ASSERT_EQ(queries.size(), 6u);
    EXPECT_EQ(std::count(queries[4].args[0].begin(), queries[4].args[0].end(), '|'), 2);
    EXPECT_EQ(queries[5].args[0], "bob\r\n|10.9.8.7_128\r\n|Busy\r\n|NEW_PROFILE\r\n");

    TProfileTable profiles;
    std::string fullName, city, country, about, nickName, guid, friends;
    ASSERT_TRUE(profiles.GetRecord("bob", fullName, city, country, about, nickName, guid));
    EXPECT_EQ(nickName, "Bobby");
    EXPECT_EQ(fullName, "Bob Baker");
    EXPECT_EQ(about, "Hi & bye");
    EXPECT_EQ(guid, "{BOB-2}");
    ASSERT_TRUE(profiles.GetFriends("bob", friends));
    EXPECT_EQ(friends, "x\r\ny");
    bool changed = true;
    ASSERT_TRUE(profiles.GetChanged("bob", changed));
    EXPECT_FALSE(changed); // a new row takes the changed mark the profile carries
    EXPECT_EQ(Friend("bob").ScreenName, "Bobby");
    WaitUntil([&] { return listenerCalls >= 6; }, 2000);
    EXPECT_EQ(listenerCalls, 6); // five reported refreshes and one stored profile
}

TEST_F(PollerTest, ServerMessagesAreStoredInTheirKindsFolders) {
    const std::string user = "<message type=\"USR\"><header><from><address>bob</address></from></header>"
                             "<content><subject>S</subject><body>B</body></content></message>";
    Service().QueueMessage("alice", user);
    Service().QueueMessage("alice", user); // the same type twice in one instant
    Service().QueueMessage("alice",
                           "<message type=\"MKT\"><content><subject>Buy</subject></content></message>");
    Service().QueueMessage("alice", "<message type=\"ZZZ\"><content/></message>");
    TUpdateUser poller;
    poller.SetClock([] { return 46000.5; });
    std::string stored;
    poller.SetOnMessages([&](TUpdateUser&, const std::string& names) { stored = names; });
    poller.AutoRefreshEvent();

    EXPECT_EQ(stored, "USR_460005\r\nUSR_460005_1\r\nMKT_460005\r\n");
    EXPECT_EQ(FilesIn(MessageKindFolder(mkUser)),
              (std::vector<std::string>{"USR_460005.xml", "USR_460005_1.xml"}));
    EXPECT_EQ(FilesIn(MessageKindFolder(mkMarketing)), std::vector<std::string>{"MKT_460005.xml"});
    EXPECT_TRUE(FilesIn(MessageKindFolder(mkSystem)).empty());
    // The inbox reads what was stored.
    TMessageContainer inbox;
    MessageManagerInstance().ListMessages(mkUser, inbox, false, -1, false);
    ASSERT_EQ(inbox.Count(), 2);
    EXPECT_EQ(inbox.Item(0)->Body, "B");
    EXPECT_TRUE(Service().PendingMessages("alice").empty());

    // A text that is not XML stores nothing and reaches nobody.
    stored.clear();
    EXPECT_THROW(poller.StoreMessages("<messages><message"), EXML);
    poller.StoreMessages("FETCH");
    EXPECT_EQ(stored, "");
}

TEST_F(PollerTest, AnAnnouncementTheServiceDidNotTakeIsMadeAgain) {
    Service().FailFirst("PollDiscovery", TDiscoveryLink::kAttempts);
    TUpdateUser poller;
    poller.WaitForFriendsWriter();
    poller.AutoRefreshEvent();
    EXPECT_EQ(TUserSettings::GetProfileGuid(), "");
    poller.AutoRefreshEvent();
    const auto polls = Service().Records("PollDiscovery");
    ASSERT_EQ(polls.size(), TDiscoveryLink::kAttempts + 1u);
    EXPECT_NE(polls.back().args[2], "");
    EXPECT_NE(TUserSettings::GetProfileGuid(), "");
    EXPECT_EQ(polls.back().args[2].substr(0, polls.back().args[2].find('|')),
              TUserSettings::GetProfileGuid());
}

TEST_F(PollerTest, NewVersionsAreAnnouncedOnceInTwelveMinutes) {
    TDateTime now = 46000.0;
    TUpdateUser poller;
    poller.SetClock([&] { return now; });
    std::vector<std::string> seen;
    poller.SetOnNewVersion([&](TUpdateUser&, int kind, const std::string& text, const std::string&) {
        seen.push_back(std::to_string(kind) + ":" + text);
    });
    struct Case {
        double Minutes;
        std::string Code;
        bool Announced;
    };
    const Case cases[] = {
        {0, "0", false},     {0, "junk", false}, {0, "20483", false}, // kind 3 only for test builds
        {0, "20484", false}, {0, "20481", true}, {11.9, "20481", false}, {12, "20482", true},
    };
    for (const Case& c : cases) {
        now = 46000.0 + c.Minutes / 1440.0;
        const std::size_t before = seen.size();
        poller.CheckNewVersion(c.Code, "v" + c.Code);
        EXPECT_EQ(seen.size() > before, c.Announced) << c.Code << " at " << c.Minutes;
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"1:v20481", "2:v20482"}));
}

TEST_F(PollerTest, TheFriendListIsPublishedOnlyWhenItChanges) {
    auto own = [](std::string& friends, std::string& guid) {
        TProfileTable profiles;
        std::string fullName, city, country, about, nickName;
        profiles.GetRecord("alice", fullName, city, country, about, nickName, guid);
        profiles.GetFriends("alice", friends);
    };
    std::string friends, guid, before;
    TUserSettings::SetShareContacts(true);
    TUpdateUser poller; // every friend starts offline without flags, so the list starts empty
    poller.WaitForFriendsWriter();
    EXPECT_EQ(poller.LastFriendList(), "");

    // Friends whose flags allow it are listed by their nickname, else their id.
    SetFlags("bob", 0x40 | 0x80);
    AddFriend("dave", false, 0x40);
    AddFriend("erin", false, 0x80);
    {
        TProfileTable profiles;
        profiles.AddRecord("dave", "", "", "", "", "", "Davy", "{D}", false);
    }
    poller.PublishFriends(true);
    poller.WaitForFriendsWriter();
    EXPECT_EQ(poller.LastFriendList(), "bob|bob|dave|Davy|");
    own(friends, guid);
    EXPECT_EQ(friends, "bob\r\nbob\r\ndave\r\nDavy\r\n");
    EXPECT_NE(guid, "{OWN}"); // a new version, for the next poll to announce

    // Sharing off: the list becomes empty once and stays so, without new versions.
    poller.PublishFriends(false);
    poller.WaitForFriendsWriter();
    own(friends, before);
    EXPECT_EQ(friends, "");
    EXPECT_NE(before, guid);
    poller.PublishFriends(false);
    poller.WaitForFriendsWriter();
    own(friends, guid);
    EXPECT_EQ(guid, before);
}

TEST_F(PollerTest, TheTimerPacesCyclesAndTypingTicksAndStopsCleanly) {
    TUpdateUser poller;
    // The timer takes OnPollDone; cycles are counted at the service.
    int typingTicks = 0;
    std::vector<int> typingMarks; // ages of typing marks, expired by the tick
    {
        TUniversalTimer timer(poller, TUniversalTimer::TPeriods{10, 10, 40, 30});
        EXPECT_TRUE(timer.Enabled());
        const int typingId = timer.AddTypingListener([&] { ++typingTicks; });
        timer.AddTypingListener([&] {
            typingMarks.erase(
                std::remove_if(typingMarks.begin(), typingMarks.end(), [](int age) { return age > 0; }),
                typingMarks.end());
            for (int& age : typingMarks)
                ++age;
        });
        typingMarks = {0, 5};
        EXPECT_TRUE(WaitUntil([&] { return typingTicks >= 1; }));
        EXPECT_EQ(typingMarks, std::vector<int>{1}); // the old mark expired, the fresh one aged
        EXPECT_TRUE(WaitUntil([&] { return typingTicks >= 2; }));
        EXPECT_TRUE(typingMarks.empty());
        EXPECT_TRUE(timer.RemoveTypingListener(typingId));
        EXPECT_FALSE(timer.RemoveTypingListener(typingId));

        // Not armed: no poll. Armed: cycles follow each other, each after the previous ended.
        EXPECT_EQ(Service().Records("PollDiscovery").size(), 0u);
        timer.SetDiscoveryDelay(10);
        timer.DiscoveryArmed = true;
        EXPECT_TRUE(WaitUntil([&] { return Service().Records("GetContactStatus").size() >= 2; }));
        // A cycle held by a slow service is still running when the timer goes.
        const int requests = standin.Requests(TStandin::kDiscoveryPath);
        standin.SetMode(TStandin::TMode::Hold, TStandin::kDiscoveryPath, 300);
        EXPECT_TRUE(WaitUntil([&] { return standin.Requests(TStandin::kDiscoveryPath) > requests; }));
    }
    EXPECT_FALSE(poller.CycleRunning());
    EXPECT_EQ(TFPThread::RunningCount(), 0);
    standin.ClearModes();
    const auto polls = Service().Records("PollDiscovery").size();
    const auto queries = Service().Records("GetContactStatus").size();
    // Every cycle polled once and queried once, never two at a time.
    EXPECT_GE(polls, 3u);
    EXPECT_LE(queries, polls);
    EXPECT_GE(queries + 1, polls);
}

} // namespace
