/*
 * Checks mutexes that are found by name: a mutex belongs to a thread, which may take it several
 * times, and it keeps out other threads and other processes. Contenders open an object of their
 * own under the same name, so ownership has to sit behind the name and not in the object. Joins
 * and lines read from the helper fix who holds the mutex at each check.
 */
#include "platform/namedmutex.h"

#include "platform/folders.h"
#include "tests/support/helperprocess.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using platform::NamedMutex;
using Outcome = platform::NamedMutex::Outcome;

namespace {

TEST(NamedMutex, TimedWaitAgainstAnotherThread) {
    NamedMutex mine("TimedThread");
    ASSERT_EQ(mine.Wait(0), Outcome::Signalled);
    std::atomic<int> outcome{-1};
    std::thread other([&] {
        NamedMutex same("TimedThread");
        const auto start = std::chrono::steady_clock::now();
        outcome = static_cast<int>(same.Wait(100));
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
        EXPECT_FALSE(same.Release()); // not its owner
    });
    // Joined before the release below: if the mutex were let go earlier, the other thread's wait
    // could succeed, and outcome could be read before it is set.
    other.join();
    EXPECT_EQ(outcome, static_cast<int>(Outcome::Timeout));
    EXPECT_TRUE(mine.Release());
    EXPECT_FALSE(mine.Release()); // released once only
}

// The count the plug-in host checks: every level of ownership the thread holds, and only its own.
TEST(NamedMutex, TheThreadCountsTheLevelsItHolds) {
    ASSERT_EQ(platform::HeldNamedMutexes(), 0);
    NamedMutex a("HeldCountA"), b("HeldCountB"), unnamed("");
    ASSERT_EQ(a.Wait(0), Outcome::Signalled);
    ASSERT_EQ(a.Wait(0), Outcome::Signalled); // recursive
    ASSERT_EQ(b.Wait(0), Outcome::Signalled);
    ASSERT_EQ(unnamed.Wait(0), Outcome::Signalled);
    // Two levels of a, one of b and one of unnamed make 4; the first three releases below leave
    // one level of a, hence 1.
    EXPECT_EQ(platform::HeldNamedMutexes(), 4);
    std::thread other([] {
        EXPECT_EQ(platform::HeldNamedMutexes(), 0);
        NamedMutex same("HeldCountA");
        EXPECT_EQ(same.Wait(10), Outcome::Timeout); // a failed wait holds nothing
        EXPECT_FALSE(same.Release());               // nor does a release of what it does not own
        EXPECT_EQ(platform::HeldNamedMutexes(), 0);
    });
    other.join();
    EXPECT_TRUE(a.Release());
    EXPECT_TRUE(b.Release());
    EXPECT_TRUE(unnamed.Release());
    EXPECT_EQ(platform::HeldNamedMutexes(), 1);
    EXPECT_TRUE(a.Release());
    // a was taken twice, so a third release is refused and must not push the count below 0.
    EXPECT_FALSE(a.Release());
    EXPECT_EQ(platform::HeldNamedMutexes(), 0);
}

TEST(NamedMutex, TimedWaitAgainstAnotherProcess) {
    testsupport::HelperProcess holder({"mutex-hold", "TimedProcess"});
    // Waiting for this line keeps the test from racing the helper to the mutex.
    ASSERT_EQ(holder.ReadLine(), "held");
    NamedMutex m("TimedProcess");
    EXPECT_EQ(m.Wait(0), Outcome::Timeout);
    EXPECT_EQ(m.Wait(150), Outcome::Timeout);
    // A timed-out wait leaves nothing held in this process: another thread may try again.
    holder.CloseInput();
    EXPECT_EQ(holder.Wait(), 0);
    std::thread other([] {
        NamedMutex same("TimedProcess");
        EXPECT_EQ(same.Wait(5000), Outcome::Signalled); // released properly: not abandoned
        same.Release();
    });
    other.join();
}

TEST(NamedMutex, NamesAreEncodedIntoFileNames) {
    NamedMutex m("../Quorvel_filedir/x");
    ASSERT_TRUE(m.Valid());
    ASSERT_EQ(m.Wait(1000), Outcome::Signalled);
    int entries = 0;
    bool found = false;
    if (DIR* d = opendir(platform::RuntimeDir().c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.')
                continue;
            ++entries;
            // The slashes and dots of the name are encoded, so it shows up as one plain entry of
            // this folder.
            found = found || platform::EncodeObjectName("mutex-", "../Quorvel_filedir/x") == e->d_name;
        }
        closedir(d);
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(entries, 1);
    m.Release();
}

} // namespace
