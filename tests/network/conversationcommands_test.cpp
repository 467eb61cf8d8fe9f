#include "common/crypto/vxsecurity.h"
#include "common/xml/xmlrecord.h"
#include "network/incomingconversations.h"
#include "tests/network/conversationfixture.h"
#include "tests/support/helperprocess.h"
#include "tests/support/testhome.h"
#include "tests/support/wait.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

namespace conversationtest {
namespace {

using testsupport::PeerResponder;

std::string AddMe(const std::string& user, const std::string& purpose) {
    return "<VXMessage><conversation id=\"x\" symKey1=\"" + XmlEscape(std::string(ConversationTest::kSym1)) +
           "\" symKey2=\"" + XmlEscape(std::string(ConversationTest::kSym2)) + "\"/><name>" + user +
           "</name><purpose>" + purpose + "</purpose></VXMessage>";
}

// Bob's program behind the relay, as far as confirming an opening goes: it takes the requests the
// relay holds for him and answers each one that opens with the keys he holds (those of the
// conversation he opened) the way his file plug-in answers "FSUcp"; anything else gets an
// envelope with nothing sealed in it, as a program without those keys answers. Records what it
// was asked.
class TConfirmingFriend {
  public:
    TConfirmingFriend(TStandinRelaySend& relay, const std::string& id) : relay_(relay) {
        relay_.SetDeliveryWait(10000);
        thread_ = std::thread([this, id] {
            while (!stop_) {
                TStandinRelaySend::TRequest request;
                if (!relay_.TakeRequest(id, request)) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    continue;
                }
                std::string part;
                std::string command;
                try {
                    const TIncomingEnvelope envelope = ReadIncomingEnvelope(request.data);
                    command = envelope.Command;
                    std::lock_guard<std::mutex> guard(lock_);
                    const std::string plain =
                        VXConversationDecodeString(envelope.EncryptedData, key1_, key2_);
                    if (plain.find("<user>") != std::string::npos)
                        part = "<EncryptedData>" +
                               VXConversationEncodeString(
                                   "<VXMessageResponse><result>FALSE</result></VXMessageResponse>", key1_,
                                   key2_) +
                               "</EncryptedData>";
                } catch (const std::exception&) {
                    // Not his keys: nothing sealed goes back.
                }
                {
                    std::lock_guard<std::mutex> guard(lock_);
                    asked_.push_back(command);
                }
                relay_.Reply(
                    request.requestId, 200,
                    XmlEscape(BuildReplyEnvelope(ReadIncomingEnvelope(request.data).ConversationId, part)));
            }
        });
    }
    ~TConfirmingFriend() {
        stop_ = true;
        thread_.join();
    }
    void Holds(const std::string& key1, const std::string& key2) {
        std::lock_guard<std::mutex> guard(lock_);
        key1_ = key1;
        key2_ = key2;
    }
    std::vector<std::string> Asked() {
        std::lock_guard<std::mutex> guard(lock_);
        return asked_;
    }

  private:
    TStandinRelaySend& relay_;
    std::mutex lock_;
    std::string key1_;
    std::string key2_;
    std::vector<std::string> asked_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST_F(ConversationTest, MessageFormats) {
    EXPECT_EQ(BuildAddMeMessage("{g}", "a&\"b", "c<d", "alice", 3),
              "<conversation id=\"{g}\" symKey1=\"a&amp;&quot;b\" symKey2=\"c&lt;d\"/><name>alice</name>"
              "<purpose>3</purpose>");
    EXPECT_EQ(BuildRemoveMeMessage("{g}", "alice"), "<conversation id=\"{g}\"/><name>alice</name>");
    const std::pair<int, int> purposes[] = {{0, 2}, {1, 0}, {2, 1}, {3, 0}, {4, 2}, {6, 1}};
    for (const auto& [in, out] : purposes)
        EXPECT_EQ(MapIncomingPurpose(in), out) << in;
}

// Routing by command: upper-case "TR" to the core (any case after it), the rest to the plug-ins.
TEST_F(ConversationTest, CommandRouting) {
    CacheSelf();
    std::vector<std::string> toPlugins;
    SetPluginCommandHook([&](const std::string&, const std::string& command, const std::string&,
                             const std::string&, const std::string&, std::int32_t, const std::string&,
                             std::string& response) {
        toPlugins.push_back(command);
        response = "plugin";
        return true;
    });
    std::string response;
    EXPECT_TRUE(HandlePeerCommand(kGuid, "TRANC", AddMe("alice", "1"), "", "127.0.0.1", 80, "", response));
    EXPECT_EQ(response, kTransportOk);
    EXPECT_TRUE(HandlePeerCommand(kGuid, "TRrnC", "<VXMessage><conversation/><name>alice</name></VXMessage>",
                                  "", "127.0.0.1", 80, "", response));
    response.clear();
    EXPECT_FALSE(HandlePeerCommand(kGuid, "TRxyz", "<VXMessage/>", "", "", 80, "", response));
    EXPECT_EQ(response, "");
    EXPECT_TRUE(HandlePeerCommand(kGuid, "trAnc", AddMe("alice", "1"), "", "", 80, "", response));
    EXPECT_EQ(toPlugins, std::vector<std::string>{"trAnc"});
    SetPluginCommandHook(nullptr);
    EXPECT_FALSE(HandlePeerCommand(kGuid, "FSGet", "<VXMessage/>", "", "", 80, "", response));
}

TEST_F(ConversationTest, JoinStoresTheSenderAndRaisesEvent) {
    RecordEvents();
    TTransportSettings::StoreNodeInfo(
        {"bob", "127.0.0.3", 4321, 0, "Online", "BOBKEY", kNodeFlagOnline | kNodeFlagPassive});
    std::string response;
    TConfirmingFriend bobsProgram(standin.RelaySend(), "bob");
    // bob is passive: his opening comes through the relay; from any address it is refused.
    EXPECT_FALSE(HandleTransportCommand(kGuid, "TRAnc", AddMe("bob", "2"), "", "127.0.0.9", 80, response));
    EXPECT_EQ(response, kRefuseAddress);
    // That refusal asked the service afresh, which has him off line; he logs on behind the relay.
    TTransportSettings::StoreNodeInfo(
        {"bob", "127.0.0.3", 4321, 0, "Online", "BOBKEY", kNodeFlagOnline | kNodeFlagPassive});
    // Through the relay, it is taken only once his program confirms it: it holds no such
    // conversation yet, then it does (with the keys the opening carries).
    EXPECT_FALSE(HandleTransportCommand(kGuid, "TRAnc", AddMe("bob", "2"), "", "http://127.0.0.1:1/ping", 80,
                                        response));
    EXPECT_EQ(response, kRefuseUnconfirmed);
    EXPECT_EQ(bobsProgram.Asked(), std::vector<std::string>{"FSUcp"});
    EXPECT_TRUE(Events().empty());
    std::string none1, none2;
    EXPECT_FALSE(TNodeInformation().FindSymmetricKeys(kGuid, none1, none2));
    bobsProgram.Holds(ConversationTest::kSym1, ConversationTest::kSym2);
    ASSERT_TRUE(HandleTransportCommand(kGuid, "TRAnc", AddMe("bob", "2"), "", "http://127.0.0.1:1/ping", 80,
                                       response));
    EXPECT_EQ(response, kTransportOk);
    EXPECT_TRUE(TNodeInformation().IsSoleBoundNode(kGuid, "bob"));
    TNodeInformation info;
    std::string k1, k2;
    ASSERT_TRUE(info.FindSymmetricKeys(kGuid, k1, k2));
    EXPECT_EQ(k1, ConversationTest::kSym1); // unescaped by the parser
    auto t = OpenTable<TConversationTable>()->RunQuery("select purpose from conversation");
    EXPECT_EQ(t->FieldAsInteger(0), 1); // purpose 2 stored as 1
    std::string ip;
    std::int32_t port = 0;
    std::uint8_t active = 0;
    info.FetchPortAndIp(kGuid, "bob", ip, port, active);
    EXPECT_EQ(active, kNodePassive);
    const std::string event =
        "<newConversation id =\"" + std::string(kGuid) + "\" purpose=\"2\" from=\"bob\"/>";
    EXPECT_EQ(Events(), (std::vector<std::string>{"notify 0 0 " + event, "plugins 0 0 " + event}));

    // The GUID exists: another user who learnt it is refused, and neither added nor bound.
    TTransportSettings::StoreNodeInfo({"carol", "127.0.0.4", 1, 0, "Online", "CKEY", kNodeFlagOnline});
    const std::string other =
        "<VXMessage><conversation id=\"x\" symKey1=\"new1\" symKey2=\"new2\"/><name>carol</name>"
        "<purpose>1</purpose></VXMessage>";
    EXPECT_FALSE(HandleTransportCommand(kGuid, "TRAnc", other, "", "127.0.0.4", 80, response));
    EXPECT_EQ(response, kRefuseInUse);
    info.FindSymmetricKeys(kGuid, k1, k2);
    EXPECT_EQ(k1, ConversationTest::kSym1);
    EXPECT_FALSE(info.NodeExists(kGuid, "carol"));
    EXPECT_FALSE(info.IsBoundNode(kGuid, "carol"));
    EXPECT_TRUE(info.IsSoleBoundNode(kGuid, "bob"));
    // Added silently (a join notice), she is a node but still not the one who may open it again.
    ASSERT_TRUE(info.InsertNode(kGuid, "127.0.0.4", "carol", "CKEY", "Online", 1, kNodeActive));
    EXPECT_FALSE(HandleTransportCommand(kGuid, "TRAnc", other, "", "127.0.0.4", 80, response));
    EXPECT_EQ(response, kRefuseInUse);
    EXPECT_FALSE(info.IsBoundNode(kGuid, "carol"));
    info.RemoveNameFromConversation(kGuid, "carol");
    // Bob, its bound peer, opens it again with new keys (his program started afresh): the keys are
    // his new ones, his row his current one, and he stays the only node.
    TTransportSettings::StoreNodeInfo(
        {"bob", "127.0.0.3", 4322, 0, "Back", "BOBKEY2", kNodeFlagOnline | kNodeFlagPassive});
    const std::string again =
        "<VXMessage><conversation id=\"x\" symKey1=\"renew1\" symKey2=\"renew2\"/><name>bob</name>"
        "<purpose>2</purpose></VXMessage>";
    // Not before his program holds the new keys: keys someone else chose replace nothing.
    EXPECT_FALSE(HandleTransportCommand(kGuid, "TRAnc", again, "", "http://127.0.0.1:1/ping", 80, response));
    EXPECT_EQ(response, kRefuseUnconfirmed);
    ASSERT_TRUE(info.FindSymmetricKeys(kGuid, k1, k2));
    EXPECT_EQ(k1, ConversationTest::kSym1);
    bobsProgram.Holds("renew1", "renew2");
    ASSERT_TRUE(HandleTransportCommand(kGuid, "TRAnc", again, "", "http://127.0.0.1:1/ping", 80, response));
    EXPECT_EQ(response, kTransportOk);
    ASSERT_TRUE(info.FindSymmetricKeys(kGuid, k1, k2));
    EXPECT_EQ(k1, "renew1");
    EXPECT_EQ(k2, "renew2");
    EXPECT_EQ(info.NodeNames(kGuid), std::vector<std::string>{"bob"});
    // Bound still, but carol was one of its nodes: it never counts as one-to-one again.
    EXPECT_TRUE(info.IsBoundNode(kGuid, "bob"));
    EXPECT_TRUE(info.WasGroupConversation(kGuid));
    EXPECT_FALSE(info.IsSoleBoundNode(kGuid, "bob"));
    std::string puk;
    info.FetchPuk(kGuid, "bob", puk);
    EXPECT_EQ(puk, "BOBKEY2");
    info.FetchPortAndIp(kGuid, "bob", ip, port, active);
    EXPECT_EQ(port, 4322);
    // A purpose that is no number, or an empty key: refused.
    for (const char* bad : {"<VXMessage><conversation symKey1=\"a\" symKey2=\"b\"/><name>carol</name>"
                            "<purpose>x</purpose></VXMessage>",
                            "<VXMessage><conversation symKey1=\"\" symKey2=\"b\"/><name>carol</name>"
                            "<purpose>1</purpose></VXMessage>"}) {
        EXPECT_FALSE(HandleTransportCommand("{other}", "TRAnc", bad, "", "127.0.0.4", 80, response)) << bad;
        EXPECT_EQ(response, kRefuseInvalid);
    }
}

struct TRefusal {
    const char* what;
    std::string guid;
    std::string message;
    bool onLan;
    std::string expected;
};

// Openings through the relay waiting for their confirmation hold a relay receiver each: at most
// kMaxPendingConfirmations wait at once, one more is refused at once, and a slot comes back when
// its wait ends.
TEST_F(ConversationTest, OnlySoManyRelayedOpeningsWaitForTheirConfirmationAtOnce) {
    TTransportSettings::StoreNodeInfo(
        {"bob", "127.0.0.3", 4321, 0, "Online", "BOBKEY", kNodeFlagOnline | kNodeFlagPassive});
    // Nobody takes bob's questions off the relay: each waits the relay's whole delivery wait.
    standin.RelaySend().SetDeliveryWait(4000);
    const auto guid = [](int i) { return "{6d0c1a77-0000-4000-8000-00000000000" + std::to_string(i) + "}"; };
    std::vector<std::string> answers(kMaxPendingConfirmations);
    std::vector<std::thread> waiting;
    for (int i = 0; i < kMaxPendingConfirmations; ++i)
        waiting.emplace_back([&, i] {
            HandleTransportCommand(guid(i), "TRAnc", AddMe("bob", "2"), "", "http://127.0.0.1:1/ping", 80,
                                   answers[static_cast<std::size_t>(i)]);
        });
    const bool allWait = testsupport::WaitUntil([&] {
        return standin.RelaySend().Pending("bob") == static_cast<std::size_t>(kMaxPendingConfirmations);
    });
    std::string response;
    if (allWait) {
        EXPECT_FALSE(HandleTransportCommand(guid(8), "TRAnc", AddMe("bob", "2"), "",
                                            "http://127.0.0.1:1/ping", 80, response));
        EXPECT_EQ(response, kRefuseBusy);
    }
    for (std::thread& thread : waiting)
        thread.join();
    ASSERT_TRUE(allWait);
    for (const std::string& answer : answers)
        EXPECT_EQ(answer, kRefuseUnconfirmed);

    // The slots are free again: his program answers, and the opening is taken.
    TTransportSettings::StoreNodeInfo(
        {"bob", "127.0.0.3", 4321, 0, "Online", "BOBKEY", kNodeFlagOnline | kNodeFlagPassive});
    TConfirmingFriend bobsProgram(standin.RelaySend(), "bob");
    bobsProgram.Holds(ConversationTest::kSym1, ConversationTest::kSym2);
    EXPECT_TRUE(HandleTransportCommand(guid(9), "TRAnc", AddMe("bob", "2"), "", "http://127.0.0.1:1/ping", 80,
                                       response));
    EXPECT_EQ(response, kTransportOk);
}

TEST_F(ConversationTest, JoinRefusals) {
    {
        TMutexLock lock(LocalBroadcastMutex());
        OpenTable<TIPInfoTable>()->Store("zed", "127.0.0.9|5000");
    }
    const TRefusal cases[] = {
        {"no conversation element", kGuid, "<VXMessage><name>bob</name></VXMessage>", false,
         "Invalid conversation id"},
        {"no GUID in the envelope", "", AddMe("bob", "1"), false, "Invalid conversation id"},
        {"no name", kGuid, AddMe("", "1"), false, "Invalid name"},
        {"unknown anywhere", kGuid, AddMe("ghost", "1"), false, "User Offline"},
        {"only on the LAN", kGuid, AddMe("zed", "1"), true, "Bad call to discovery server"},
    };
    RecordEvents();
    for (const auto& c : cases) {
        std::string response;
        EXPECT_FALSE(HandleTransportCommand(c.guid, "TRAnc", c.message, "", "", 80, response)) << c.what;
        EXPECT_EQ(response, c.expected) << c.what;
    }
    EXPECT_TRUE(Events().empty());
    std::string k1, k2;
    EXPECT_FALSE(TNodeInformation().FindSymmetricKeys(kGuid, k1, k2));
}

TEST_F(ConversationTest, LeaveRemovesTheSenderAndRaisesEvent) {
    RecordEvents();
    MakeConversation(kGuid, "bob", "127.0.0.1", 80, kNodeActive, 1);
    std::string response;
    // Only from bob's own address.
    EXPECT_FALSE(HandleTransportCommand(kGuid, "TRRnc",
                                        "<VXMessage>" + BuildRemoveMeMessage(kGuid, "bob") + "</VXMessage>",
                                        "", "127.0.0.9", 80, response));
    EXPECT_EQ(response, kRefuseAddress);
    ASSERT_TRUE(HandleTransportCommand(kGuid, "TRRnc",
                                       "<VXMessage>" + BuildRemoveMeMessage(kGuid, "bob") + "</VXMessage>",
                                       "", "127.0.0.1", 80, response));
    EXPECT_EQ(response, kTransportOk);
    std::string k1, k2;
    EXPECT_FALSE(TNodeInformation().FindSymmetricKeys(kGuid, k1, k2)); // purpose 1, last node
    // An unknown conversation still answers OK and raises the event; values are escaped in it.
    ASSERT_TRUE(HandleTransportCommand("{u\"1}", "TRRnc",
                                       "<VXMessage><conversation/><name>a&lt;b</name></VXMessage>", "", "",
                                       80, response));
    const auto events = Events();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0], "notify 0 1 <Conversation id =\"" + std::string(kGuid) + "\" user=\"bob\"/>");
    EXPECT_EQ(events[2], "notify 0 1 <Conversation id =\"{u&quot;1}\" user=\"a&lt;b\"/>");
    EXPECT_NO_THROW(TXmlDatabase::Create(events[2].substr(11)));
    EXPECT_FALSE(HandleTransportCommand(kGuid, "TRRnc", "<VXMessage><name>bob</name></VXMessage>", "", "", 80,
                                        response));
    EXPECT_EQ(response, "Invalid conversation id");
}

// Two users, each in a home of his own: alice here, bob in a helper process with his own key pair,
// database and node cache.
TEST_F(ConversationTest, TwoPeersJoinTalkAndLeave) {
    testsupport::HelperProcess bob(
        {"core-peer", testsupport::TestHome() + "/bob", "bob", "alice", vectors::kPublic512});
    std::istringstream ready(bob.ReadLine());
    std::string word, bobKey;
    int port = 0;
    ready >> word >> port >> bobKey;
    ASSERT_EQ(word, "ready");
    ASSERT_NE(bobKey, vectors::kPublic512);
    TTransportSettings::StoreNodeInfo({"bob", "127.0.0.1", port, 0, "Online", bobKey, kNodeFlagOnline});

    TNodeInformation info;
    std::string guid;
    info.AddConversation(1, guid);
    ASSERT_TRUE(info.AddNameToConversation(guid, "bob", 1));
    EXPECT_EQ(bob.ReadLine(),
              "event 0 0 <newConversation id =\"" + guid + "\" purpose=\"1\" from=\"alice\"/>");

    // Encrypted both ways with the conversation's keys, which bob learnt from "TRAnc".
    const std::string big = "<t>" + std::string(20000, 'z') + "</t>";
    for (const std::string& message : {std::string("<t>hello</t>"), big}) {
        std::string reply;
        ASSERT_EQ(RequestServer("bob", guid, message, "XXEcho", reply), 200);
        EXPECT_EQ(reply, "<VXMessageResponse><echo><VXMessage>" + message +
                             "</VXMessage></echo></VXMessageResponse>");
    }
    std::string reply;
    ASSERT_EQ(RequestServer("bob", guid, "<t/>", "XXOther", reply), 200);
    EXPECT_EQ(reply, BuildError(1, kFaultInvalidCommand));

    EXPECT_TRUE(info.DeleteConversation(guid));
    EXPECT_EQ(bob.ReadLine(), "event 0 1 <Conversation id =\"" + guid + "\" user=\"alice\"/>");
    bob.CloseInput();
    EXPECT_EQ(bob.Wait(), 0);

    // A conversation after bob left: nobody answers any more.
    std::string guid2;
    info.AddConversation(1, guid2);
    EXPECT_FALSE(info.AddNameToConversation(guid2, "bob", 1));
}

// Opening a conversation is tied to the address the named friend's node has: bob knows alice at
// 127.0.0.2, so a stranger at 127.0.0.3 who names alice opens nothing, and alice herself does.
TEST_F(ConversationTest, OpeningIsTiedToTheNamedFriendsAddress) {
    struct TSource {
        ~TSource() { SetPeerSourceAddress(""); }
    } source;
    testsupport::HelperProcess bob(
        {"core-peer", testsupport::TestHome() + "/bob", "bob", "alice", vectors::kPublic512, "127.0.0.2"});
    std::istringstream ready(bob.ReadLine());
    std::string word, bobKey;
    int port = 0;
    ready >> word >> port >> bobKey;
    ASSERT_EQ(word, "ready");
    TTransportSettings::StoreNodeInfo({"bob", "127.0.0.1", port, 0, "Online", bobKey, kNodeFlagOnline});

    TNodeInformation info;
    SetPeerSourceAddress("127.0.0.3");
    std::string stranger;
    info.AddConversation(1, stranger);
    EXPECT_FALSE(info.AddNameToConversation(stranger, "bob", 1));
    EXPECT_FALSE(info.NodeExists(stranger, "bob"));

    SetPeerSourceAddress("127.0.0.2");
    std::string guid;
    info.AddConversation(1, guid);
    ASSERT_TRUE(info.AddNameToConversation(guid, "bob", 1));
    // The first event bob shows is alice's own opening: the stranger's raised none.
    EXPECT_EQ(bob.ReadLine(),
              "event 0 0 <newConversation id =\"" + guid + "\" purpose=\"1\" from=\"alice\"/>");
    std::string reply;
    ASSERT_EQ(RequestServer("bob", guid, "<t>hi</t>", "XXEcho", reply), 200);
    EXPECT_EQ(reply, "<VXMessageResponse><echo><VXMessage><t>hi</t></VXMessage></echo></VXMessageResponse>");
    bob.CloseInput();
    EXPECT_EQ(bob.Wait(), 0);
}

// Each friend holds a bounded number of the conversations he opens here, and one that carries no
// request for the idle time ends here as his "TRRnc" would have ended it.
TEST_F(ConversationTest, FriendsConversationsAreCappedAndEndWhenIdle) {
    RecordEvents();
    TTransportSettings::StoreNodeInfo({"bob", "127.0.0.3", 4321, 0, "Online", "BOBKEY", kNodeFlagOnline});
    TTransportSettings::StoreNodeInfo({"carol", "127.0.0.4", 4321, 0, "Online", "CKEY", kNodeFlagOnline});
    IncomingConversations().SetLimits({2, 100, 2000});
    auto open = [](const std::string& guid, const std::string& user, const std::string& address,
                   const std::string& purpose = "1") {
        std::string response;
        const bool ok =
            HandleTransportCommand(guid, "TRAnc", AddMe(user, purpose), "", address, 80, response);
        return ok ? std::string("ok") : response;
    };
    auto exists = [](const std::string& guid) {
        std::string k1, k2;
        return TNodeInformation().FindSymmetricKeys(guid, k1, k2);
    };
    EXPECT_EQ(open("{g1}", "bob", "127.0.0.3"), "ok");
    EXPECT_EQ(open("{g2}", "bob", "127.0.0.3"), "ok");
    EXPECT_EQ(open("{g3}", "bob", "127.0.0.3"), kRefuseTooMany);
    EXPECT_FALSE(exists("{g3}"));
    EXPECT_EQ(open("{g1}", "bob", "127.0.0.3"), "ok");   // a repeated opening is no new one
    EXPECT_EQ(open("{g4}", "carol", "127.0.0.4"), "ok"); // the bound is per friend
    EXPECT_EQ(IncomingConversations().Count("bob"), 2u);

    // A request under g1's keys keeps it; g2 and carol's g4 carry none.
    IncomingConversations().AdvanceClock(std::chrono::milliseconds(1300));
    TConversationHandler sender;
    const std::string request =
        sender.BuildSendString("bob", "{g1}", kPageEncrypted, "<name>bob</name>", "XXEcho");
    ServeDirectRequest(kPageEncrypted, request, CoreHandler());
    IncomingConversations().AdvanceClock(std::chrono::milliseconds(1300));
    events_.clear();
    EXPECT_EQ(IncomingConversations().EndIdle(), 2);
    EXPECT_TRUE(exists("{g1}"));
    EXPECT_FALSE(exists("{g2}"));
    EXPECT_FALSE(exists("{g4}"));
    EXPECT_FALSE(TNodeInformation().NodeExists("{g2}", "bob"));
    const std::vector<std::string> events = Events();
    EXPECT_NE(
        std::find(events.begin(), events.end(), "plugins 0 1 <Conversation id =\"{g2}\" user=\"bob\"/>"),
        events.end());
    // Room again for bob.
    EXPECT_EQ(IncomingConversations().Count("bob"), 1u);
    EXPECT_EQ(open("{g5}", "bob", "127.0.0.3", "2"), "ok");
    // His "TRRnc" that ends the conversation (stored purpose 1, no node left) ends its record.
    std::string response;
    ASSERT_TRUE(HandleTransportCommand("{g5}", "TRRnc",
                                       "<VXMessage><conversation/><name>bob</name></VXMessage>", "",
                                       "127.0.0.3", 80, response));
    EXPECT_EQ(IncomingConversations().Count("bob"), 1u);
}

// Threads adding the same friend to one conversation at once add him once.
TEST_F(ConversationTest, ConcurrentAddsOfOneFriendAddOneNode) {
    testsupport::HelperProcess bob(
        {"core-peer", testsupport::TestHome() + "/bob", "bob", "alice", vectors::kPublic512});
    std::istringstream ready(bob.ReadLine());
    std::string word, bobKey;
    int port = 0;
    ready >> word >> port >> bobKey;
    ASSERT_EQ(word, "ready");
    TTransportSettings::StoreNodeInfo({"bob", "127.0.0.1", port, 0, "Online", bobKey, kNodeFlagOnline});
    std::string guid;
    TNodeInformation().AddConversation(1, guid);
    std::atomic<int> added{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            if (TNodeInformation().AddNameToConversation(guid, "bob", 1))
                ++added;
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(added.load(), 1);
    EXPECT_EQ(TNodeInformation().NodeNames(guid), std::vector<std::string>{"bob"});
    bob.CloseInput();
    EXPECT_EQ(bob.Wait(), 0);
}

// A friend who does not know the sender refuses "TRAnc"; the refusal comes back plain (he has no
// key to protect it with) and is not taken for an acceptance.
TEST_F(ConversationTest, JoinRefusedByAFriendWhoDoesNotKnowUs) {
    testsupport::HelperProcess bob(
        {"core-peer", testsupport::TestHome() + "/bob", "bob", "somebody-else", vectors::kPublic512});
    std::istringstream ready(bob.ReadLine());
    std::string word, bobKey;
    int port = 0;
    ready >> word >> port >> bobKey;
    ASSERT_EQ(word, "ready");
    TTransportSettings::StoreNodeInfo({"bob", "127.0.0.1", port, 0, "Online", bobKey, kNodeFlagOnline});
    // Bob's discovery service is not reachable from his home: he cannot look alice up.
    TNodeInformation info;
    std::string guid;
    info.AddConversation(1, guid);
    EXPECT_FALSE(info.AddNameToConversation(guid, "bob", 1));
    EXPECT_FALSE(info.NodeExists(guid, "bob"));
    bob.CloseInput();
    EXPECT_EQ(bob.Wait(), 0);
}

} // namespace
} // namespace conversationtest
