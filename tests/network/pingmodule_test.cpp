#include "network/pingmodule.h"

#include "common/base/fpthread.h"
#include "common/settings/transportsettings.h"
#include "tests/network/networkfixture.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using networktest::NetworkTest;

namespace {

TEST(PingBlockSize, RoundTripChoosesBlockSizeAndSpeedText) {
    struct Case {
        std::int32_t pingMs;
        std::int32_t blockSize;
        const char* text;
    };
    const Case cases[] = {
        {1, 102400, "Internet Speed : Very Good"},     {9999, 102400, "Internet Speed : Very Good"},
        {10000, 102400, "Internet Speed : Very Good"}, {10001, 10240, "Internet Speed : Good"},
        {60000, 10240, "Internet Speed : Good"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pingMs);
        EXPECT_EQ(BlockSizeForPingTime(c.pingMs), c.blockSize);
        EXPECT_EQ(SpeedTextForPingTime(c.pingMs), c.text);
    }
}

// A clock the test moves: the steady clock plus an offset, and a step added at every reading
// (so a round trip, which reads it twice, seems to take that step).
struct TestClock {
    std::atomic<std::int64_t> offset{0};
    std::atomic<std::int64_t> step{0};
    TPingModule::TClock Get() {
        return [this] {
            offset += step.load();
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                       .count() +
                   offset.load();
        };
    }
};

class PingModule : public NetworkTest {
  protected:
    TStandinQuality& Quality() { return standin.Quality(); }
};

TEST_F(PingModule, HelloIsARoundTripOtherAnswersAndFailuresAreZero) {
    TPingModule& module = PingModuleInstance();
    const std::uint32_t ms = module.Ping();
    EXPECT_GE(ms, 1u);
    EXPECT_TRUE(module.LastPingSucceeded());
    EXPECT_EQ(Quality().Received(), std::vector<std::string>{"Hello"});

    Quality().Script("Busy");
    EXPECT_EQ(module.Ping(), 0u);
    EXPECT_FALSE(module.LastPingSucceeded());

    standin.SetMode(TStandin::TMode::Fault, kQosPath);
    EXPECT_EQ(module.Ping(), 0u);
    EXPECT_EQ(CountInLog("Exception in TPingModule.Ping Stand-in fault"), 1);
    standin.ClearModes();

    // A round trip quicker than a millisecond is a success all the same.
    TestClock clock;
    module.SetClock(clock.Get());
    clock.step = 0;
    EXPECT_GE(module.Ping(), 1u);
    clock.step = 10001;
    EXPECT_GE(module.Ping(), 10001u);
}

TEST_F(PingModule, RedirectSendsPingsElsewhereForFiveMinutes) {
    TStandin other;
    other.Start();
    TestClock clock;
    TPingModule& module = PingModuleInstance();
    module.SetClock(clock.Get());

    Quality().Redirect(other.HostPort());
    EXPECT_EQ(module.Ping(), 0u); // the redirecting ping counts as failed
    EXPECT_FALSE(module.LastPingSucceeded());
    EXPECT_TRUE(module.RedirectInForce());
    EXPECT_EQ(CountInLog("Qos Redirect to " + other.HostPort()), 1);

    EXPECT_GT(module.Ping(), 0u);
    EXPECT_EQ(other.Quality().Calls(), 1);
    clock.offset += 299000;
    EXPECT_GT(module.Ping(), 0u);
    EXPECT_EQ(other.Quality().Calls(), 2);
    EXPECT_TRUE(module.RedirectInForce());
    clock.offset += 2000; // more than 300000 ms since the redirect: this ping is its last
    EXPECT_GT(module.Ping(), 0u);
    EXPECT_EQ(other.Quality().Calls(), 3);
    EXPECT_FALSE(module.RedirectInForce());
    EXPECT_GT(module.Ping(), 0u);
    EXPECT_EQ(other.Quality().Calls(), 3);
    EXPECT_EQ(Quality().Calls(), 2);
}

TEST_F(PingModule, RedirectToADeadHostStillEnds) {
    TestClock clock;
    TPingModule& module = PingModuleInstance();
    module.SetClock(clock.Get());
    Quality().Redirect("127.0.0.1:" + std::to_string(ClosedPort()));
    EXPECT_EQ(module.Ping(), 0u);
    EXPECT_EQ(module.Ping(), 0u); // the host is down
    EXPECT_TRUE(module.RedirectInForce());
    clock.offset += 300001;
    EXPECT_EQ(module.Ping(), 0u);
    EXPECT_FALSE(module.RedirectInForce());
    EXPECT_GT(module.Ping(), 0u); // back at the quality service of the directory
}

TEST_F(PingModule, RedirectThatNamesNoHostIsNotFollowed) {
    TPingModule& module = PingModuleInstance();
    for (const char* answer : {"REDIRECT:", "REDIRECT:evil.example/x?", "REDIRECT:user@evil.example"}) {
        SCOPED_TRACE(answer);
        Quality().Script(answer);
        EXPECT_EQ(module.Ping(), 0u);
        EXPECT_FALSE(module.RedirectInForce());
    }
    EXPECT_EQ(CountInLog("Qos Redirect to"), 0);
}

// What the main window sees of the speed balloon.
struct Balloons {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> shown;
    int done = 0;
    void Install(TPingModule& module) {
        module.SetOnConnectionSpeed([this](const std::string& text) {
            std::lock_guard<std::mutex> guard(m);
            shown.push_back(text);
            cv.notify_all();
        });
        module.SetOnConnectionSpeedDone([this] {
            std::lock_guard<std::mutex> guard(m);
            ++done;
            cv.notify_all();
        });
    }
    bool WaitDone(int count) {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, std::chrono::seconds(10), [&] { return done >= count; });
    }
    std::vector<std::string> Shown() {
        std::lock_guard<std::mutex> guard(m);
        return shown;
    }
};

bool WaitForCalls(TStandinQuality& quality, int calls) {
    for (int i = 0; i < 1000; ++i) {
        if (quality.Calls() >= calls)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

TEST_F(PingModule, SpeedIsShownAfterLogOnAndThenOnlyWhenItChanges) {
    TestClock clock;
    Balloons balloons;
    TPingModule& module = PingModuleInstance();
    module.SetClock(clock.Get());
    // The message thread notes the text it shows only when it runs: pings closer together than a
    // thread takes to start on a busy machine would show one change twice.
    TPingTimings timings;
    timings.PeriodMs = 100;
    timings.MessageHoldMs = 10;
    module.SetTimings(timings);
    balloons.Install(module);

    EXPECT_EQ(TTransportSettings::GetPingTime(), 10000);
    module.StartPingConnection(); // passive detection: the thread starts, nothing is shown
    ASSERT_TRUE(WaitForCalls(Quality(), 3));
    EXPECT_TRUE(module.PingThreadRunning());
    EXPECT_TRUE(balloons.Shown().empty());
    EXPECT_LT(TTransportSettings::GetPingTime(), 10000);

    // After log-on the speed is shown once, also when a ping is under way at that moment.
    standin.SetMode(TStandin::TMode::Hold, kQosPath, 300);
    const int before = standin.Requests(kQosPath);
    for (int i = 0; i < 1000 && standin.Requests(kQosPath) == before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    module.StartPingConnection();
    ASSERT_TRUE(balloons.WaitDone(1));
    standin.ClearModes();
    EXPECT_EQ(balloons.Shown(), std::vector<std::string>{"Internet Speed : Very Good"});
    EXPECT_EQ(module.LastSpeedTextShown(), "Internet Speed : Very Good");

    // The same speed again and again: nothing more.
    const int calls = Quality().Calls();
    ASSERT_TRUE(WaitForCalls(Quality(), calls + 3));
    EXPECT_EQ(balloons.Shown().size(), 1u);

    // Slow round trips: the text changes and is shown; fast again: shown again.
    clock.step = 10001;
    ASSERT_TRUE(balloons.WaitDone(2));
    EXPECT_GT(TTransportSettings::GetPingTime(), 10000);
    clock.step = 0;
    ASSERT_TRUE(balloons.WaitDone(3));
    EXPECT_EQ(balloons.Shown(),
              (std::vector<std::string>{"Internet Speed : Very Good", "Internet Speed : Good",
                                        "Internet Speed : Very Good"}));
    EXPECT_GE(CountInLog("Qos Roundtrip : "), 1);

    // Failed pings leave the stored round trip as it was.
    module.StopPingConnection();
    EXPECT_FALSE(module.PingThreadRunning());
    standin.SetMode(TStandin::TMode::Down, kQosPath);
    // A new thread after the stop. Starting waits for the stopped thread to end: a ping it still
    // had under way may store its round trip until then, so the stored value is read only now.
    module.StartPingConnection();
    const std::int32_t stored = TTransportSettings::GetPingTime();
    const int failedBefore = standin.Requests(kQosPath);
    for (int i = 0; i < 1000 && standin.Requests(kQosPath) < failedBefore + 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(standin.Requests(kQosPath), failedBefore + 3);
    EXPECT_EQ(TTransportSettings::GetPingTime(), stored);
    EXPECT_EQ(balloons.Shown().size(), 3u);
}

TEST_F(PingModule, StopEndsTheThreadAtOnce) {
    TPingModule& module = PingModuleInstance();
    module.StartPingConnection(); // the real period of 30 s
    ASSERT_TRUE(WaitForCalls(Quality(), 1));
    const auto start = std::chrono::steady_clock::now();
    FreePingModule(); // stops and joins the thread
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(Quality().Calls(), 1);
}

TEST_F(PingModule, ProgramEndTerminatingEveryWorkerEndsThePingThread) {
    TPingModule& module = PingModuleInstance();
    module.StartPingConnection();
    ASSERT_TRUE(WaitForCalls(Quality(), 1));
    TFPThread::TerminateAll();
    EXPECT_TRUE(TFPThread::WaitForAll(5000));
}

} // namespace
