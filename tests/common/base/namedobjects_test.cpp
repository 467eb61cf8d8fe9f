// Named objects shared between processes: the mutex, the single-instance lock and the record of a
// quitting instance, each checked with real helper processes.
#include "common/base/instance.h"
#include "common/base/namedmutex.h"
#include "platform/sharedmemory.h"
#include "tests/support/helperprocess.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

using testsupport::HelperProcess;

namespace {

TEST(TMutexTest, RecursiveForItsOwnerAndExclusiveForOtherThreads) {
    TMutex m("TransportSettings");
    ASSERT_TRUE(m.Acquire());
    ASSERT_TRUE(m.Enter()); // recursive
    EXPECT_EQ(m.WaitResult(), TMutex::wrSignaled);

    std::atomic<bool> otherGotIt{false};
    std::thread other([&] {
        TMutex same("TransportSettings");
        if (same.Acquire()) {
            otherGotIt = true;
            same.Release();
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(otherGotIt);
    m.Leave();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(otherGotIt); // still held once
    m.Release();
    other.join();
    EXPECT_TRUE(otherGotIt);
}

TEST(TMutexTest, HeldByAnotherProcessThenAbandonedByItsDeath) {
    HelperProcess holder({"mutex-hold", "QVInfo_userinfo"});
    ASSERT_EQ(holder.ReadLine(), "held");

    // While the holder lives a second process cannot have it (its wait is bounded; we do not wait
    // the full minute: a short wait of our own shows the exclusion).
    TMutex m("QVInfo_userinfo");
    std::atomic<bool> got{false};
    std::thread t([&] {
        got = m.Acquire();
        if (got)
            m.Release(); // only the owning thread can release
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(got);

    holder.Kill(SIGKILL);
    holder.Wait();
    t.join();
    EXPECT_TRUE(got);
    EXPECT_EQ(m.WaitResult(), TMutex::wrAbandoned);

    // Released properly this time: the next process sees a plain signalled wait.
    HelperProcess next({"mutex-take", "QVInfo_userinfo"});
    EXPECT_EQ(next.ReadLine(), "outcome 0");
}

TEST(TMutexTest, TwoProcessesAndThreadsLoseNoIncrement) {
    constexpr long kIterations = 300;
    constexpr int kThreads = 3;
    platform::SharedMemory block;
    block.Open("QVCounter", 64);
    HelperProcess a({"counter", "QVCounter", std::to_string(kIterations), std::to_string(kThreads)});
    HelperProcess b({"counter", "QVCounter", std::to_string(kIterations), std::to_string(kThreads)});
    ASSERT_EQ(a.ReadLine(), "ready");
    ASSERT_EQ(b.ReadLine(), "ready");
    a.WriteLine("go");
    b.WriteLine("go");
    // This process joins in with threads of its own.
    std::vector<std::thread> mine;
    for (int t = 0; t < kThreads; ++t)
        mine.emplace_back([&] {
            TMutex m("QVCounter");
            for (long i = 0; i < kIterations; ++i) {
                ASSERT_TRUE(m.Acquire());
                auto* counter = static_cast<volatile std::uint64_t*>(block.Data());
                std::uint64_t v = *counter;
                std::this_thread::yield();
                *counter = v + 1;
                m.Release();
            }
        });
    for (auto& t : mine)
        t.join();
    EXPECT_EQ(a.ReadLine(60000), "done");
    EXPECT_EQ(b.ReadLine(60000), "done");
    EXPECT_EQ(*static_cast<volatile std::uint64_t*>(block.Data()), 3u * kThreads * kIterations);
}

// A mutex that cannot be made (here: no runtime folder) fails every wait, and says so: callers
// refuse the guarded step instead of going on unlocked.
TEST(TMutexTest, AFailedAcquireIsReported) {
    const std::string home = std::getenv("HOME");
    { std::ofstream(home + "/not-a-folder") << "x"; }
    const std::string saved = std::getenv("XDG_RUNTIME_DIR");
    setenv("XDG_RUNTIME_DIR", (home + "/not-a-folder").c_str(), 1);
    TMutex m("LockboxMutex");
    setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    EXPECT_FALSE(m.Valid());
    EXPECT_FALSE(m.Acquire());
    EXPECT_EQ(m.WaitResult(), TMutex::wrError);
    EXPECT_FALSE(m.Enter());
    bool guarded = false;
    {
        TMutexLock lock(m);
        if (lock.Held())
            guarded = true;
    }
    EXPECT_FALSE(guarded);
    m.Release(); // releasing what is not held does no harm
}

TEST(TMutexTest, UnnamedMutexIsPrivate) {
    TMutex a(""), b("");
    ASSERT_TRUE(a.Acquire());
    std::atomic<bool> got{false};
    std::thread t([&] {
        got = b.Acquire();
        if (got)
            b.Release();
    });
    t.join();
    EXPECT_TRUE(got); // b is another mutex
    a.Release();
}

TEST(SingleInstance, SecondProcessSeesTheFirstUntilItDies) {
    HelperProcess first({"sem", "DoesGUIExist"});
    ASSERT_EQ(first.ReadLine(), "created");
    {
        HelperProcess second({"sem", "DoesGUIExist"});
        EXPECT_EQ(second.ReadLine(), "exists");
    }
    first.Kill(SIGKILL);
    first.Wait();
    HelperProcess third({"sem", "DoesGUIExist"});
    EXPECT_EQ(third.ReadLine(), "created");
    third.CloseInput();
    third.Wait();
    // Once its holder ended normally the name is free again, in this process too, and then held.
    EXPECT_FALSE(SemaphoreExists("DoesGUIExist"));
    EXPECT_TRUE(SemaphoreExists("DoesGUIExist"));
}

TEST(TerminatingInstance, NothingToDoWithoutARecord) {
    EXPECT_FALSE(KillTerminatingInstance());
}

TEST(TerminatingInstance, EndsAQuittingInstanceOfThisProgram) {
    HelperProcess quitting({"terminating"});
    ASSERT_EQ(quitting.ReadLine(), "published");
    // The next start of the same program ends it.
    HelperProcess next({"kill-terminating"});
    EXPECT_EQ(next.ReadLine(), "killed");
    int status = quitting.Wait();
    ASSERT_NE(status, -1);
    EXPECT_TRUE(WIFSIGNALED(status));
    // With the quitting instance gone there is nothing left to end.
    HelperProcess after({"kill-terminating"});
    EXPECT_EQ(after.ReadLine(), "none");
}

TEST(TerminatingInstance, RefusesAProcessThatIsNotThisProgram) {
    // This test executable publishes the record; to the helper it is another program.
    ASSERT_TRUE(PublishTerminating());
    HelperProcess next({"kill-terminating"});
    EXPECT_EQ(next.ReadLine(), "none");
    EXPECT_EQ(kill(getpid(), 0), 0); // still here
}

} // namespace
