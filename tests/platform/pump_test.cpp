#include "platform/pump.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;

// A pump that stands for the GUI's event loop: it counts its runs and, like a posted handler, may
// take the lock a waiter waits under.
struct TFakeLoop {
    std::atomic<int> runs{0};
    std::atomic<int> withInput{0};
    std::mutex* lock = nullptr;
    std::atomic<bool> flagAfterRuns{false};
    std::atomic<bool> flag{false};
};
TFakeLoop* g_loop = nullptr;

void FakePump(platform::TPumpInput input) {
    ++g_loop->runs;
    if (input == platform::TPumpInput::Include)
        ++g_loop->withInput;
    if (g_loop->lock != nullptr) {
        std::lock_guard<std::mutex> guard(*g_loop->lock); // would dead-lock if the waiter held it
    }
    if (g_loop->flagAfterRuns && g_loop->runs >= 3)
        g_loop->flag = true;
}

class WaitPumping : public ::testing::Test {
  protected:
    void SetUp() override {
        g_loop = &loop;
        platform::SetGuiThread();
        previous = platform::SetPumpHook(&FakePump);
    }
    void TearDown() override {
        platform::SetPumpHook(previous);
        g_loop = nullptr;
    }
    TFakeLoop loop;
    platform::PumpHook previous = nullptr;
};

TEST_F(WaitPumping, TheGuiThreadRunsThePumpUntilTheConditionHolds) {
    // What ends the wait happens inside the pump, as a handler posted to the GUI thread would.
    loop.flagAfterRuns = true;
    EXPECT_TRUE(platform::WaitPumping([&] { return loop.flag.load(); }, 5s));
    EXPECT_GE(loop.runs, 3);
    EXPECT_EQ(loop.withInput, 0); // a blocking call never takes the user's input
}

TEST_F(WaitPumping, AnswersFalseWhenTheTimeRunsOut) {
    for (const auto timeout : {0ms, 30ms}) {
        SCOPED_TRACE(timeout.count());
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(platform::WaitPumping([] { return false; }, timeout));
        EXPECT_GE(std::chrono::steady_clock::now() - start, timeout);
    }
    // Off the GUI thread nothing is pumped, whatever the wait.
    const int before = loop.runs;
    std::thread worker([] { EXPECT_FALSE(platform::WaitPumping([] { return false; }, 20ms)); });
    worker.join();
    EXPECT_EQ(loop.runs, before);
}

TEST_F(WaitPumping, WaitOnAConditionLetsTheLockGoWhilePumping) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    loop.lock = &m;
    std::thread worker([&] {
        std::this_thread::sleep_for(30ms);
        std::lock_guard<std::mutex> guard(m);
        done = true;
        cv.notify_all();
    });
    {
        std::unique_lock<std::mutex> lock(m);
        EXPECT_TRUE(platform::WaitPumping(
            lock, cv, [&] { return done; }, platform::kWaitForever, platform::TPumpInput::Include));
        EXPECT_TRUE(lock.owns_lock());
    }
    worker.join();
    EXPECT_GT(loop.runs, 0);
    EXPECT_EQ(loop.withInput, loop.runs);
}

TEST_F(WaitPumping, WaitOnAConditionOffTheGuiThreadIsAPlainWait) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::atomic<bool> timedOut{false};
    std::thread waiter([&] {
        std::unique_lock<std::mutex> lock(m);
        EXPECT_FALSE(platform::WaitPumping(
            lock, cv, [&] { return done; }, 10ms));
        timedOut = true;
        EXPECT_TRUE(platform::WaitPumping(lock, cv, [&] { return done; }));
    });
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!timedOut && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(timedOut) << "the first wait did not time out";
    {
        std::lock_guard<std::mutex> guard(m);
        done = true;
    }
    cv.notify_all();
    waiter.join();
    EXPECT_EQ(loop.runs, 0);
}

} // namespace
