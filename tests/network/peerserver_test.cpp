// The two receiving sides with the real conversation handler: the request call of this process
// reaches its own peer server directly, or its own relay receivers through the stand-in's relay.
#include "network/dmvexaline.h"
#include "network/passiveconversation.h"
#include "tests/network/conversationfixture.h"
#include "tests/network/rawhttp.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace conversationtest {
namespace {

// What the core's handler saw, and the log entries of a receiver.
struct Recorder {
    std::mutex lock;
    std::vector<std::string> calls; // local|remote|port
    std::vector<std::string> logs;  // command,address,user,kind,message

    TCoreHandleCommandEvent Handler() {
        return [this](std::uintptr_t, const std::string& g, const std::string& c, const std::string& m,
                      const std::string& local, const std::string& remote, int port, const std::string& who,
                      std::string& response) {
            {
                std::lock_guard<std::mutex> guard(lock);
                calls.push_back(local + "|" + remote + "|" + std::to_string(port));
            }
            return HandlePeerCommand(g, c, m, local, remote, port, who, response);
        };
    }
    TCoreLogEvent Log() {
        return [this](const std::string& command, const std::string& address, const std::string& user,
                      const std::string& kind, const std::string& message) {
            std::lock_guard<std::mutex> guard(lock);
            logs.push_back(command + "," + address + "," + user + "," + kind + "," + message);
        };
    }
    bool Logged(const std::string& start) {
        std::lock_guard<std::mutex> guard(lock);
        for (const std::string& entry : logs) {
            if (entry.compare(0, start.size(), start) == 0)
                return true;
        }
        return false;
    }
};

void InstallEcho() {
    SetPluginCommandHook([](const std::string&, const std::string& command, const std::string& message,
                            const std::string&, const std::string&, std::int32_t, const std::string&,
                            std::string& response) {
        if (command != "XXEcho")
            return false;
        response = "<VXMessageResponse><echo>" + message + "</echo></VXMessageResponse>";
        return true;
    });
}

TEST_F(ConversationTest, RequestCallReachesThePeerServer) {
    InstallEcho();
    Recorder recorder;
    TdmVexaline server;
    server.OnHandleCommand = recorder.Handler();
    server.OnLogMessage = recorder.Log();
    server.OnLogReply = recorder.Log();
    ASSERT_TRUE(server.StartServer()); // local address 127.0.0.1: the loopback binding only
    const std::uint16_t port = server.Ports()[0];
    MakeConversation(kGuid, "bob", "127.0.0.1", port);

    std::string reply;
    ASSERT_EQ(RequestServer("bob", kGuid, "<name>bob</name><t>hi</t>", "XXEcho", reply), 200);
    EXPECT_EQ(reply, "<VXMessageResponse><echo><VXMessage><name>bob</name><t>hi</t></VXMessage></echo>"
                     "</VXMessageResponse>");
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(recorder.calls[0].substr(0, 20), "127.0.0.1|127.0.0.1|");
    // The sender's name is cached for the address it spoke from.
    EXPECT_EQ(server.GetUserId("127.0.0.1"), "bob");
    EXPECT_TRUE(recorder.Logged("XXEcho,127.0.0.1,bob,PEER,<VXMessage><name>bob</name>"));
    EXPECT_TRUE(recorder.Logged("XXEcho,127.0.0.1,bob,REPLY,<VXMessageResponse>"));

    // A command that nobody accepts.
    ASSERT_EQ(RequestServer("bob", kGuid, "<m/>", "XXNope", reply), 200);
    EXPECT_EQ(reply, BuildError(1, "Command Error - Invalid Command in Command Table"));
}

TEST_F(ConversationTest, PeerServerFaultsAndFailures) {
    Recorder recorder;
    TdmVexaline server;
    server.OnHandleCommand = recorder.Handler();
    server.OnLogMessage = recorder.Log();
    ASSERT_TRUE(server.StartServer());
    const std::uint16_t port = server.Ports()[0];

    // An "ENCRYPTED" request of a conversation unknown here: logged (under the own user id, as it
    // comes from a local address), a fault in plain.
    const std::string body = std::string("<Envelope><Body><conversationId>") + kGuid +
                             "</conversationId><id>alice</id><command>XXEcho</command>"
                             "<EncryptedData>abc</EncryptedData></Body></Envelope>";
    networktest::RawAnswer answer = networktest::RawPost("127.0.0.1", port, "ENCRYPTED", body);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.Header("page-type"), "PLAINTEXT");
    EXPECT_NE(answer.body.find("<conversationId>" + std::string(kGuid) +
                               "</conversationId><fault><faultcode>1</faultcode><faultstring>No data found "),
              std::string::npos);
    EXPECT_TRUE(recorder.Logged("XXEcho,127.0.0.1,alice,PEER,Keys are invalid"));
    EXPECT_TRUE(recorder.calls.empty());

    // An envelope that cannot be read gets fault 1 in plain, never an empty answer or HTTP 500.
    answer = networktest::RawPost("127.0.0.1", port, "ENCRYPTED", "not an envelope");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.Header("page-type"), "PLAINTEXT");
    EXPECT_EQ(answer.body, BuildReplyEnvelope("", BuildError(1, kFaultRequestFailed)));
}

// Within a friend's burst and beside a stranger who holds idle and half-sent connections, every
// request call is answered: over its address's share a connection waits its turn, never refused.
TEST_F(ConversationTest, FriendsBurstIsAnsweredWhileAStrangerHoldsConnections) {
    InstallEcho();
    Recorder recorder;
    TdmVexaline server;
    server.OnHandleCommand = recorder.Handler();
    server.Limits.maxPerAddress = 3;
    server.Limits.maxConnections = 6;
    server.Limits.idleTimeoutMs = 600000;
    server.Limits.headerTimeoutMs = 600000;
    ASSERT_TRUE(server.StartServer());
    const std::uint16_t port = server.Ports()[0];
    MakeConversation(kGuid, "bob", "127.0.0.1", port);

    std::vector<int> stranger;
    for (int i = 0; i < 300; ++i) {
        const int fd = networktest::RawConnectFrom("127.0.0.3", "127.0.0.1", port);
        ASSERT_GE(fd, 0);
        if (i < 10)
            ::send(fd, "POST / HTTP/1.1\r\n", 17, MSG_NOSIGNAL);
        stranger.push_back(fd);
    }

    struct TSource {
        ~TSource() { SetPeerSourceAddress(""); }
    } source;
    SetPeerSourceAddress("127.0.0.2");
    constexpr int kThreads = 50;
    constexpr int kEach = 4;
    std::atomic<int> answered{0};
    std::vector<std::thread> friends;
    for (int t = 0; t < kThreads; ++t) {
        friends.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                const std::string text = std::to_string(t) + "." + std::to_string(i);
                std::string reply;
                if (RequestServer("bob", kGuid, "<name>bob</name><t>" + text + "</t>", "XXEcho", reply) ==
                        200 &&
                    reply.find("<t>" + text + "</t>") != std::string::npos)
                    ++answered;
            }
        });
    }
    for (std::thread& thread : friends)
        thread.join();
    EXPECT_EQ(answered.load(), kThreads * kEach);
    for (const int fd : stranger)
        ::close(fd);
}

TEST_F(ConversationTest, RequestCallReachesTheRelayReceivers) {
    InstallEcho();
    Recorder recorder;
    TPassiveReceivers receivers;
    receivers.OnHandleCommand = recorder.Handler();
    receivers.OnLogMessage = recorder.Log();
    receivers.OnLogReply = recorder.Log();
    receivers.ExternalAddress = "198.51.100.9";
    standin.RelayReceive().SetPollWait(100);
    standin.RelaySend().SetDeliveryWait(10000);
    // This user behind the relay: the request call sends through it to the own receivers.
    MakeConversation(kGuid, "alice", "", 0, kNodePassive);
    receivers.Start();

    std::string reply;
    ASSERT_EQ(RequestServer("alice", kGuid, "<name>alice</name><m>x</m>", "XXEcho", reply), 200);
    EXPECT_EQ(reply, "<VXMessageResponse><echo><VXMessage><name>alice</name><m>x</m></VXMessage></echo>"
                     "</VXMessageResponse>");
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(recorder.calls[0], "198.51.100.9|" + TTransportSettings::GetPingUrl() + "|80");
    EXPECT_TRUE(recorder.Logged("XXEcho,alice,alice,PASSIVE,<VXMessage><name>alice</name>"));
    EXPECT_TRUE(
        recorder.Logged("XXEcho," + TTransportSettings::GetPingUrl() + ",alice,REPLY,<VXMessageResponse>"));
    receivers.Stop();
}

} // namespace
} // namespace conversationtest
