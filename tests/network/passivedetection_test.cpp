#include "network/passivedetection.h"

#include "common/db/userstable.h"
#include "common/services/qvproxy.h"
#include "common/settings/transportsettings.h"
#include "common/settings/usersettings.h"
#include "network/connectionpointif.h"
#include "network/dmvexaline.h"
#include "network/echoserver.h"
#include "network/ipinfotable.h"
#include "network/passiveconversation.h"
#include "network/peerhttpserver.h"
#include "platform/registry.h"
#include "tests/network/networkfixture.h"
#include "tests/support/wait.h"
#include "tools/standin/passivetestservice.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// A listening socket that holds a port (and answers nothing).
class TBusyPort {
  public:
    TBusyPort(const std::string& address, int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<std::uint16_t>(port));
        ::inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
        ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
              ::listen(fd_, 4) == 0;
    }
    ~TBusyPort() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool Ok() const { return ok_; }

  private:
    int fd_ = -1;
    bool ok_ = false;
};

bool PortFree(const std::string& address, int port) {
    TBusyPort probe(address, port);
    return probe.Ok();
}

// A run of four ports below 5000, free on 127.0.0.1 and 127.0.0.2 (the search range is fixed, so
// tests that run side by side each look for their own).
int FreePortRun() {
    std::mt19937 random(static_cast<unsigned>(std::random_device{}()));
    std::uniform_int_distribution<int> pick(2000, 4900);
    for (int tries = 0; tries < 200; ++tries) {
        const int base = pick(random);
        bool free = true;
        for (int port = base; port < base + 4 && free; ++port)
            free = PortFree("127.0.0.1", port) && PortFree("127.0.0.2", port);
        if (free)
            return base;
    }
    ADD_FAILURE() << "no free ports below 5000";
    return 4000;
}

// The core controller as detection sees it: a real peer server, counters and the events.
class TTestHost : public IPassiveDetectionHost {
  public:
    TPassiveDetection* detection = nullptr;
    std::unique_ptr<TdmVexaline> server;
    std::atomic<int> pings{0};
    std::atomic<int> broadcasts{0};
    std::atomic<int> disconnected{0};
    std::atomic<int> reconnected{0};
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> portChanges;

    void StopServer() override { server.reset(); }
    bool StartServer() override {
        server = std::make_unique<TdmVexaline>();
        server->ExternalPort = detection->ExternalPort();
        server->InternalPort = detection->InternalPort();
        server->SetActive(true);
        return server->Active();
    }
    void StartPingConnection() override { ++pings; }
    void StartBroadcast() override { ++broadcasts; }
    void Disconnected(bool cannotLogIn) override {
        EXPECT_FALSE(cannotLogIn);
        ++disconnected;
        changed.notify_all();
    }
    void Reconnected() override {
        ++reconnected;
        changed.notify_all();
    }
    void ExternalPortChanged(const std::string& port) override {
        std::lock_guard<std::mutex> guard(lock);
        portChanges.push_back(port);
    }
};

using testsupport::WaitUntil;

// The waits of the restart thread, recorded instead of slept; a wait may run a step of the test.
struct TWaits {
    std::mutex lock;
    std::vector<std::int64_t> waits;
    std::function<bool(std::size_t index)> onWait; // false: end the wait as at shut-down

    TPassiveDetection::TSleep Sleep() {
        return [this](std::int64_t ms) {
            std::size_t index = 0;
            {
                std::lock_guard<std::mutex> guard(lock);
                waits.push_back(ms);
                index = waits.size() - 1;
            }
            return onWait ? onWait(index) : true;
        };
    }
    std::vector<std::int64_t> Recorded() {
        std::lock_guard<std::mutex> guard(lock);
        return waits;
    }
};

class PassiveDetectionTest : public networktest::NetworkTest {
  protected:
    void SetUp() override {
        NetworkTest::SetUp();
        standin.RelayReceive().SetPollWait(100);
        TTransportSettings::SetUserId("alice");
        port = FreePortRun();
        TTransportSettings::SetPort(port);
        TTransportSettings::SetExternalPort(port);
        receivers.Timings.ClientTimeoutMs = 5000;
        detection = std::make_unique<TPassiveDetection>(host, receivers);
        host.detection = detection.get();
        TPassiveDetection::TTimings timings;
        timings.WatchdogPeriodMs = 30;
        timings.CheckTimeoutMs = 2000;
        timings.ProbeReadTimeoutMs = 2000;
        timings.AipTimeoutMs = 10000;
        detection->SetTimings(timings);
    }
    void TearDown() override {
        detection->Shutdown();
        detection.reset();
        host.server.reset();
        receivers.Stop();
        standin.RelayReceive().Close();
        NetworkTest::TearDown();
    }

    int port = 0;
    TTestHost host;
    TPassiveReceivers receivers;
    std::unique_ptr<TPassiveDetection> detection;
};

// The stand-in's passive test reaches our echo server on the configured port: a direct node.
TEST_F(PassiveDetectionTest, EchoReachedMeansDirect) {
    standin.PassiveTest().SetEchoPort(static_cast<std::uint16_t>(port));
    ASSERT_TRUE(detection->RunDetermineIfPassive());

    const auto records = standin.PassiveTest().Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0].mode);
    EXPECT_TRUE(records[0].echoAnswered);
    EXPECT_EQ(records[0].sentIp, "127.0.0.1");
    EXPECT_EQ(records[0].sourceId, "alice");
    EXPECT_EQ(records[0].sessionId, "");
    EXPECT_FALSE(records[0].isPhone);

    EXPECT_FALSE(detection->Passive());
    EXPECT_EQ(detection->ExternalAddress(), "127.0.0.1");
    EXPECT_EQ(TTransportSettings::GetLocalIp(), "127.0.0.1");
    EXPECT_EQ(detection->StartPort(), port);
    EXPECT_EQ(detection->LoginPort(), port);
    EXPECT_EQ(detection->InternalPort(), port);
    EXPECT_EQ(detection->ExternalPort(), port);
    EXPECT_EQ(TTransportSettings::GetLocalServerAddress(), "127.0.0.1:" + std::to_string(port));
    EXPECT_FALSE(TTransportSettings::GetPassive());
    EXPECT_EQ(TUserSettings::GetFlags() & userflags::kPassive, 0);
    EXPECT_EQ(receivers.Count(), 0);
    EXPECT_EQ(host.pings.load(), 1);
    EXPECT_EQ(host.broadcasts.load(), 1);
    EXPECT_TRUE(host.portChanges.empty()); // the block held this port already
    ASSERT_TRUE(host.server && host.server->Active());
    EXPECT_EQ(host.server->Ports(), std::vector<std::uint16_t>{static_cast<std::uint16_t>(port)});
    EXPECT_EQ(detection->RunningWatchdogs(), 1);
    EXPECT_TRUE(WaitUntil([&] { return CountInLog("Connection Service - Connection OK") >= 2; }));
    EXPECT_EQ(CountInLog("Connection Service : Retry TimeStamp"), 0);
    // The echo server is gone once the test is over.
    EXPECT_FALSE(TStandinPassiveTest::EchoAnswers("127.0.0.1", static_cast<std::uint16_t>(port), 500));
    EXPECT_NE(
        Log().find("Internal Port : " + std::to_string(port) + " External Port : " + std::to_string(port)),
        std::string::npos);
}

// The service cannot reach us: passive, and the five relay receivers run.
TEST_F(PassiveDetectionTest, EchoNotReachedMeansPassiveWithFiveReceivers) {
    standin.PassiveTest().SetEchoPort(ClosedPort());
    standin.PassiveTest().SetExternalAddress("198.51.100.4");
    ASSERT_TRUE(detection->DetermineIfPassive());
    EXPECT_TRUE(detection->Passive());
    EXPECT_EQ(detection->ExternalAddress(), "198.51.100.4");
    EXPECT_EQ(receivers.ExternalAddress, "198.51.100.4");
    EXPECT_TRUE(TTransportSettings::GetPassive());
    EXPECT_NE(TUserSettings::GetFlags() & userflags::kPassive, 0);
    EXPECT_EQ(receivers.Count(), TPassiveReceivers::kReceivers);
    EXPECT_TRUE(WaitUntil([&] { return standin.Requests(kApcPath) >= TPassiveReceivers::kReceivers; }));
    ASSERT_TRUE(host.server && host.server->Active());

    // At program end the receivers end without any restart.
    detection->Shutdown();
    EXPECT_EQ(receivers.Count(), 0);
    EXPECT_EQ(host.disconnected.load(), 0);
    EXPECT_EQ(detection->RunningWatchdogs(), 0);
    EXPECT_FALSE(detection->DetermineIfPassive());
}

// Log-off ends the receivers (even in the middle of a long poll), the watchdog and any restart,
// without a disconnection event; the next log-on detects and starts them again.
TEST_F(PassiveDetectionTest, LogOffEndsReceiversAndWatchdogAndLogOnStartsThemAgain) {
    standin.PassiveTest().SetEchoPort(ClosedPort());
    standin.PassiveTest().SetExternalAddress("198.51.100.4");
    standin.RelayReceive().SetPollWait(60000);
    receivers.Timings = TRelayTimings{}; // the program's own long polls, waiting up to 90 s
    ASSERT_TRUE(detection->DetermineIfPassive());
    ASSERT_EQ(receivers.Count(), TPassiveReceivers::kReceivers);
    ASSERT_TRUE(WaitUntil([&] { return standin.Requests(kApcPath) >= TPassiveReceivers::kReceivers; }));
    const auto started = std::chrono::steady_clock::now();
    detection->LogOff();
    // The polls were aborted, not waited for (the relay holds each for a minute).
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    EXPECT_EQ(receivers.Count(), 0);
    EXPECT_EQ(detection->RunningWatchdogs(), 0);
    EXPECT_EQ(detection->RunningRestarts(), 0);
    EXPECT_EQ(host.disconnected.load(), 0);

    standin.RelayReceive().SetPollWait(100);
    const int polls = standin.Requests(kApcPath);
    ASSERT_TRUE(detection->DetermineIfPassive());
    EXPECT_EQ(receivers.Count(), TPassiveReceivers::kReceivers);
    EXPECT_EQ(detection->RunningWatchdogs(), 1);
    EXPECT_TRUE(WaitUntil([&] { return standin.Requests(kApcPath) > polls; }));
    EXPECT_EQ(host.disconnected.load(), 0);
}

// The passive test service is down: no external address, so not passive, but the server starts.
TEST_F(PassiveDetectionTest, PassiveTestServiceDownLeavesDirectWithoutReceivers) {
    standin.SetMode(TStandin::TMode::Down, kAipPath);
    ASSERT_TRUE(detection->DetermineIfPassive());
    EXPECT_FALSE(detection->Passive());
    EXPECT_EQ(detection->ExternalAddress(), "");
    EXPECT_EQ(receivers.Count(), 0);
    // Set in this branch too: the configured port, and not passive in the transport settings.
    EXPECT_EQ(detection->LoginPort(), TTransportSettings::GetPort());
    EXPECT_FALSE(TTransportSettings::GetPassive());
    ASSERT_TRUE(host.server && host.server->Active());
    EXPECT_EQ(CountInLog("Could not connect to AIP service"), 1);
}

TEST_F(PassiveDetectionTest, NoLocalAddressFailsDetection) {
    standin.SetMode(TStandin::TMode::Down, TStandin::kConnectTestPath);
    EXPECT_FALSE(detection->DetermineIfPassive());
    EXPECT_EQ(CountInLog("Exception in TQuorvelCore.GetLocalIp "), 1);
    EXPECT_FALSE(host.server);
    EXPECT_EQ(detection->RunningWatchdogs(), 0);
    EXPECT_TRUE(standin.PassiveTest().Records().empty());
}

// With HKCU "Software\Quorvel\LocalOnly" the probe asks the ping address instead.
TEST_F(PassiveDetectionTest, LocalOnlyProbesThePingAddress) {
    SetDirectoryUrl("CONNECT TEST", "127.0.0.1:" + std::to_string(ClosedPort()) + "/connecttest");
    SetDirectoryUrl("PING", standin.HostPort() + TStandin::kConnectTestPath);
    EXPECT_FALSE(detection->GetLocalIp());
    ASSERT_TRUE(platform::Registry::CreateKey(platform::Hive::CurrentUser, "Software\\Quorvel\\LocalOnly"));
    EXPECT_TRUE(detection->GetLocalIp());
    EXPECT_EQ(TTransportSettings::GetLocalIp(), "127.0.0.1");
}

// The configured port is taken: both ports move on; the block's external port changes.
TEST_F(PassiveDetectionTest, TakenConfiguredPortMovesBothPortsAndTellsTheCore) {
    TBusyPort busy("127.0.0.1", port);
    ASSERT_TRUE(busy.Ok());
    ASSERT_TRUE(detection->DetermineIfPassive());
    EXPECT_EQ(detection->ExternalPort(), port + 1);
    EXPECT_EQ(detection->InternalPort(), port + 1);
    EXPECT_EQ(TTransportSettings::GetExternalPort(), port + 1);
    EXPECT_EQ(TTransportSettings::GetLocalServerAddress(), "127.0.0.1:" + std::to_string(port + 1));
    {
        std::lock_guard<std::mutex> guard(host.lock);
        EXPECT_EQ(host.portChanges, std::vector<std::string>{std::to_string(port + 1)});
    }
    // A second run finds the same port: nothing changed.
    ASSERT_TRUE(detection->DetermineIfPassive());
    std::lock_guard<std::mutex> guard(host.lock);
    EXPECT_EQ(host.portChanges.size(), 1u);
}

TEST_F(PassiveDetectionTest, PortSearchSkipsPortsInUse) {
    {
        // Taken on the machine's address but free on loopback.
        TBusyPort busy("127.0.0.2", port);
        ASSERT_TRUE(busy.Ok());
        EXPECT_EQ(FindFreePort("127.0.0.2", port), port + 1);
        EXPECT_EQ(FindFreePort("127.0.0.1", port), port);
    }
    {
        TBusyPort first("127.0.0.1", port);
        TBusyPort second("127.0.0.1", port + 1);
        EXPECT_EQ(FindFreePort("127.0.0.1", port), port + 2);
    }
    // The port found is free again afterwards.
    EXPECT_TRUE(PortFree("127.0.0.1", port));
    EXPECT_EQ(FindFreePort("127.0.0.1", 0), 0);
    EXPECT_EQ(FindFreePort("127.0.0.1", 70000), 0);
    EXPECT_EQ(FindFreePort("not an address", port), 0);
}

// The search runs to max(4999, start + 100), never past 65535.
TEST_F(PassiveDetectionTest, PortSearchRange) {
    // A port the kernel chooses lies far above 4999: the search still moves on past it.
    TEchoServer free(0, "127.0.0.1");
    free.Activate();
    const int freePort = free.Port();
    free.Deactivate();
    ASSERT_GT(freePort, 4999);
    EXPECT_EQ(FindFreePort("127.0.0.1", freePort), freePort);
    {
        TBusyPort taken("127.0.0.1", freePort);
        ASSERT_TRUE(taken.Ok());
        const int found = FindFreePort("127.0.0.1", freePort);
        EXPECT_GT(found, freePort);
        EXPECT_LE(found, freePort + 100);
    }
    // The last port there is: tried, and nothing past it.
    if (PortFree("127.0.0.1", 65535)) {
        EXPECT_EQ(FindFreePort("127.0.0.1", 65535), 65535);
        TBusyPort last("127.0.0.1", 65535);
        ASSERT_TRUE(last.Ok());
        EXPECT_EQ(FindFreePort("127.0.0.1", 65535), 0);
    }
}

TEST(RestartBackOff, WaitsGrowEverySixRoundsUpToTheCap) {
    int rounds = 0;
    std::int64_t delay = 0;
    std::vector<std::int64_t> waits;
    for (int i = 0; i < 2000; ++i)
        waits.push_back(NextRestartWait(rounds, delay));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(waits[i], 15000) << "round " << i + 1;
    for (int i = 5; i < 11; ++i)
        EXPECT_EQ(waits[i], 30000) << "round " << i + 1;
    EXPECT_EQ(waits[11], 45000);
    EXPECT_EQ(waits[16], 45000);
    EXPECT_EQ(waits[17], 60000);
    // The delay grows in rounds 6, 12, 18, ...: the 120th step, in round 720, reaches the cap.
    EXPECT_EQ(waits[718], 1800000);
    EXPECT_EQ(waits[719], 1815000);
    EXPECT_EQ(waits[1999], 1815000);
    EXPECT_EQ(delay, 1800000);
}

// The connection is lost while direct: the watchdog starts the restart thread, which marks friends
// offline, waits, and runs detection until it succeeds.
TEST_F(PassiveDetectionTest, WatchdogFailureRestartsWithBackOff) {
    auto users = OpenTable<TUsersTable>();
    struct TRow {
        const char* name;
        bool pending;
        const char* status;
        std::int32_t flags;
    };
    const TRow rows[] = {
        {"bob", false, "Available", 0x80}, {"carol", true, "Pending", 0}, {"dave", false, "Available", 0x80}};
    for (const TRow& row : rows) {
        TUser user;
        user.Name = row.name;
        user.Pending = row.pending;
        user.Status = row.status;
        user.Flags = row.flags;
        users->InsertEntity(user);
    }
    // dave was heard on the LAN a moment ago: he stays online.
    OpenTable<TIPInfoTable>()->Store("dave", "127.0.0.9|80");

    TWaits waits;
    waits.onWait = [&](std::size_t index) {
        // The second round finds the connection back.
        if (index == 1)
            standin.ClearModes();
        return true;
    };
    detection->SetSleep(waits.Sleep());
    ASSERT_TRUE(detection->DetermineIfPassive());
    ASSERT_EQ(detection->RunningWatchdogs(), 1);

    standin.SetMode(TStandin::TMode::Down, TStandin::kConnectTestPath);
    ASSERT_TRUE(WaitUntil([&] { return host.reconnected.load() == 2 && detection->RunningRestarts() == 0; }));
    EXPECT_EQ(waits.Recorded(), (std::vector<std::int64_t>{15000, 15000}));
    EXPECT_EQ(host.disconnected.load(), 2);
    EXPECT_EQ(CountInLog("Connection Service : Internet Connection Failed - Exiting"), 1);
    EXPECT_EQ(CountInLog("Connection Service : Retry TimeStamp : "), 6);
    EXPECT_EQ(detection->RestartRounds(), 2);
    ASSERT_TRUE(host.server && host.server->Active());
    EXPECT_EQ(detection->RunningWatchdogs(), 1); // the new detection's watchdog

    TEntities list = TEntities::Of<TUser>();
    users->LoadAll(list);
    ASSERT_EQ(list.Count(), 3);
    for (int i = 0; i < list.Count(); ++i) {
        const TUser& user = list.Item<TUser>(i);
        if (user.Name == "bob") {
            EXPECT_EQ(user.Status, "Offline");
            EXPECT_EQ(user.Flags, 0);
        } else if (user.Name == "carol") {
            EXPECT_EQ(user.Status, "Pending");
        } else {
            EXPECT_EQ(user.Status, "Available");
            EXPECT_EQ(user.Flags, 0x80);
        }
    }
}

// A detection that keeps failing goes through the back-off; a later loss goes on from there.
TEST_F(PassiveDetectionTest, RestartLoopFollowsTheScheduleAcrossLosses) {
    standin.SetMode(TStandin::TMode::Down, TStandin::kConnectTestPath);
    TWaits waits;
    waits.onWait = [](std::size_t index) { return index < 12; }; // the 13th wait ends the loop
    detection->SetSleep(waits.Sleep());
    detection->StartRestartThread(true);
    ASSERT_TRUE(
        WaitUntil([&] { return waits.Recorded().size() == 13 && detection->RunningRestarts() == 0; }));
    std::vector<std::int64_t> expected(5, 15000);
    expected.insert(expected.end(), 6, 30000);
    expected.insert(expected.end(), 2, 45000);
    EXPECT_EQ(waits.Recorded(), expected);
    EXPECT_EQ(host.reconnected.load(), 12);
    EXPECT_EQ(host.disconnected.load(), 13);
    EXPECT_EQ(CountInLog("Exception in TQuorvelCore.GetLocalIp"), 12);

    // Without notice the first round runs at once, but a failed one is not retried without a wait.
    waits.onWait = [](std::size_t) { return false; };
    detection->StartRestartThread(false);
    ASSERT_TRUE(
        WaitUntil([&] { return waits.Recorded().size() == 14 && detection->RunningRestarts() == 0; }));
    EXPECT_EQ(waits.Recorded().back(), 45000);
    EXPECT_EQ(host.disconnected.load(), 13);
    EXPECT_EQ(CountInLog("Exception in TQuorvelCore.GetLocalIp"), 13);
}

// A loss while passive ends the five receivers; only the last to end starts the restart thread.
TEST_F(PassiveDetectionTest, WatchdogFailureWhilePassiveRestartsOnceFromTheLastReceiver) {
    standin.PassiveTest().SetEchoPort(ClosedPort());
    TWaits waits;
    waits.onWait = [](std::size_t) { return false; };
    detection->SetSleep(waits.Sleep());
    ASSERT_TRUE(detection->DetermineIfPassive());
    ASSERT_TRUE(detection->Passive());
    ASSERT_EQ(receivers.Count(), TPassiveReceivers::kReceivers);

    standin.SetMode(TStandin::TMode::Down, TStandin::kConnectTestPath);
    ASSERT_TRUE(
        WaitUntil([&] { return host.disconnected.load() == 1 && detection->RunningRestarts() == 0; }));
    EXPECT_TRUE(receivers.WaitEnded(5000));
    EXPECT_EQ(receivers.EndedReceivers(), TPassiveReceivers::kReceivers);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(host.disconnected.load(), 1);
    EXPECT_EQ(waits.Recorded().size(), 1u);
}

// Shut-down wakes a restart thread from its wait and joins every thread at once.
TEST_F(PassiveDetectionTest, ShutdownEndsWaitingThreadsPromptly) {
    standin.SetMode(TStandin::TMode::Down, TStandin::kConnectTestPath);
    detection->StartRestartThread(true); // the real wait: 15 s
    ASSERT_TRUE(WaitUntil([&] { return host.disconnected.load() == 1; }));
    const auto start = std::chrono::steady_clock::now();
    detection->Shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(detection->RunningRestarts(), 0);
    EXPECT_EQ(host.reconnected.load(), 0);
    // Nothing starts any more.
    detection->StartRestartThread(true);
    detection->StartConnectionCheck();
    EXPECT_EQ(detection->RunningRestarts(), 0);
    EXPECT_EQ(detection->RunningWatchdogs(), 0);
}

// A newer watchdog replaces the older one, which ends without starting a restart.
TEST_F(PassiveDetectionTest, NewWatchdogEndsTheOlderOne) {
    // A direct node: no relay receivers run, so only the watchdogs are at work here.
    standin.PassiveTest().SetDirect(true);
    ASSERT_TRUE(detection->DetermineIfPassive());
    ASSERT_TRUE(detection->DetermineIfPassive());
    EXPECT_TRUE(WaitUntil([&] { return detection->RunningWatchdogs() == 1; }));
    EXPECT_EQ(host.disconnected.load(), 0);
}

TEST(EchoServer, EchoesAndStopsWithAnIdleClientConnected) {
    TEchoServer echo(0, "127.0.0.1");
    echo.Activate();
    ASSERT_TRUE(echo.Active());
    EXPECT_TRUE(TStandinPassiveTest::EchoAnswers("127.0.0.1", echo.Port(), 2000));
    EXPECT_TRUE(TStandinPassiveTest::EchoAnswers("127.0.0.1", echo.Port(), 2000));
    const int idle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(echo.Port());
    ::inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    ASSERT_EQ(::connect(idle, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    const auto start = std::chrono::steady_clock::now();
    echo.Deactivate();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_FALSE(echo.Active());
    ::close(idle);
    // A port held by another listener cannot be activated on.
    TEchoServer first(0, "127.0.0.1");
    first.Activate();
    TEchoServer second(first.Port(), "127.0.0.1");
    EXPECT_THROW(second.Activate(), Exception);
    EXPECT_FALSE(second.Active());
}

} // namespace
