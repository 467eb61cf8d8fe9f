#include "common/base/fpthread.h"

#include "tests/support/testhome.h"
#include "tests/support/wait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using testsupport::WaitUntil;

class Counting : public TSuspendedThread {
  public:
    explicit Counting(std::atomic<int>& alive) : alive_(alive) { ++alive_; }
    ~Counting() override { --alive_; }
    std::thread::id ranOn;

  protected:
    void Execute() override { ranOn = std::this_thread::get_id(); }

  private:
    std::atomic<int>& alive_;
};

class ThreadsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::EnsureCoreApp();
        TFPThread::SetRunningInLibrary(false);
    }
    void TearDown() override {
        TFPThread::SetRunningInLibrary(false);
        EXPECT_TRUE(TFPThread::WaitForAll(10000));
    }
};

TEST_F(ThreadsTest, RunInThreadRunsOnceWithItsArgumentAndFreesItself) {
    std::atomic<int> calls{0};
    int value = 41;
    std::atomic<void*> seen{nullptr};
    RunInThread(&value, [&](void* arg) {
        seen = arg;
        ++*static_cast<int*>(arg);
        ++calls;
    });
    ASSERT_TRUE(TFPThread::WaitForAll(10000));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen.load(), &value);
    EXPECT_EQ(value, 42);
    EXPECT_EQ(TFPThread::RunningCount(), 0);
}

TEST_F(ThreadsTest, HandlerRunsOnTheGuiThreadInTheProgram) {
    std::atomic<int> alive{0};
    auto* t = new Counting(alive);
    std::atomic<bool> handled{false};
    std::thread::id handlerThread, workerThread;
    t->OnTerminate = [&](TFPThread* sender) {
        handlerThread = std::this_thread::get_id();
        workerThread = static_cast<Counting*>(sender)->ranOn;
        handled = true;
    };
    t->Resume();
    ASSERT_TRUE(WaitUntil([&] { return handled.load() && alive == 0; }));
    EXPECT_EQ(handlerThread, std::this_thread::get_id()); // the GUI thread
    EXPECT_NE(workerThread, std::this_thread::get_id());
}

TEST_F(ThreadsTest, HandlerRunsOnTheWorkerInsideALibrary) {
    TFPThread::SetRunningInLibrary(true);
    std::atomic<int> alive{0};
    auto* t = new Counting(alive);
    std::atomic<bool> onWorker{false}, handled{false};
    t->OnTerminate = [&](TFPThread* sender) {
        onWorker = std::this_thread::get_id() == static_cast<Counting*>(sender)->ranOn;
        handled = true;
    };
    t->Resume();
    // No event processing here: the handler must not depend on the host's event loop.
    for (int i = 0; i < 1000 && !(handled && alive == 0); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(handled);
    EXPECT_TRUE(onWorker);
    EXPECT_EQ(alive, 0);
}

TEST_F(ThreadsTest, RunAndWaitKeepsTheEventLoopAlive) {
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(10);

    std::atomic<bool> finished{false};
    TWaitThread* running = nullptr;
    TWaitThread* seenWhileRunning = nullptr;
    RunAndWait(running, nullptr, [&](void*) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        finished = true;
    });
    seenWhileRunning = running;
    EXPECT_TRUE(finished);
    EXPECT_EQ(seenWhileRunning, nullptr); // cleared afterwards
    EXPECT_GE(ticks, 5);                  // the timer fired during the wait
}

TEST_F(ThreadsTest, RunAndWaitOffTheGuiThreadSimplyWaits) {
    std::atomic<bool> finished{false};
    std::thread other([&] {
        TWaitThread* t = nullptr;
        RunAndWait(t, nullptr, [&](void*) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            finished = true;
        });
    });
    other.join();
    EXPECT_TRUE(finished);
}

TEST_F(ThreadsTest, SynchronizeRunsOnTheGuiThreadWhileItWaitsForWorkers) {
    std::atomic<int> onGui{0};
    for (int i = 0; i < 4; ++i)
        RunInThread(nullptr, [&](void*) {
            TFPThread::Synchronize([&] {
                if (QThread::currentThread() == QCoreApplication::instance()->thread())
                    ++onGui;
            });
        });
    // WaitForAll on the GUI thread keeps serving them: no deadlock.
    EXPECT_TRUE(TFPThread::WaitForAll(10000));
    EXPECT_EQ(onGui, 4);
}

TEST_F(ThreadsTest, ProgramEndStopsAndJoinsWorkers) {
    class Looping : public TSuspendedThread {
      protected:
        void Execute() override {
            while (!Terminated())
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    };
    for (int i = 0; i < 3; ++i)
        (new Looping)->Resume();
    EXPECT_FALSE(TFPThread::WaitForAll(50)); // bounded: they do not stop by themselves
    TFPThread::TerminateAll();
    EXPECT_TRUE(TFPThread::WaitForAll(10000));
    EXPECT_EQ(TFPThread::RunningCount(), 0);
}

// A thread the owner keeps (not self-freeing) and waits for on the GUI thread while it needs the
// GUI thread itself: the wait must serve it, and the handler has run when the wait returns.
TEST_F(ThreadsTest, WaitForOnTheGuiThreadServesAWorkerThatSynchronises) {
    class Syncing : public TSuspendedThread {
      public:
        std::atomic<bool> ranOnGui{false};

      protected:
        void Execute() override {
            TFPThread::Synchronize(
                [this] { ranOnGui = QThread::currentThread() == QCoreApplication::instance()->thread(); });
        }
    };
    auto* t = new Syncing;
    t->FreeOnTerminate = false;
    bool handled = false;
    t->OnTerminate = [&](TFPThread*) { handled = true; };
    t->Resume();
    t->WaitFor();
    EXPECT_TRUE(t->ranOnGui);
    EXPECT_TRUE(handled);
    delete t;
}

// The owner waits on another thread and deletes the thread at once; the handler that was posted
// to the GUI thread must then leave the freed object alone (the sanitizer sees any touch).
TEST_F(ThreadsTest, AKeptThreadDeletedBeforeItsHandlerRanIsLeftAlone) {
    std::atomic<int> alive{0};
    auto* t = new Counting(alive);
    t->FreeOnTerminate = false;
    std::atomic<int> handled{0};
    t->OnTerminate = [&](TFPThread*) { ++handled; };
    std::thread owner([t] {
        t->Resume();
        t->WaitFor();
        delete t;
    });
    owner.join();
    EXPECT_EQ(alive, 0);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(handled, 0);
}

// Inside a library a self-freeing worker is freed on itself; when WaitForAll says none is left,
// its object is gone too (the program may end right after).
TEST_F(ThreadsTest, NoWorkerObjectOutlivesWaitForAll) {
    class SlowToFree : public TSuspendedThread {
      public:
        explicit SlowToFree(std::atomic<int>& alive) : alive_(alive) { ++alive_; }
        ~SlowToFree() override {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            --alive_;
        }

      protected:
        void Execute() override {}

      private:
        std::atomic<int>& alive_;
    };
    TFPThread::SetRunningInLibrary(true);
    std::atomic<int> alive{0};
    for (int i = 0; i < 3; ++i)
        (new SlowToFree(alive))->Resume();
    ASSERT_TRUE(TFPThread::WaitForAll(10000));
    EXPECT_EQ(alive, 0);
}

TEST_F(ThreadsTest, AnExceptionInExecuteStillEndsTheThread) {
    std::atomic<bool> handled{false};
    auto* t = new TSimpleThread(true, nullptr, [](void*) { throw std::runtime_error("boom"); });
    t->OnTerminate = [&](TFPThread*) { handled = true; };
    t->Resume();
    EXPECT_TRUE(WaitUntil([&] { return handled.load(); }));
}

} // namespace

namespace {

// A self-freeing worker that has nothing to do may end, and free itself, before the call that
// started it has returned; starting it must not touch it afterwards.
TEST_F(ThreadsTest, AWorkerThatEndsAtOnceIsNotTouchedByItsStart) {
    for (bool inLibrary : {true, false}) {
        TFPThread::SetRunningInLibrary(inLibrary);
        std::atomic<int> calls{0};
        for (int i = 0; i < 200; ++i)
            RunInThread(nullptr, [&calls](void*) { ++calls; });
        ASSERT_TRUE(TFPThread::WaitForAll(10000));
        EXPECT_EQ(calls, 200);
    }
}

} // namespace

namespace {

// Program end asks every running worker to stop while self-freeing workers end and free
// themselves: the ask must never reach a worker that is already gone (AddressSanitizer reports
// the use after free this guards against).
TEST_F(ThreadsTest, TerminateAllNeverTouchesAWorkerThatFreedItself) {
    TFPThread::SetRunningInLibrary(true);
    std::atomic<bool> stop{false};
    std::vector<std::thread> enders;
    for (int i = 0; i < 3; ++i)
        enders.emplace_back([&stop] {
            while (!stop.load())
                TFPThread::TerminateAll();
        });
    std::atomic<int> calls{0};
    for (int round = 0; round < 20; ++round) {
        for (int i = 0; i < 100; ++i)
            RunInThread(nullptr, [&calls](void*) { ++calls; });
        ASSERT_TRUE(TFPThread::WaitForAll(10000));
    }
    stop = true;
    for (auto& t : enders)
        t.join();
    EXPECT_EQ(calls, 2000);
    EXPECT_EQ(TFPThread::RunningCount(), 0);
}

} // namespace

// Calls one after another run on the worker the first one started; a call made while that worker
// is busy gets a worker of its own at once; WaitForAll ends the kept workers' waits rather than
// waiting out their idle time.
TEST_F(ThreadsTest, KeptThreadsServeCallsInTurnAndNeverMakeOneWait) {
    std::mutex m;
    std::condition_variable changed;
    std::vector<std::thread::id> ran;
    bool release = false;
    const auto record = [&] {
        std::lock_guard<std::mutex> g(m);
        ran.push_back(std::this_thread::get_id());
        changed.notify_all();
    };
    const auto ranCalls = [&](std::size_t n) {
        std::unique_lock<std::mutex> g(m);
        return changed.wait_for(g, std::chrono::seconds(10), [&] { return ran.size() >= n; });
    };

    RunOnKeptThread(record);
    ASSERT_TRUE(ranCalls(1));
    ASSERT_TRUE(WaitUntil([] { return KeptWorkersWaiting() == 1; }));
    RunOnKeptThread(record);
    ASSERT_TRUE(ranCalls(2));
    EXPECT_EQ(ran[0], ran[1]);

    ASSERT_TRUE(WaitUntil([] { return KeptWorkersWaiting() == 1; }));
    RunOnKeptThread([&] {
        record();
        std::unique_lock<std::mutex> g(m);
        changed.wait_for(g, std::chrono::seconds(10), [&] { return release; });
    });
    ASSERT_TRUE(ranCalls(3));
    RunOnKeptThread(record); // the kept worker is busy: this one does not wait for it
    EXPECT_TRUE(ranCalls(4));
    {
        std::lock_guard<std::mutex> g(m);
        release = true;
        changed.notify_all();
        EXPECT_EQ(ran[2], ran[0]);
        EXPECT_NE(ran[3], ran[2]);
    }

    ASSERT_TRUE(WaitUntil([] { return KeptWorkersWaiting() == 2; }));
    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(TFPThread::WaitForAll(10000));
    EXPECT_LT(timer.elapsed(), 10000); // well within the workers' idle time
    EXPECT_EQ(KeptWorkersWaiting(), 0);
    EXPECT_EQ(TFPThread::RunningCount(), 0);
}
