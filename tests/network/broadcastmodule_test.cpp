// The LAN module over real sockets on the loopback network: datagrams go to 127.255.255.255 on a
// port the kernel chose, probes reach a small HTTP responder of the test on 127.0.0.N.
#include "network/broadcastmodule.h"

#include "common/base/binarytext.h"
#include "network/broadcastdatagram.h"
#include "network/ipinfotable.h"
#include "tests/network/lanfixture.h"
#include "tests/network/lanresponder.h"
#include "tests/support/helperprocess.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>

using networktest::LanResponder;
using testsupport::HelperProcess;

namespace {

const char kBroadcast[] = "127.255.255.255";

// A plain UDP socket of the test: reads what the module sends, sends what another user would.
class UdpPeer {
  public:
    // Listens on the given address (the broadcast address unless told), on the given port (0: the
    // kernel chooses).
    explicit UdpPeer(std::uint16_t port = 0, const char* host = kBroadcast) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        ::setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
        sockaddr_in sa = Address(port, host);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
        socklen_t len = sizeof sa;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
        port_ = ntohs(sa.sin_port);
    }
    ~UdpPeer() { ::close(fd_); }
    std::uint16_t Port() const { return port_; }

    void Send(const std::string& datagram, std::uint16_t port) {
        sockaddr_in to = Address(port);
        ASSERT_EQ(
            ::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
            static_cast<ssize_t>(datagram.size()));
    }
    // The next datagram, or false when none comes within timeoutMs; sourcePort (when given) tells
    // where it came from.
    bool Receive(std::string& datagram, int timeoutMs, std::uint16_t* sourcePort = nullptr) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            return false;
        char buf[2048];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0)
            return false;
        datagram.assign(buf, static_cast<std::size_t>(n));
        if (sourcePort != nullptr)
            *sourcePort = ntohs(from.sin_port);
        return true;
    }

  private:
    static sockaddr_in Address(std::uint16_t port, const char* host = kBroadcast) {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        inet_pton(AF_INET, host, &sa.sin_addr);
        return sa;
    }
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

class BroadcastModuleTest : public networktest::LanTest {
  protected:
    void SetUp() override {
        LanTest::SetUp();
        TTransportSettings::SetUserId("alice");
        TTransportSettings::SetLocalIp("192.168.1.5");
        TTransportSettings::SetExternalPort(8081);
    }
    // A module that listens on the broadcast address, on a port of the kernel's choice.
    static TBroadcastOptions Listening() {
        TBroadcastOptions o;
        o.BroadcastAddress = kBroadcast;
        o.ListenAddress = kBroadcast;
        o.ListenPort = 0;
        o.Port = 0;
        o.ProbeTimeoutMs = 3000;
        return o;
    }
    static std::string Announce(const std::string& user, const std::string& host, int port) {
        return BuildBroadcastDatagram(user, host, port);
    }
    static std::string Fresh(const std::string& user) {
        std::string address;
        TQueryBroadcast::GetAddress(user, address);
        return address;
    }
    // The listener reads datagrams in order: once the probe of a last, good datagram has run,
    // every datagram sent before it has been handled.
    static void Drain(TBroadcastModule& module, UdpPeer& peer, LanResponder& responder, int startedBefore) {
        peer.Send(Announce("sentinel", "127.0.0.2", responder.Port()), module.ListenPort());
        ASSERT_TRUE(Eventually([&] { return module.ProbesStarted() > startedBefore; }));
        ASSERT_TRUE(module.WaitForProbes(10000));
    }
};

TEST_F(BroadcastModuleTest, TimerAnnouncesFirstSoonThenPeriodically) {
    UdpPeer listener;
    TBroadcastOptions o = Listening();
    o.Port = listener.Port();
    o.FirstIntervalMs = 20;
    o.IntervalMs = 150;
    TBroadcastModule module(o);
    std::string datagram;
    EXPECT_FALSE(listener.Receive(datagram, 100)) << "the timer starts switched off";
    module.StartBroadcast();
    EXPECT_TRUE(module.Broadcasting());
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(listener.Receive(datagram, 5000)) << i;
        EXPECT_EQ(datagram, Announce("alice", "192.168.1.5", 8081));
    }
    module.StopBroadcast();
    EXPECT_FALSE(module.Broadcasting());
    while (listener.Receive(datagram, 0)) {
    }
    EXPECT_FALSE(listener.Receive(datagram, 400));
}

TEST_F(BroadcastModuleTest, NothingToAnnounceSendsNothing) {
    UdpPeer listener;
    TBroadcastOptions o = Listening();
    o.Port = listener.Port();
    TBroadcastModule module(o);
    TTransportSettings::SetLocalIp("127.0.0.1");
    module.Timer1Timer();
    std::string datagram;
    EXPECT_FALSE(listener.Receive(datagram, 200));
    // With a proxy configured, the proxy's address and port go out instead.
    TTransportSettings::SetProxyAddress("10.0.0.9");
    TTransportSettings::SetProxyPort(3128);
    module.Timer1Timer();
    ASSERT_TRUE(listener.Receive(datagram, 5000));
    EXPECT_EQ(datagram, Announce("alice", "10.0.0.9", 3128));
}

TEST_F(BroadcastModuleTest, SendFailureIsLoggedNotRaised) {
    TBroadcastOptions o = Listening();
    o.BroadcastAddress = "not an address";
    TBroadcastModule module(o);
    EXPECT_NO_THROW(module.Timer1Timer());
    EXPECT_NE(Log().find("Exception in TBroadcastModule.Timer1Timer - No Local Broadcast Connection"),
              std::string::npos);
}

TEST_F(BroadcastModuleTest, CreationEmptiesTheTable) {
    OpenTable<TIPInfoTable>()->Store("bob", "10.0.0.1|80");
    TBroadcastModule module(Listening());
    EXPECT_EQ(Fresh("bob"), "");
}

TEST_F(BroadcastModuleTest, ProbedAnnouncementIsRecorded) {
    LanResponder responder("127.0.0.2");
    TBroadcastModule module(Listening());
    UdpPeer peer;
    peer.Send(Announce("bob", "127.0.0.2", responder.Port()), module.ListenPort());
    ASSERT_TRUE(Eventually([&] { return Fresh("bob") != ""; }));
    EXPECT_EQ(Fresh("bob"), "127.0.0.2|" + std::to_string(responder.Port()));
    ASSERT_EQ(responder.Requests().size(), 1u);
    EXPECT_EQ(responder.Requests()[0], "GET /Quorvel_Lan_Test.NotAFile HTTP/1.1");
}

TEST_F(BroadcastModuleTest, UnansweredProbeRecordsNothing) {
    LanResponder refusing("127.0.0.3", 403);
    LanResponder good("127.0.0.2");
    TBroadcastModule module(Listening());
    UdpPeer peer;
    peer.Send(Announce("bob", "127.0.0.3", refusing.Port()), module.ListenPort());
    // Nobody listens on that port.
    peer.Send(Announce("carol", "127.0.0.4", 9), module.ListenPort());
    ASSERT_TRUE(Eventually([&] { return module.ProbesStarted() == 2; }));
    ASSERT_TRUE(module.WaitForProbes(10000));
    Drain(module, peer, good, 2);
    EXPECT_EQ(Fresh("bob"), "");
    EXPECT_EQ(Fresh("carol"), "");
    EXPECT_EQ(Fresh("sentinel"), "127.0.0.2|" + std::to_string(good.Port()));
    EXPECT_EQ(refusing.Requests().size(), 1u);
    EXPECT_NE(Log().find("TBroadcastModule.CheckLanAddress - No LAN Connection Available"),
              std::string::npos);
}

TEST_F(BroadcastModuleTest, OwnForeignAndMalformedDatagramsStartNoProbe) {
    LanResponder responder("127.0.0.2");
    TBroadcastModule module(Listening());
    UdpPeer peer;
    const std::string good = "127.0.0.2|" + std::to_string(responder.Port());
    peer.Send(Announce("alice", "127.0.0.2", responder.Port()), module.ListenPort());
    peer.Send(Announce("alice", "127.0.0.3", responder.Port()), module.ListenPort());
    peer.Send("some other program's datagram", module.ListenPort());
    Drain(module, peer, responder, 0);
    EXPECT_EQ(module.ProbesStarted(), 1);
    EXPECT_EQ(Log().find("Error in decoding Broadcast Message"), std::string::npos)
        << "foreign datagrams are dropped without a word";

    peer.Send("QVBC-->!not binary text", module.ListenPort());
    peer.Send("QVBC-->" + EncodeData("mallory|127.0.0.2|0"), module.ListenPort());
    peer.Send("QVBC-->" + EncodeData("mallory|127.0.0.2|" + std::to_string(responder.Port())) +
                  std::string(2000, 'A'),
              module.ListenPort());
    Drain(module, peer, responder, 1);
    EXPECT_EQ(module.ProbesStarted(), 2);
    EXPECT_NE(Log().find("Error in decoding Broadcast Message"), std::string::npos);
    EXPECT_EQ(Fresh("alice"), "");
    EXPECT_EQ(Fresh("mallory"), "");
}

// A flood of announcements cannot make threads without end: at most MaxProbes run at once, and one
// per sender.
TEST_F(BroadcastModuleTest, ProbesAreBounded) {
    LanResponder responder("127.0.0.2");
    responder.Hold();
    TBroadcastOptions o = Listening();
    o.MaxProbes = 3;
    o.ProbeTimeoutMs = 10000;
    TBroadcastModule module(o);
    UdpPeer peer;
    const int port = responder.Port();
    for (int i = 0; i < 5; ++i)
        peer.Send(Announce("same", "127.0.0.2", port), module.ListenPort());
    ASSERT_TRUE(Eventually([&] { return module.ProbesStarted() + module.ProbesRefused() == 5; }));
    EXPECT_EQ(module.ProbesStarted(), 1);
    for (int i = 0; i < 20; ++i)
        peer.Send(Announce("user" + std::to_string(i), "127.0.0.2", port), module.ListenPort());
    ASSERT_TRUE(Eventually([&] { return module.ProbesStarted() + module.ProbesRefused() == 25; }));
    EXPECT_EQ(module.ProbesStarted(), 3);
    responder.Release();
    ASSERT_TRUE(module.WaitForProbes(10000));
    EXPECT_EQ(Fresh("same"), "127.0.0.2|" + std::to_string(port));
    EXPECT_EQ(Fresh("user0"), "127.0.0.2|" + std::to_string(port));
    EXPECT_EQ(Fresh("user1"), "127.0.0.2|" + std::to_string(port));
    // Room again once they ended.
    peer.Send(Announce("user5", "127.0.0.2", port), module.ListenPort());
    ASSERT_TRUE(Eventually([&] { return Fresh("user5") != ""; }));
}

// Freeing the module does not wait out a probe that hangs.
TEST_F(BroadcastModuleTest, DestructionStopsHangingProbes) {
    LanResponder responder("127.0.0.2");
    responder.Hold();
    auto started = std::chrono::steady_clock::now();
    {
        TBroadcastOptions o = Listening();
        o.ProbeTimeoutMs = 60000;
        TBroadcastModule module(o);
        module.StartBroadcast();
        UdpPeer peer;
        peer.Send(Announce("bob", "127.0.0.2", responder.Port()), module.ListenPort());
        ASSERT_TRUE(Eventually([&] { return responder.Requests().size() == 1; }));
        started = std::chrono::steady_clock::now();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    EXPECT_EQ(Fresh("bob"), "");
}

// A program that has just started hears its friends' announcements up to 30 s late: each instance
// of a program not heard before (source address and port) is answered with the local announcement
// at once, from the announcement port. Here the module listens on L and announces to P, where the
// test's listener reads: an answer is a datagram from L.
class BroadcastAnswerTest : public BroadcastModuleTest {
  protected:
    // A broadcasting module whose timer stays quiet during the test.
    std::unique_ptr<TBroadcastModule> Start(int answerIntervalMs, bool broadcasting = true) {
        TBroadcastOptions o = Listening();
        o.Port = listener_.Port();
        o.FirstIntervalMs = 600000;
        o.AnswerIntervalMs = answerIntervalMs;
        auto module = std::make_unique<TBroadcastModule>(o);
        if (broadcasting)
            module->StartBroadcast();
        return module;
    }
    // Nobody serves there: the probes end at once and record nothing.
    static std::string From(const std::string& user) { return Announce(user, "127.0.0.4", 9); }
    // The answers that arrive within timeoutMs, each checked to be the local announcement sent from
    // the module's listening port.
    int Answers(const TBroadcastModule& module, int timeoutMs) {
        int count = 0;
        std::string datagram;
        std::uint16_t source = 0;
        while (listener_.Receive(datagram, timeoutMs, &source)) {
            EXPECT_EQ(datagram, Announce("alice", "192.168.1.5", 8081));
            EXPECT_EQ(source, module.ListenPort());
            ++count;
        }
        return count;
    }
    UdpPeer listener_;
};

TEST_F(BroadcastAnswerTest, EachNewInstanceIsAnsweredOnce) {
    auto module = Start(0);
    UdpPeer bob, bobAgain, carol;
    // The module's own port on another local address: what another program's answer comes from.
    UdpPeer answering(module->ListenPort(), "127.0.0.1");
    struct Case {
        const char* what;
        UdpPeer& from;
        const char* user;
        bool answered;
    } cases[] = {
        {"a user not heard before", bob, "bob", true},
        {"the same instance again", bob, "bob", false},
        {"his program started again (another source port)", bobAgain, "bob", true},
        {"another user from the same source", bobAgain, "carol", true},
        {"an answer is never answered", answering, "dave", false},
        {"nor one from a user heard before", answering, "carol", false},
    };
    int expected = 0;
    for (const Case& c : cases) {
        c.from.Send(From(c.user), module->ListenPort());
        // The listener handles datagrams in order: once a last, new instance is answered, the
        // datagram before it has been handled.
        carol.Send(From("sentinel-" + std::to_string(expected)), module->ListenPort());
        expected += c.answered ? 2 : 1;
        ASSERT_TRUE(Eventually([&] { return module->AnswersSent() >= expected; })) << c.what;
        EXPECT_EQ(module->AnswersSent(), expected) << c.what;
    }
    EXPECT_EQ(Answers(*module, 300), expected);
    EXPECT_NE(Log().find("LAN : answered the announcement of bob from 127."), std::string::npos);
}

TEST_F(BroadcastAnswerTest, OnlyABroadcastingProgramAnswers) {
    auto module = Start(0, false);
    UdpPeer bob;
    bob.Send(From("bob"), module->ListenPort());
    ASSERT_TRUE(Eventually([&] { return module->ProbesStarted() + module->ProbesRefused() == 1; }));
    EXPECT_EQ(Answers(*module, 300), 0);
    EXPECT_EQ(module->AnswersSent(), 0);
}

// Forged names cannot make the program broadcast without end: one answer per interval, however
// many new instances ask; those that asked meanwhile share the next.
TEST_F(BroadcastAnswerTest, AnswersAreRateLimited) {
    {
        auto module = Start(600000);
        UdpPeer mallory;
        for (int i = 0; i < 50; ++i)
            mallory.Send(From("forged" + std::to_string(i)), module->ListenPort());
        ASSERT_TRUE(Eventually([&] { return module->ProbesStarted() + module->ProbesRefused() == 50; }));
        EXPECT_EQ(Answers(*module, 300), 1);
        EXPECT_EQ(module->AnswersSent(), 1);
    }
    auto module = Start(200);
    UdpPeer bob;
    for (int i = 0; i < 10; ++i)
        bob.Send(From("user" + std::to_string(i)), module->ListenPort());
    ASSERT_TRUE(Eventually([&] { return module->AnswersSent() == 2; }));
    EXPECT_EQ(Answers(*module, 600), 2);
    EXPECT_EQ(module->AnswersSent(), 2);
    EXPECT_NE(Log().find(" more"), std::string::npos) << Log();
}

TEST_F(BroadcastModuleTest, TwoModulesShareThePort) {
    TBroadcastModule first(Listening());
    TBroadcastOptions o = Listening();
    o.ListenPort = first.ListenPort();
    TBroadcastModule second(o);
    EXPECT_EQ(second.ListenPort(), first.ListenPort());
}

TEST_F(BroadcastModuleTest, ListenerThatCannotBindRaises) {
    TBroadcastOptions o = Listening();
    o.ListenAddress = "192.0.2.1"; // not an address of this machine
    EXPECT_THROW(TBroadcastModule module(o), Exception);
}

// Another user's program on the same network: its datagrams reach this one, which probes his
// server and then finds him on the LAN.
TEST_F(BroadcastModuleTest, AnotherProgramIsFoundOnTheLan) {
    LanResponder bobServer("127.0.0.5");
    TBroadcastModule module(Listening());
    const std::string home = testsupport::TestHome() + "/bob";
    HelperProcess bob({"lan-peer", home, "bob", "127.0.0.5", std::to_string(bobServer.Port()),
                       std::to_string(module.ListenPort())});
    ASSERT_TRUE(bob.WaitFor("ready"));
    ASSERT_TRUE(Eventually([&] { return Fresh("bob") != ""; }, 20000));
    EXPECT_EQ(Fresh("bob"), "127.0.0.5|" + std::to_string(bobServer.Port()));
    bob.CloseInput();
    EXPECT_EQ(bob.Wait(), 0);
}

TEST_F(BroadcastModuleTest, CheckLanAddressRefusesWhatIsNoLanAddress) {
    for (const char* address : {"", "127.0.0.2", "127.0.0.2|0", "127.0.0.2|x", "a b|80"})
        EXPECT_FALSE(CheckLanAddress(address, 1000)) << address;
}

} // namespace
