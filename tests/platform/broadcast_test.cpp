// The broadcast between processes: delivery to every listener in this and other processes, the
// answer awaited within the time-out, sockets of dead processes removed, names never used as paths.
#include "platform/broadcast.h"

#include "platform/folders.h"
#include "tests/support/helperprocess.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <mutex>
#include <string>
#include <vector>

using testsupport::HelperProcess;

namespace {

std::vector<std::string> RuntimeFiles() {
    std::vector<std::string> names;
    if (DIR* d = opendir(platform::RuntimeDir().c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(d);
    }
    return names;
}

std::size_t SocketsOf(const std::string& prefix) {
    std::size_t n = 0;
    for (const std::string& name : RuntimeFiles())
        n += name.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

} // namespace

TEST(Broadcast, ReachesEveryListenerInThisAndOtherProcesses) {
    std::mutex m;
    std::vector<std::string> got;
    auto own = platform::Listen("QVTestMessage", [&](const std::string& payload) {
        std::lock_guard<std::mutex> g(m);
        got.push_back(payload);
    });
    HelperProcess other({"broadcast-listen", "QVTestMessage"});
    ASSERT_TRUE(other.WaitFor("ready"));
    // A listener of another message hears nothing.
    HelperProcess stranger({"broadcast-listen", "QVOtherMessage"});
    ASSERT_TRUE(stranger.WaitFor("ready"));

    EXPECT_EQ(platform::Broadcast("QVTestMessage", "hello", 5000), 2);
    EXPECT_TRUE(other.WaitFor("got hello"));
    {
        std::lock_guard<std::mutex> g(m);
        EXPECT_EQ(got, std::vector<std::string>{"hello"});
    }
    // Empty and binary payloads travel whole; a sender in another process reaches this one.
    HelperProcess sender({"broadcast-send", "QVTestMessage", "from-helper", "5000"});
    EXPECT_EQ(sender.ReadLine(), "2");
    EXPECT_EQ(platform::Broadcast("QVTestMessage", std::string("a\0b", 3), 5000), 2);
    std::lock_guard<std::mutex> g(m);
    EXPECT_EQ(got, (std::vector<std::string>{"hello", "from-helper", std::string("a\0b", 3)}));
    other.CloseInput();
    stranger.CloseInput();
    EXPECT_EQ(other.Wait(), 0);
}

TEST(Broadcast, WithoutListenersNothingWaits) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(platform::Broadcast("QVNobodyListens", "x", 10000), 0);
    EXPECT_LT(Seconds(start), 2.0);
    // A listener that is gone takes its socket with it.
    {
        auto gone = platform::Listen("QVNobodyListens", [](const std::string&) {});
    }
    EXPECT_EQ(SocketsOf("bc-QVNobodyListens."), 0u);
    EXPECT_EQ(platform::Broadcast("QVNobodyListens", "x", 10000), 0);
}

TEST(Broadcast, SocketOfAKilledProcessIsRemovedAndCostsNoTime) {
    HelperProcess dead({"broadcast-listen", "QVStale"});
    ASSERT_TRUE(dead.WaitFor("ready"));
    dead.Kill(SIGKILL);
    dead.Wait();
    ASSERT_EQ(SocketsOf("bc-QVStale."), 1u);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(platform::Broadcast("QVStale", "x", 10000), 0);
    EXPECT_LT(Seconds(start), 2.0);
    EXPECT_EQ(SocketsOf("bc-QVStale."), 0u);
}

TEST(Broadcast, AListenerThatHangsCostsTheTimeOutAndNoMore) {
    HelperProcess hung({"broadcast-listen", "QVSlow", "hang"});
    ASSERT_TRUE(hung.WaitFor("ready"));
    std::atomic<int> heard{0};
    auto own = platform::Listen("QVSlow", [&](const std::string&) { ++heard; });
    const auto start = std::chrono::steady_clock::now();
    // The listener that answers is counted; the hung one is given up after the time-out.
    EXPECT_EQ(platform::Broadcast("QVSlow", "x", 300), 1);
    const double took = Seconds(start);
    EXPECT_GE(took, 0.25);
    EXPECT_LT(took, 5.0);
    EXPECT_EQ(heard.load(), 1);
    EXPECT_TRUE(hung.WaitFor("got x"));
    hung.Kill(SIGKILL);
    hung.Wait();
}

TEST(Broadcast, NamesAreEncodedNeverUsedAsPaths) {
    auto listener = platform::Listen("../../etc/x y", [](const std::string&) {});
    const std::string path = listener->SocketPath();
    const std::string dir = platform::RuntimeDir() + "/";
    ASSERT_EQ(path.rfind(dir, 0), 0u);
    EXPECT_EQ(path.find('/', dir.size()), std::string::npos);
    EXPECT_EQ(path.find(".."), std::string::npos);
    EXPECT_EQ(platform::Broadcast("../../etc/x y", "", 5000), 1);
    // An oversized payload is refused by the sender, not sent.
    EXPECT_EQ(
        platform::Broadcast("../../etc/x y", std::string(platform::kMaxBroadcastPayload + 1, 'x'), 5000), 0);
}
