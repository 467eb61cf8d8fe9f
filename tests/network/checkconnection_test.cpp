#include "network/checkconnection.h"

#include "common/settings/transportsettings.h"
#include "platform/pump.h"
#include "tests/network/networkfixture.h"

#include <atomic>
#include <cstdint>
#include <string>

using networktest::NetworkTest;

namespace {

class CheckConnection : public NetworkTest {};

// A clock that moves on by stepMs at every reading: each attempt reads it at its start and at
// its failure, so every failed attempt seems to have taken stepMs.
TCheckConnection::TClock SteppingClock(std::int64_t stepMs) {
    // The reading lives behind a shared pointer, so copies of the returned function go on from the
    // same time. With stepMs 6000 the readings are 0, 6000, 12000: an attempt that starts at 0
    // fails at 6000.
    auto now = std::make_shared<std::int64_t>(0);
    return [now, stepMs] {
        const std::int64_t value = *now;
        *now += stepMs;
        return value;
    };
}

TEST_F(CheckConnection, ReachableConnectTestAnswersTrueAtTheFirstAttempt) {
    // The directory's CONNECT TEST entry has no scheme; the check adds "http://".
    ASSERT_EQ(TTransportSettings::GetConnectTestUrl().rfind("127.0.0.1:", 0), 0u);
    TCheckConnection check;
    EXPECT_TRUE(check.IsConnected());
    EXPECT_TRUE(check.Connected());
    EXPECT_EQ(standin.Requests(TStandin::kConnectTestPath), 1);
    EXPECT_EQ(CountInLog("Connection Check - Connection OK"), 1);
    EXPECT_EQ(CountInLog("Connection Check Retry TimeStamp"), 0);
}

// A refusal comes at once, so each retry line reports 0 seconds and only the limit of six attempts
// ends the check.
TEST_F(CheckConnection, RefusedConnectionMakesSixQuickAttempts) {
    SetDirectoryUrl("CONNECT TEST", "127.0.0.1:" + std::to_string(ClosedPort()) + "/connecttest");
    TCheckConnection check;
    EXPECT_FALSE(check.IsConnected());
    EXPECT_EQ(CountInLog("Connection Check Retry TimeStamp : 0"), 6);
    EXPECT_EQ(CountInLog("Connection Check - Connection OK"), 0); // never connected
}

TEST_F(CheckConnection, ServerThatAnswersWithAnErrorStatusCountsAsNoConnection) {
    SetDirectoryUrl("CONNECT TEST", standin.HostPort() + "/no-such-page");
    TCheckConnection check;
    EXPECT_FALSE(check.IsConnected());
    EXPECT_EQ(standin.Requests("/no-such-page"), 6);
    // The line tells that the connection stood, not that the check succeeded: it appears for each
    // of the six attempts although the result is false.
    EXPECT_EQ(CountInLog("Connection Check - Connection OK"), 6);
}

TEST_F(CheckConnection, OnlyAFailureOfMoreThanFiveWholeSecondsEndsTheCheck) {
    struct Case {
        std::int64_t attemptMs;
        int attempts;
    };
    // Milliseconds are cut to whole seconds before the comparison: 5999 counts as 5 and the
    // attempts go on, 6000 counts as 6 and ends the check after one.
    const Case cases[] = {{5000, 6}, {5999, 6}, {6000, 1}, {12500, 1}};
    standin.SetMode(TStandin::TMode::Down, TStandin::kConnectTestPath);
    int requestsBefore = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attemptMs);
        const std::string line = "Connection Check Retry TimeStamp : " + std::to_string(c.attemptMs / 1000);
        // The rows 5000 and 5999 both log "5", so without this count the second would find 12
        // lines instead of 6.
        const int linesBefore = CountInLog(line);
        TCheckConnection check;
        check.SetClock(SteppingClock(c.attemptMs));
        EXPECT_FALSE(check.IsConnected());
        const int requests = standin.Requests(TStandin::kConnectTestPath);
        EXPECT_EQ(requests - requestsBefore, c.attempts);
        requestsBefore = requests;
        EXPECT_EQ(CountInLog(line) - linesBefore, c.attempts);
    }
}

TEST_F(CheckConnection, ReadTimeOutIsAFailureAfterTheConnectionStood) {
    // The server holds its answer for 3000 ms, longer than either time-out set below, so the
    // connection is made but the answer comes too late.
    standin.SetMode(TStandin::TMode::Hold, TStandin::kConnectTestPath, 3000);
    TCheckConnection check;
    check.SetTimeouts(500, 300);
    check.SetClock(SteppingClock(6000)); // the time-out took "6 s": one attempt only
    EXPECT_FALSE(check.IsConnected());
    EXPECT_EQ(CountInLog("Connection Check - Connection OK"), 1);
    EXPECT_EQ(CountInLog("Connection Check Retry TimeStamp : 6"), 1);
    standin.ClearModes();
}

TEST_F(CheckConnection, SucceedsAfterEarlierFailedAttempts) {
    standin.SetMode(TStandin::TMode::Down, TStandin::kConnectTestPath);
    TCheckConnection check;
    std::atomic<int> readings{0};
    // After the second failure the service comes back.
    check.SetClock([this, &readings] {
        // Two readings belong to each failed attempt, so the fourth is the failure of the second
        // one. The third attempt then finds the service up, which gives three requests and two
        // retry lines. The constant 0 keeps the failures short enough to go on.
        if (++readings == 4)
            standin.ClearModes();
        return std::int64_t{0};
    });
    EXPECT_TRUE(check.IsConnected());
    EXPECT_EQ(standin.Requests(TStandin::kConnectTestPath), 3);
    EXPECT_EQ(CountInLog("Connection Check Retry TimeStamp : 0"), 2);
}

TEST_F(CheckConnection, GoesThroughTheProxyOfTheTransportBlock) {
    struct Case {
        const char* user;
        const char* password;
        bool connected;
    };
    const Case cases[] = {{"carol", "secret", true}, {"carol", "wrong", false}, {"", "secret", false}};
    standin.EnableProxy("carol", "secret");
    TTransportSettings::GetConnectTestUrl(); // the directory is asked before the proxy is set
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.user) + ":" + c.password);
        TTransportSettings::SetProxyAddress("127.0.0.1");
        TTransportSettings::SetProxyPort(standin.Port());
        TTransportSettings::SetProxyUser(c.user);
        TTransportSettings::SetProxyPassword(c.password);
        const int proxiedBefore = standin.ProxiedRequests();
        TCheckConnection check;
        EXPECT_EQ(check.IsConnected(), c.connected);
        if (c.connected) {
            EXPECT_EQ(standin.ProxiedRequests() - proxiedBefore, 1);
            EXPECT_EQ(standin.LastProxyAuthorization(), "Basic Y2Fyb2w6c2VjcmV0"); // carol:secret
        } else if (std::string(c.user).empty()) {
            EXPECT_EQ(standin.LastProxyAuthorization(), ""); // a password without a user is not sent
        }
    }
}

int g_pumped = 0;
void CountPump(platform::TPumpInput) {
    ++g_pumped;
}

// The answer is held back for 300 ms, during which the waiting check must call the pump hook
// repeatedly. How often depends on timing, so only a lower bound is tested.
TEST_F(CheckConnection, CallerOnTheGuiThreadKeepsServingMessages) {
    standin.SetMode(TStandin::TMode::Hold, TStandin::kConnectTestPath, 300);
    platform::SetGuiThread();
    const platform::PumpHook previous = platform::SetPumpHook(&CountPump);
    g_pumped = 0;
    TCheckConnection check;
    const bool connected = check.IsConnected();
    // The hook is global, so the previous one goes back before the expectations and later tests do
    // not count into g_pumped.
    platform::SetPumpHook(previous);
    EXPECT_TRUE(connected);
    EXPECT_GT(g_pumped, 5);
}

} // namespace
