#include "common/base/textutils.h"
#include "common/crypto/vxsecurity.h"
#include "common/xml/xmlrecord.h"
#include "common/xml/xmlutils.h"
#include "network/friendreach.h"
#include "tests/network/conversationfixture.h"

#include <atomic>
#include <mutex>
#include <regex>
#include <thread>

namespace conversationtest {
namespace {

using testsupport::PeerResponder;

// The plug-in hook answers "XXEcho" with the message it got.
void InstallEcho() {
    SetPluginCommandHook([](const std::string&, const std::string& command, const std::string& message,
                            const std::string&, const std::string&, std::int32_t, const std::string&,
                            std::string& response) {
        // A plug-in refuses with a whole fault of its own.
        if (command == "XXDeny")
            response = BuildError(4, "Access denied on file /home/bob/a&b.txt");
        if (command != "XXEcho")
            return false;
        response = "<VXMessageResponse><echo>" + message + "</echo></VXMessageResponse>";
        return true;
    });
}

std::string AuditText() {
    std::string text;
    platform::ReadWholeFile(QVCoreLog().FileName(), text);
    return text;
}

std::string EncryptedPart(const std::string& envelope) {
    return TXmlDatabase::Create(envelope)->GetString("/Envelope/Body/EncryptedData");
}

TEST_F(ConversationTest, EncryptedRequestRoundTripWithCompressionByLength) {
    InstallEcho();
    PeerResponder peer(LocalPeer());
    MakeConversation(kGuid, "bob", "127.0.0.1", peer.Port());
    // Too short and varied to shrink: sent as it is ("N"); the long one shrinks ("C").
    const std::string small = "<t>q7Vx2Lp9Zr4Kw1Nb8Jm3Hc6Gd0Fs5TyUe</t>";
    const std::string large = "<text>" + std::string(4000, 'a') + "</text>";
    for (const std::string& message : {small, large}) {
        std::string reply;
        ASSERT_EQ(RequestServer("bob", kGuid, message, "XXEcho", reply), 200);
        EXPECT_EQ(reply, "<VXMessageResponse><echo><VXMessage>" + message +
                             "</VXMessage></echo></VXMessageResponse>");
    }
    const auto requests = peer.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].pageType, "ENCRYPTED");
    // The wire holds no plain text; the payload tag tells whether it was compressed.
    EXPECT_EQ(requests[0].body.find("<text>"), std::string::npos);
    EXPECT_EQ(DecodeString(true, true, EncryptedPart(requests[0].body), kSym1, kSym2)[0], 'N');
    EXPECT_EQ(DecodeString(true, true, EncryptedPart(requests[1].body), kSym1, kSym2)[0], 'C');
    EXPECT_NE(requests[1].body.find("<conversationId>" + std::string(kGuid) +
                                    "</conversationId><id>bob</id>"
                                    "<command>XXEcho</command><EncryptedData>"),
              std::string::npos);
    EXPECT_EQ(requests[1].body.substr(requests[1].body.size() - 8), "\r\n\r\n\r\n\r\n");
    // The audit log tells who was asked what, the sizes and the result; never the bodies (the
    // echo carries the request's bytes back) nor the conversation's keys.
    const std::string audit = AuditText();
    const std::regex sent("\tLOCAL\tbob\talice\tXXEcho\t[0-9]+ bytes\r\n");
    const std::regex answered("\tLOCALREPLY\tbob\talice\tXXEcho\t[0-9]+ bytes\tok\r\n");
    EXPECT_EQ(std::distance(std::sregex_iterator(audit.begin(), audit.end(), sent), std::sregex_iterator()),
              2)
        << audit;
    EXPECT_EQ(
        std::distance(std::sregex_iterator(audit.begin(), audit.end(), answered), std::sregex_iterator()), 2)
        << audit;
    for (const std::string& secret : {std::string("q7Vx2Lp9Zr4Kw1Nb8Jm3Hc6Gd0Fs5TyUe"), std::string(64, 'a'),
                                      std::string(kSym1), std::string(kSym2)})
        EXPECT_EQ(audit.find(secret), std::string::npos) << secret;
}

// A LAN friend is one whose whole host is in the ip-info table: no prefix, no pattern.
TEST_F(ConversationTest, LanAddressIsTheWholeHost) {
    {
        TMutexLock lock(LocalBroadcastMutex());
        OpenTable<TIPInfoTable>()->Store("zed", "127.0.0.10|5000");
    }
    const std::pair<const char*, bool> cases[] = {
        {"127.0.0.10", true},  {"127.0.0.1", false}, {"127.0.0.100", false},     {"127.0.0.1%", false},
        {"127.0.0.1_", false}, {"", false},          {"127.0.0.10|5000", false},
    };
    for (const auto& [ip, lan] : cases)
        EXPECT_EQ(IsLanAddress(ip), lan) << ip;
}

// A friend's port is used only when it is one, whatever gave it: a stored row, the node cache or
// the LAN table.
TEST_F(ConversationTest, PortsOutOfRangeAreNotUsed) {
    for (const int port : {0, -1, 65536, 70000}) {
        const std::string guid = "{port" + std::to_string(port) + "}";
        MakeConversation(guid, "bob", "127.0.0.1", port);
        std::string reply;
        EXPECT_EQ(RequestServer("bob", guid, "<m/>", "XXEcho", reply), 200) << port;
        EXPECT_EQ(reply, BuildError(1, kFaultNoAddress)) << port;
    }
    TTransportSettings::StoreNodeInfo({"carol", "127.0.0.4", 70000, 0, "Online", "CKEY", kNodeFlagOnline});
    std::string status, ip, key;
    std::int32_t port = 0, flags = 0;
    ASSERT_TRUE(FindNodeProfile("carol", status, ip, key, port, flags));
    EXPECT_EQ(port, 80);
    {
        TMutexLock lock(LocalBroadcastMutex());
        OpenTable<TIPInfoTable>()->Store("dan", "127.0.0.5|999999");
    }
    ip.clear();
    port = 1;
    ASSERT_TRUE(ApplyLanAddress("dan", ip, port));
    EXPECT_EQ(ip, "127.0.0.5");
    EXPECT_EQ(port, 80);
}

TEST_F(ConversationTest, EnvelopeFormsAndMetaSymbols) {
    TTransportSettings::SetLocalIp("192.0.2.4");
    TTransportSettings::SetPort(6001);
    TTransportSettings::SetExternalPort(7002);
    MakeConversation(kGuid, "bob", "127.0.0.1", 80);
    TConversationHandler handler;
    // Only the exact upper-case tokens: a user's "real_ip" or "Local_Port" in a chat line stays.
    EXPECT_EQ(handler.ReplaceMetaSymbols("<a ip=\"real_ip\" p=\"Local_Port\">REAL_IP</a><p>LOCAL_PORT</p>"),
              "<a ip=\"real_ip\" p=\"Local_Port\">192.0.2.4</a><p>6001</p>");
    // "ENCRYPTED" for a conversation without a row goes plain.
    EXPECT_EQ(handler.BuildSendString("bob", "{nokeys}", kPageEncrypted, "<m/>", "XXEcho"),
              "<?xml version=\"1.0\"?><Envelope><Body><conversationId>{nokeys}</conversationId><id>bob</id>"
              "<command>XXEcho</command><VXMessage><m/></VXMessage></Body></Envelope>\r\n\r\n\r\n\r\n");
    EXPECT_EQ(handler.BuildSendStringPassive("bob", "{nokeys}", kPageEncrypted, "<m/>", "XXEcho"),
              "<?xml version=\"1.0\"?><Envelope><Body><pagetype>ENCRYPTED</pagetype><conversationId>{nokeys}"
              "</conversationId><id>bob</id><command>XXEcho</command><VXMessage><m/></VXMessage></Body>"
              "</Envelope>\r\n\r\n\r\n\r\n");
    // "ANY" becomes the first conversation of the node.
    EXPECT_NE(handler.BuildSendString("bob", "ANY", kPageEncrypted, "<m/>", "C").find(kGuid),
              std::string::npos);
    std::string reply;
    try {
        RequestServer("nobody", "ANY", "<m/>", "XXEcho", reply);
        FAIL();
    } catch (const ENode& e) {
        EXPECT_STREQ(e.what(), "Conversation or node nobody does not exist ");
    }
}

// "DISCOVERY" goes under the receiver's public key and its reply comes back under the sender's.
TEST_F(ConversationTest, DiscoveryPageUsesPublicKeys) {
    PeerResponder peer(LocalPeer());
    MakeConversation(kGuid, "bob", "127.0.0.1", peer.Port());
    CacheSelf();
    ProvenOpener(kGuid, "alice");
    std::string reply;
    ASSERT_EQ(RequestServer("bob", kGuid, kPageDiscovery, BuildAddMeMessage(kGuid, kSym1, kSym2, "alice", 1),
                            kCmdAddMe, 60000, reply),
              200);
    EXPECT_EQ(reply, kTransportOk);
    const auto request = peer.Requests().at(0);
    EXPECT_EQ(request.pageType, "DISCOVERY");
    EXPECT_EQ(VXSSLDecodeString(EncryptedPart(request.body), vectors::kPrivate512)
                  .rfind("<VXMessage><conversation", 0),
              0u);
}

struct TDecryptCase {
    const char* what;
    const char* pageType;
    std::string response;
    std::string expected;
};

TEST_F(ConversationTest, DecryptReplyForms) {
    MakeConversation(kGuid, "bob", "127.0.0.1", 80);
    const std::string sealed = VXConversationEncodeString("<r>ok</r>", kSym1, kSym2);
    const TDecryptCase cases[] = {
        {"empty", "ENCRYPTED", "", ""},
        {"plain payload", "ENCRYPTED",
         "<Envelope><Body><conversationId>x</conversationId><VXMessageResponse><result>OK</result>"
         "</VXMessageResponse></Body></Envelope>",
         "<VXMessageResponse><result>OK</result></VXMessageResponse>"},
        {"only conversation id", "ENCRYPTED",
         "<Envelope><Body><conversationId>x</conversationId></Body></Envelope>", ""},
        {"fault", "PLAINTEXT",
         "<Envelope><Body><conversationId>x</conversationId>" + BuildError(1, "No") + "</Body></Envelope>",
         BuildError(1, "No")},
        {"sealed", "ENCRYPTED",
         "<Envelope><Body><conversationId>" + std::string(kGuid) + "</conversationId><EncryptedData>" +
             sealed + "</EncryptedData></Body></Envelope>",
         "<r>ok</r>"},
        {"no conversation id", "ENCRYPTED",
         "<Envelope><Body><EncryptedData>" + sealed + "</EncryptedData></Body></Envelope>",
         BuildError(1, "Missing Conversation Id")},
        {"no keys", "ENCRYPTED",
         "<Envelope><Body><conversationId>{x}</conversationId><EncryptedData>" + sealed +
             "</EncryptedData></Body></Envelope>",
         BuildError(1, "Unable to fetch conversation keys")},
        {"discovery", "DISCOVERY",
         "<Envelope><Body><conversationId>x</conversationId><EncryptedData>" +
             VXSSLEncodeString("<r>d</r>", vectors::kPublic512) + "</EncryptedData></Body></Envelope>",
         "<r>d</r>"},
    };
    TConversationHandler handler;
    for (const auto& c : cases) {
        std::string plain = "stale";
        handler.Decrypt(c.pageType, c.response, plain);
        EXPECT_EQ(plain, c.expected) << c.what;
    }
}

TEST_F(ConversationTest, FaultRepliesOfTheRequestCall) {
    InstallEcho();
    PeerResponder peer(LocalPeer());
    MakeConversation(kGuid, "bob", "127.0.0.1", peer.Port());
    std::string reply;
    // A command no handler takes.
    EXPECT_EQ(RequestServer("bob", kGuid, "<m/>", "XXNope", reply), 200);
    EXPECT_EQ(reply, "<fault><faultcode>1</faultcode><faultstring>Command Error - Invalid Command in Command "
                     "Table</faultstring></fault>");
    // A node without an address.
    TNodeInformation info;
    info.InsertActiveNode(kGuid, "", "carol", "", "", 80);
    EXPECT_EQ(RequestServer("carol", kGuid, "<m/>", "XXEcho", reply), 200);
    EXPECT_EQ(reply, BuildError(1, "IP address not found!!"));
}

TEST_F(ConversationTest, DirectRetries) {
    InstallEcho();
    PeerResponder peer(LocalPeer());
    MakeConversation(kGuid, "bob", "127.0.0.1", peer.Port());
    std::string reply;
    // Two failures, then an answer: three requests, each with the whole envelope.
    peer.Script(500, "");
    peer.Script(503, "busy");
    EXPECT_EQ(RequestServer("bob", kGuid, "<m/>", "XXEcho", reply), 200);
    EXPECT_NE(reply.find("<echo>"), std::string::npos);
    auto requests = peer.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].body, requests[2].body);

    // Five failures: the last status, no reply.
    for (int i = 0; i < 5; ++i)
        peer.Script(500, "");
    EXPECT_EQ(RequestServer("bob", kGuid, "<m/>", "XXEcho", reply), 500);
    EXPECT_EQ(reply, "");
    EXPECT_EQ(peer.Count(), 8u);

    // A node that missed polls gets one attempt.
    TNodeInformation().SetPollsMissed(kGuid, "bob");
    peer.Script(500, "");
    EXPECT_EQ(RequestServer("bob", kGuid, "<m/>", "XXEcho", reply), 500);
    EXPECT_EQ(peer.Count(), 9u);
}

// The proxy of the transport block carries requests to friends, except to those on the LAN.
TEST_F(ConversationTest, ProxyExceptForLanFriends) {
    InstallEcho();
    PeerResponder peer(LocalPeer());
    MakeConversation(kGuid, "bob", "127.0.0.1", peer.Port());
    standin.EnableProxy("puser", "ppass");
    TTransportSettings::SetProxyAddress("127.0.0.1");
    TTransportSettings::SetProxyPort(standin.Port());
    TTransportSettings::SetProxyUser("puser");
    TTransportSettings::SetProxyPassword("ppass");
    std::string reply;
    ASSERT_EQ(RequestServer("bob", kGuid, "<m/>", "XXEcho", reply), 200);
    EXPECT_NE(reply.find("<echo>"), std::string::npos);
    EXPECT_EQ(standin.ProxiedRequests(), 1);
    {
        TMutexLock lock(LocalBroadcastMutex());
        OpenTable<TIPInfoTable>()->Store("bob", "127.0.0.1|" + std::to_string(peer.Port()));
    }
    ASSERT_EQ(RequestServer("bob", kGuid, "<m/>", "XXEcho", reply), 200);
    EXPECT_EQ(standin.ProxiedRequests(), 1);
    EXPECT_EQ(peer.Count(), 2u);
    TTransportSettings::SetProxyAddress("");
}

TEST_F(ConversationTest, NoAnswerIsNeverStatus200) {
    MakeConversation(kGuid, "bob", "127.0.0.1", ClosedPort());
    std::string reply = "stale";
    const int status = RequestServer("bob", kGuid, "<m/>", "XXEcho", reply);
    EXPECT_NE(status, 200);
    EXPECT_EQ(reply, "");
}

// Each failed request names, once in the debug log, the road it took, the friend, the command
// and the fault, and tells the user what failed; a success clears it.
TEST_F(ConversationTest, FailuresNameTheRoadTheFriendAndWhy) {
    static constexpr char kGuid2[] = "{22222222-2222-3333-4444-555555555555}";
    InstallEcho();
    PeerResponder peer(LocalPeer());
    MakeConversation(kGuid, "bob", "127.0.0.1", peer.Port());
    TNodeInformation info;
    info.InsertActiveNode(kGuid, "", "carol", "", "", 80);
    const std::uint16_t closed = ClosedPort();
    info.InsertActiveNode(kGuid, "127.0.0.1", "dave", "", "", closed);
    // Frank's address is one the LAN announcement gave.
    info.InsertActiveNode(kGuid, "127.0.0.2", "frank", "", "", closed);
    {
        TMutexLock lock(LocalBroadcastMutex());
        OpenTable<TIPInfoTable>()->Store("frank", "127.0.0.2|" + std::to_string(closed));
    }
    // Erin is passive and nobody takes her requests off the relay: every attempt fails.
    MakeConversation(kGuid2, "erin", "", 0, kNodePassive);
    standin.RelaySend().Script({false, 0, "", TStpErr::errorNoApcAvailable});
    struct TCase {
        const char* node;
        const char* guid;
        const char* command;
        const char* logLine;
        const char* forUser;
    };
    const TCase cases[] = {
        {"bob", kGuid, "XXNope", "road direct, friend bob, command XXNope, fault Command Error",
         "bob refused the request: Command Error - Invalid Command in Command Table"},
        {"bob", kGuid, "XXDeny",
         "road direct, friend bob, command XXDeny, fault Access denied on file /home/bob/a&b.txt",
         "bob refused the request: Access denied on file /home/bob/a&b.txt"},
        {"carol", kGuid, "XXEcho", "road none, friend carol, command XXEcho, fault IP address not found!!",
         "carol could not be reached: no address is known"},
        {"dave", kGuid, "XXEcho", "road direct, friend dave, command XXEcho, status ",
         "dave could not be reached"},
        {"frank", kGuid, "XXEcho", "road LAN, friend frank, command XXEcho, status ",
         "frank could not be reached"},
        {"erin", kGuid2, "XXEcho", "road relay, friend erin, command XXEcho, fault Read Timeout",
         "erin did not answer in time through the relay"},
    };
    TNodeInformation().SetPollsMissed(kGuid, "dave");
    TNodeInformation().SetPollsMissed(kGuid, "frank");
    TNodeInformation().SetPollsMissed(kGuid2, "erin");
    for (const TCase& c : cases) {
        std::string reply;
        RequestServer(c.node, c.guid, "<m/>", c.command, reply);
        EXPECT_EQ(LastPeerFailure(), c.forUser) << c.node;
        EXPECT_EQ(discoverytest::Occurrences(discoverytest::Log(),
                                             std::string("Peer request failed : ") + c.logLine),
                  1)
            << c.node << "\n"
            << discoverytest::Log();
    }
    std::string reply;
    ASSERT_EQ(RequestServer("bob", kGuid, "<m/>", "XXEcho", reply), 200);
    EXPECT_EQ(LastPeerFailure(), "");
}

// A friend at whose own address nothing answers (no connection, nothing in time) is marked
// unreachable; any answer of his, a refusal too, ends the mark; an unknown address says nothing of
// his program, and neither does the relay's silence (it says as much of the relay as of him). The mark ends
// by itself once the presence service has had time to see him gone.
TEST_F(ConversationTest, AFriendWhoseProgramDoesNotAnswerIsMarkedUnreachableUntilHeAnswers) {
    static constexpr char kGuid2[] = "{22222222-2222-3333-4444-555555555555}";
    friendreach::Clear();
    std::vector<std::string> changes;
    std::mutex changesLock;
    friendreach::SetOnChange([&](const std::string& user) {
        const std::lock_guard<std::mutex> guard(changesLock);
        changes.push_back(user);
    });
    InstallEcho();
    PeerResponder peer(LocalPeer());
    MakeConversation(kGuid, "bob", "127.0.0.1", peer.Port());
    TNodeInformation info;
    info.InsertActiveNode(kGuid, "", "carol", "", "", 80);
    info.InsertActiveNode(kGuid, "127.0.0.1", "dave", "", "", ClosedPort());
    MakeConversation(kGuid2, "erin", "", 0, kNodePassive);
    standin.RelaySend().Script({false, 0, "", TStpErr::errorNoApcAvailable});
    TNodeInformation().SetPollsMissed(kGuid, "dave");
    TNodeInformation().SetPollsMissed(kGuid2, "erin");
    friendreach::NoteUnreachable("bob");
    struct TCase {
        const char* node;
        const char* guid;
        const char* command;
        bool unreachable;
    };
    const TCase cases[] = {
        {"bob", kGuid, "XXNope", false}, // refused: his program answered
        {"carol", kGuid, "XXEcho", false},
        {"dave", kGuid, "XXEcho", true},
        {"erin", kGuid2, "XXEcho", false},
    };
    for (const TCase& c : cases) {
        std::string reply;
        RequestServer(c.node, c.guid, "<m/>", c.command, reply);
        EXPECT_EQ(friendreach::IsUnreachable(c.node), c.unreachable) << c.node;
    }
    {
        const std::lock_guard<std::mutex> guard(changesLock);
        EXPECT_EQ(changes, (std::vector<std::string>{"bob", "bob", "dave"}));
    }
    // A second failure is no news.
    std::string reply;
    RequestServer("dave", kGuid, "<m/>", "XXEcho", reply);
    {
        const std::lock_guard<std::mutex> guard(changesLock);
        EXPECT_EQ(changes.size(), 3u);
    }
    const auto now = friendreach::TClock::now();
    EXPECT_TRUE(friendreach::IsUnreachable(
        "dave", now + std::chrono::milliseconds(friendreach::kUnreachableHoldMs - 1000)));
    EXPECT_FALSE(friendreach::IsUnreachable(
        "dave", now + std::chrono::milliseconds(friendreach::kUnreachableHoldMs + 1000)));
    EXPECT_FALSE(friendreach::IsUnreachable("dave"));
    friendreach::SetOnChange(nullptr);
    friendreach::Clear();
}

// An answer to a protected request that arrived but cannot be read, holds nothing, or comes back
// plain is a fault (a plain refusal excepted), and the command is not sent again.
TEST_F(ConversationTest, UnreadableAnswerIsAFaultNotARetry) {
    PeerResponder peer(LocalPeer());
    MakeConversation(kGuid, "bob", "127.0.0.1", peer.Port());
    const std::string head = "<Envelope><Body><conversationId>" + std::string(kGuid) + "</conversationId>";
    const std::string tail = "</Body></Envelope>";
    const std::string bad = BuildError(1, "Unable to decrypt reply");
    const struct {
        const char* what;
        std::string body;
        std::string expected;
    } cases[] = {
        {"not XML", "<html>captive portal", bad},
        {"empty body", "", bad},
        {"garbage cipher text", head + "<EncryptedData>q7Vx2Lp9Zr4Kw1Nb8Jm3</EncryptedData>" + tail, bad},
        {"sealed nothing",
         head + "<EncryptedData>" + VXConversationEncodeString("", kSym1, kSym2) + "</EncryptedData>" + tail,
         bad},
        {"empty cipher text", head + "<EncryptedData></EncryptedData>" + tail, bad},
        {"sealed under other keys",
         head + "<EncryptedData>" + VXConversationEncodeString("<r>ok</r>", kSym2, kSym1) +
             "</EncryptedData>" + tail,
         bad},
        {"plain answer", head + "<VXMessageResponse><result>OK</result></VXMessageResponse>" + tail, bad},
        {"plain nothing", head + tail, bad},
        {"plain fault", head + BuildError(3, "No such conversation") + tail,
         BuildError(3, "No such conversation")},
        {"sealed answer",
         head + "<EncryptedData>" + VXConversationEncodeString("<r>ok</r>", kSym1, kSym2) +
             "</EncryptedData>" + tail,
         "<r>ok</r>"},
    };
    std::size_t sent = 0;
    for (const auto& c : cases) {
        peer.Script(200, c.body);
        std::string reply = "stale";
        EXPECT_EQ(RequestServer("bob", kGuid, "<m/>", "XXEcho", reply), 200) << c.what;
        EXPECT_EQ(reply, c.expected) << c.what;
        EXPECT_EQ(peer.Count(), ++sent) << c.what;
    }
}

// A request that went plain may be answered plain.
TEST_F(ConversationTest, PlainRequestTakesPlainAnswer) {
    PeerResponder peer(LocalPeer());
    MakeConversation(kGuid, "bob", "127.0.0.1", peer.Port());
    peer.Script(200, "<Envelope><Body><conversationId>x</conversationId><VXMessageResponse>"
                     "<result>OK</result></VXMessageResponse></Body></Envelope>");
    std::string reply;
    EXPECT_EQ(RequestServer("bob", kGuid, kPagePlain, "<m/>", "XXEcho", 60000, reply), 200);
    EXPECT_EQ(reply, "<VXMessageResponse><result>OK</result></VXMessageResponse>");
    EXPECT_NE(peer.Requests().at(0).body.find("<VXMessage><m/></VXMessage>"), std::string::npos);
}

// The stand-in relay's queue for "bob" is served by a receiver thread of this process, as a relay
// receiver would.
class RelayReceiver {
  public:
    RelayReceiver(TStandinRelaySend& relay, const std::string& id) : relay_(relay) {
        thread_ = std::thread([this, id] {
            while (!stop_) {
                TStandinRelaySend::TRequest request;
                if (!relay_.TakeRequest(id, request)) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    continue;
                }
                data_ = request.data;
                const TRelayReply reply = ServeRelayRequest(request.data, ConversationTest::CoreHandler());
                relay_.Reply(request.requestId, reply.Code, reply.Reply);
            }
        });
    }
    ~RelayReceiver() {
        stop_ = true;
        thread_.join();
    }
    std::string data_;

  private:
    TStandinRelaySend& relay_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST_F(ConversationTest, PassiveFriendThroughTheRelay) {
    InstallEcho();
    MakeConversation(kGuid, "bob", "", 0, kNodePassive);
    standin.RelaySend().SetDeliveryWait(10000);
    std::string reply;
    {
        RelayReceiver receiver(standin.RelaySend(), "bob");
        ASSERT_EQ(RequestServer("bob", kGuid, "<m>x</m>", "XXEcho", reply), 200);
        EXPECT_EQ(reply,
                  "<VXMessageResponse><echo><VXMessage><m>x</m></VXMessage></echo></VXMessageResponse>");
        EXPECT_NE(receiver.data_.find("<pagetype>ENCRYPTED</pagetype>"), std::string::npos);
        EXPECT_EQ(receiver.data_.find("<m>x</m>"), std::string::npos);
        const std::string audit = AuditText();
        EXPECT_NE(audit.find("\tLOCALPASSIVE\tbob\talice\tXXEcho\t"), std::string::npos) << audit;
        EXPECT_NE(audit.find("\tLOCALPASSIVEREPLY\tbob\talice\tXXEcho\t"), std::string::npos) << audit;
        EXPECT_EQ(audit.find("<m>x</m>"), std::string::npos) << audit;

        // A refused command: code 0 on every attempt, then the relay fault.
        EXPECT_EQ(RequestServer("bob", kGuid, "<m/>", "XXNope", reply), 200);
        EXPECT_EQ(reply, BuildError(1, "Read Timeout occured in ConversePassive!"));
    }
    const auto records = standin.RelaySend().Records();
    ASSERT_EQ(records.size(), 6u);
    EXPECT_EQ(records[0].sourceStpId, "alice");
    EXPECT_EQ(records[0].destinationApcId, "bob");
}

TEST_F(ConversationTest, RelayRedirectsAndRetries) {
    MakeConversation(kGuid, "bob", "", 0, kNodePassive);
    TStandinRelaySend& relay = standin.RelaySend();
    // A host with "{" is no redirect; a real one moves the rest of the attempts there (this same
    // stand-in, whose path the redirect URL keeps). Two failures keep the session id of the
    // first unless it says "Error".
    relay.Script({false, 0, "{not-a-host}", TStpErr::errorRefresh});
    relay.Redirect(standin.HostPort());
    relay.Script({false, 0, "session-7", TStpErr::errorExceptionStp});
    relay.Script({false, 0, "Error 12", TStpErr::errorNoApcAvailable});
    relay.Script({true, 200,
                  XmlEscape(BuildReplyEnvelope(kGuid, "<EncryptedData>" +
                                                          VXConversationEncodeString("<r/>", kSym1, kSym2) +
                                                          "</EncryptedData>")),
                  TStpErr::errorStpOk});
    std::string reply;
    EXPECT_EQ(RequestServer("bob", kGuid, "<m/>", "XXEcho", reply), 200);
    EXPECT_EQ(reply, "<r/>");
    const auto records = relay.Records();
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[0].sessionId, "");
    EXPECT_EQ(records[1].sessionId, "{not-a-host}");
    EXPECT_EQ(records[2].sessionId, "");
    EXPECT_EQ(records[3].sessionId, "session-7");
    EXPECT_EQ(records[4].sessionId, "");
    EXPECT_TRUE(discoverytest::Logged("Redirect Stp to " + standin.HostPort()));
    EXPECT_FALSE(discoverytest::Logged("Redirect Stp to {not-a-host}"));

    // A node that missed polls: one attempt, then the fault.
    TNodeInformation().SetPollsMissed(kGuid, "bob");
    relay.Script({false, 0, "", TStpErr::errorNoApcAvailable});
    EXPECT_EQ(RequestServer("bob", kGuid, "<m/>", "XXEcho", reply), 200);
    EXPECT_EQ(reply, BuildError(1, "Read Timeout occured in ConversePassive!"));
    EXPECT_EQ(relay.Records().size(), 6u);
}

// The receiving side of the peer server.
TEST_F(ConversationTest, ServeDirectRequestCases) {
    InstallEcho();
    MakeConversation(kGuid, "bob", "127.0.0.1", 80);
    const std::string sealed =
        VXConversationEncodeString("<VXMessage><name>bob</name></VXMessage>", kSym1, kSym2);
    auto envelope = [](const std::string& guid, const std::string& command, const std::string& part) {
        return "<Envelope><Body><conversationId>" + guid + "</conversationId><command>" + command +
               "</command>" + part + "</Body></Envelope>";
    };
    std::vector<std::string> log;
    TPeerLogEvent logEvent = [&](const std::string& c, const std::string&, const std::string& m) {
        log.push_back(c + ":" + m);
    };
    std::string sender;
    // Sealed with the keys: the answer comes back sealed.
    TDirectReply r = ServeDirectRequest(
        "ENCRYPTED", envelope(kGuid, "XXEcho", "<EncryptedData>" + sealed + "</EncryptedData>"),
        CoreHandler(), logEvent, nullptr, [&](const std::string& name) { sender = name; });
    EXPECT_EQ(sender, "bob");
    EXPECT_EQ(r.PageType, "ENCRYPTED");
    EXPECT_EQ(VXConversationDecodeString(EncryptedPart(r.Body), kSym1, kSym2),
              "<VXMessageResponse><echo><VXMessage><name>bob</name></VXMessage></echo></VXMessageResponse>");

    // A plain message is refused under every page type; the refusal goes under the public key.
    r = ServeDirectRequest("DISCOVERY", envelope(kGuid, "XXEcho", "<VXMessage><name>bob</name></VXMessage>"),
                           CoreHandler());
    EXPECT_EQ(VXSSLDecodeString(EncryptedPart(r.Body), vectors::kPrivate512),
              BuildError(1, kFaultNotProtected));
    // A name that is no node of the conversation, under its keys: refused, the handler not called.
    r = ServeDirectRequest(
        "ENCRYPTED",
        envelope(kGuid, "XXEcho",
                 "<EncryptedData>" +
                     VXConversationEncodeString("<VXMessage><name>eve</name></VXMessage>", kSym1, kSym2) +
                     "</EncryptedData>"),
        CoreHandler());
    EXPECT_EQ(VXConversationDecodeString(EncryptedPart(r.Body), kSym1, kSym2),
              BuildError(1, kFaultUnknownSender));

    // Unknown conversation: keys invalid, the fault in plain with "PLAINTEXT".
    log.clear();
    const std::string unknown =
        envelope("{unknown}", "XXEcho", "<EncryptedData>" + sealed + "</EncryptedData>");
    r = ServeDirectRequest("ENCRYPTED", unknown, CoreHandler(), logEvent);
    EXPECT_EQ(r.PageType, "PLAINTEXT");
    // The request's body is never echoed back.
    EXPECT_EQ(r.Body, BuildReplyEnvelope("{unknown}", BuildError(1, "No data found ")));
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0], "XXEcho:Keys are invalid");

    // No page type: nothing (the server answers such a POST with 400 before this).
    EXPECT_EQ(ServeDirectRequest("", unknown, CoreHandler()).Body, "");
}

// A request that breaks down before any handler (an envelope that is no XML, a message that is no
// XML under the conversation's keys) still gets fault 1: under the keys where the conversation is
// known, plain as "PLAINTEXT" where nothing could protect it; on the relay path with code 200, so
// the sender neither waits for nor sends again a request that was dropped.
TEST_F(ConversationTest, EnvelopeFailuresGiveAFault) {
    MakeConversation(kGuid, "bob", "", 0, kNodePassive);
    int handled = 0;
    const TPeerCommandHandler counting = [&](const std::string&, const std::string&, const std::string&,
                                             const std::string&, std::string&) {
        ++handled;
        return true;
    };
    const std::string sealedJunk =
        "<EncryptedData>" + VXConversationEncodeString("not <xml", kSym1, kSym2) + "</EncryptedData>";
    const std::string failed = BuildError(1, kFaultRequestFailed);
    const struct {
        const char* what;
        std::string body; // without the relay's pagetype element
        bool underKeys;   // the fault comes back under the conversation's keys
        std::string guid; // the conversation id the reply names
    } cases[] = {
        {"cut envelope", "<Envelope><Body>", false, ""},
        {"binary", std::string("\0\x01\xff<Envelope>", 13), false, ""},
        {"no XML under the keys",
         "<Envelope><Body><conversationId>" + std::string(kGuid) +
             "</conversationId><command>XXEcho</command>" + sealedJunk + "</Body></Envelope>",
         true, kGuid},
    };
    for (const auto& c : cases) {
        const TDirectReply direct = ServeDirectRequest("ENCRYPTED", c.body, counting);
        EXPECT_EQ(direct.Status, 200) << c.what;
        if (c.underKeys) {
            EXPECT_EQ(direct.PageType, "ENCRYPTED") << c.what;
            EXPECT_EQ(VXConversationDecodeString(EncryptedPart(direct.Body), kSym1, kSym2), failed) << c.what;
        } else {
            EXPECT_EQ(direct.PageType, "PLAINTEXT") << c.what;
            EXPECT_EQ(direct.Body, BuildReplyEnvelope(c.guid, failed)) << c.what;
        }

        std::string relayBody = c.body;
        const std::size_t at = relayBody.find("<Body>");
        if (at != std::string::npos)
            relayBody.insert(at + 6, "<pagetype>ENCRYPTED</pagetype>");
        TRelayReply relayed;
        ASSERT_NO_THROW(relayed = ServeRelayRequest(relayBody, counting)) << c.what;
        EXPECT_EQ(relayed.Code, 200) << c.what;
        const std::string reply = XmlUnescape(relayed.Reply);
        if (c.underKeys)
            EXPECT_EQ(VXConversationDecodeString(EncryptedPart(reply), kSym1, kSym2), failed) << c.what;
        else
            EXPECT_EQ(reply, BuildReplyEnvelope(c.guid, failed)) << c.what;
    }
    EXPECT_EQ(handled, 0);
    // The peer's body is never written into the log.
    EXPECT_EQ(discoverytest::Log().find("<Envelope><Body>"), std::string::npos);
}

// A handler that breaks down gives the sender fault 1, protected like the request, on the direct
// and on the relay path: never an empty reply, HTTP 500 or a dropped request.
TEST_F(ConversationTest, FailingHandlerGivesAProtectedFault) {
    MakeConversation(kGuid, "bob", "127.0.0.1", 80);
    const TPeerCommandHandler failing = [](const std::string&, const std::string&, const std::string&,
                                           const std::string&,
                                           std::string&) -> bool { throw std::runtime_error("disk gone"); };
    const std::string sealed = "<EncryptedData>" +
                               VXConversationEncodeString("<VXMessage><t/></VXMessage>", kSym1, kSym2) +
                               "</EncryptedData>";
    const TDirectReply direct =
        ServeDirectRequest("ENCRYPTED",
                           "<Envelope><Body><conversationId>" + std::string(kGuid) +
                               "</conversationId><command>XXEcho</command>" + sealed + "</Body></Envelope>",
                           failing);
    EXPECT_EQ(direct.Status, 200);
    EXPECT_EQ(direct.PageType, "ENCRYPTED");
    EXPECT_EQ(VXConversationDecodeString(EncryptedPart(direct.Body), kSym1, kSym2),
              BuildError(1, kFaultRequestFailed));
    const TRelayReply relayed = ServeRelayRequest(
        "<Envelope><Body><pagetype>ENCRYPTED</pagetype><conversationId>" + std::string(kGuid) +
            "</conversationId><command>XXEcho</command>" + sealed + "</Body></Envelope>",
        failing);
    EXPECT_EQ(VXConversationDecodeString(EncryptedPart(XmlUnescape(relayed.Reply)), kSym1, kSym2),
              BuildError(1, kFaultRequestFailed));
}

// Hostile envelopes get a fault or nothing, never an answer from a handler.
TEST_F(ConversationTest, HostileEnvelopes) {
    MakeConversation(kGuid, "bob", "127.0.0.1", 80);
    int handled = 0;
    TPeerCommandHandler counting = [&](const std::string&, const std::string&, const std::string&,
                                       const std::string&, std::string&) {
        ++handled;
        return true;
    };
    auto body = [](const std::string& part) {
        return "<Envelope><Body><conversationId>" + std::string(kGuid) +
               "</conversationId><command>XXEcho</command>" + part + "</Body></Envelope>";
    };
    std::string deep;
    for (int i = 0; i < 400; ++i)
        deep += "<a>";
    const struct {
        const char* what;
        const char* pageType;
        std::string body;
    } cases[] = {
        {"entity declaration", "ENCRYPTED",
         "<!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><Envelope><Body>&e;</Body></Envelope>"},
        {"garbage under the keys", "ENCRYPTED", body("<EncryptedData>!AAAAAAAA</EncryptedData>")},
        {"garbage under the private key", "DISCOVERY", body("<EncryptedData>++11:zz</EncryptedData>")},
        {"right phrase, wrong key", "ENCRYPTED",
         body("<EncryptedData>" + VXConversationEncodeString("<VXMessage/>", kSym1, "wrong") +
              "</EncryptedData>")},
        {"deep nesting", "ENCRYPTED", body(deep)},
        {"binary", "ENCRYPTED", std::string("\0\x01\xff<Envelope>", 13)},
    };
    for (const auto& c : cases) {
        const TDirectReply r = ServeDirectRequest(c.pageType, c.body, counting);
        const std::string opened = r.PageType == "ENCRYPTED"
                                       ? VXConversationDecodeString(EncryptedPart(r.Body), kSym1, kSym2)
                                       : r.Body;
        EXPECT_TRUE(opened.find("No data found") != std::string::npos ||
                    opened.find(kFaultRequestFailed) != std::string::npos)
            << c.what;
    }
    EXPECT_EQ(handled, 0);
}

TEST_F(ConversationTest, ServeRelayRequestCases) {
    MakeConversation(kGuid, "bob", "", 0, kNodePassive);
    const std::string sealed =
        VXConversationEncodeString("<VXMessage><name>bob</name></VXMessage>", kSym1, kSym2);
    // Unknown conversation: an envelope with an empty body part, escaped whole.
    TRelayReply r =
        ServeRelayRequest("<Envelope><Body><pagetype>ENCRYPTED</pagetype><conversationId>{u}</conversationId>"
                          "<command>XXEcho</command><EncryptedData>" +
                              sealed + "</EncryptedData></Body></Envelope>",
                          CoreHandler());
    EXPECT_EQ(r.Code, 200);
    EXPECT_EQ(r.Reply, XmlEscape(BuildReplyEnvelope("{u}", "")));
    // Refused: code 0 and the fault under the keys.
    r = ServeRelayRequest("<Envelope><Body><pagetype>ENCRYPTED</pagetype><conversationId>" +
                              std::string(kGuid) +
                              "</conversationId><command>XXNope</command><EncryptedData>" + sealed +
                              "</EncryptedData></Body></Envelope>",
                          CoreHandler());
    EXPECT_EQ(r.Code, 0);
    EXPECT_EQ(VXConversationDecodeString(EncryptedPart(XmlUnescape(r.Reply)), kSym1, kSym2),
              BuildError(1, kFaultInvalidCommand));
    // A held conversation whose message does not open: "No data found" under its keys, as the
    // peer server answers (the sender opens a new conversation for the command).
    r = ServeRelayRequest("<Envelope><Body><pagetype>ENCRYPTED</pagetype><conversationId>" +
                              std::string(kGuid) +
                              "</conversationId><command>XXEcho</command><EncryptedData>!not cipher text!"
                              "</EncryptedData></Body></Envelope>",
                          CoreHandler());
    EXPECT_EQ(r.Code, 200);
    EXPECT_EQ(VXConversationDecodeString(EncryptedPart(XmlUnescape(r.Reply)), kSym1, kSym2),
              BuildError(1, kFaultNoData));
    r = ServeRelayRequest("not xml", CoreHandler());
    EXPECT_EQ(r.Code, 200);
    EXPECT_EQ(r.Reply, XmlEscape(BuildReplyEnvelope("", BuildError(1, kFaultRequestFailed))));
}

} // namespace
} // namespace conversationtest
