// The HTTP transport of the peer server: connections wait for their turn per remote address, one
// address never holds back another, and idle, half-sent and unread connections time out.
#include "network/peerhttpserver.h"

#include "tests/network/rawhttp.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

int ConnectFrom(const std::string& source, std::uint16_t port) {
    return networktest::RawConnectFrom(source, "127.0.0.1", port);
}

void SendText(int fd, const std::string& text) {
    ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

std::string Request(const std::string& body = "", bool keepAlive = false) {
    return "POST /x HTTP/1.1\r\nHost: peer\r\n" + std::string(keepAlive ? "" : "Connection: close\r\n") +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Reads one answer (its header and a body of Content-Length bytes); empty when the server closed or
// said nothing for timeoutMs.
std::string ReadAnswer(int fd, int timeoutMs = 10000) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const std::size_t end = text.find("\r\n\r\n");
        if (end != std::string::npos) {
            const std::size_t length = text.find("Content-Length: ");
            const std::size_t size = length == std::string::npos ? 0 : std::stoul(text.substr(length + 16));
            if (text.size() >= end + 4 + size)
                return text;
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            return {};
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return {};
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

bool ClosedByServer(int fd, int timeoutMs) {
    char buffer[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            return false;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return true;
    }
}

template <class Condition> bool WaitFor(Condition condition, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Counts the handler's calls that run at once.
struct TConcurrency {
    std::atomic<int> now{0};
    std::atomic<int> most{0};
    void Enter() {
        const int value = ++now;
        int seen = most;
        while (value > seen && !most.compare_exchange_weak(seen, value)) {
        }
    }
    void Leave() { --now; }
};

TEST(PeerHttpServer, ConcurrentRequestsFromOneAddressAreAllAnsweredInTurn) {
    THttpServerLimits limits;
    limits.maxPerAddress = 3;
    limits.maxConnections = 5;
    TConcurrency calls;
    THttpServer server(
        [&](const THttpRequest& request, THttpResponse& response) {
            calls.Enter();
            std::this_thread::sleep_for(2ms);
            response.body = "ok " + request.body;
            calls.Leave();
        },
        limits);
    server.AddBinding("127.0.0.1", 0);
    server.Start();
    const std::uint16_t port = server.Ports()[0];

    // All 200 are connected and have sent their request before the first answer is read.
    constexpr int kRequests = 200;
    std::vector<int> clients;
    for (int i = 0; i < kRequests; ++i) {
        const int fd = ConnectFrom("127.0.0.5", port);
        ASSERT_GE(fd, 0);
        clients.push_back(fd);
        SendText(fd, Request(std::to_string(i)));
    }
    int answered = 0;
    for (int i = 0; i < kRequests; ++i) {
        const std::string answer = ReadAnswer(clients[i]);
        EXPECT_EQ(answer.compare(0, 12, "HTTP/1.1 200"), 0) << "request " << i;
        const std::string body = "ok " + std::to_string(i);
        if (answer.size() >= body.size() &&
            answer.compare(answer.size() - body.size(), body.size(), body) == 0)
            ++answered;
        ::close(clients[i]);
    }
    EXPECT_EQ(answered, kRequests);
    // One address never had more than its share served at once.
    EXPECT_LE(calls.most.load(), limits.maxPerAddress);
    EXPECT_TRUE(WaitFor([&] { return server.HeldConnections() == 0; }));
}

TEST(PeerHttpServer, ConnectionsOfOneAddressDoNotHoldBackAnother) {
    // The stranger holds a thousand idle connections: room for them and for the server's ends.
    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    if (files.rlim_cur != RLIM_INFINITY && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    const int idleCount = files.rlim_cur == RLIM_INFINITY
                              ? 1000
                              : std::min<int>(1000, static_cast<int>(files.rlim_cur / 2) - 600);
    ASSERT_GT(idleCount, 100);

    THttpServerLimits limits;
    limits.maxPerAddress = 2;
    limits.maxConnections = 4;
    limits.maxIdlePerAddress = 2000;
    // Time-outs far beyond the test: the friend is served because the stranger holds no turn of
    // his, not because the stranger's connections expired.
    limits.idleTimeoutMs = 600000;
    limits.headerTimeoutMs = 600000;
    limits.ioTimeoutMs = 600000;
    THttpServer server(
        [&](const THttpRequest& request, THttpResponse& response) {
            if (request.target == "/big") {
                // More than the socket buffers hold: the write stalls on a reader that never reads.
                response.contentLength = 256 * 1024 * 1024;
                response.stream = [&](THttpBodyWriter& writer) {
                    const std::string block(1 << 20, 'b');
                    for (int i = 0; i < 256 && writer.Write(block.data(), block.size()); ++i) {
                    }
                };
                return;
            }
            response.body = "served";
        },
        limits);
    server.AddBinding("127.0.0.1", 0);
    server.Start();
    const std::uint16_t port = server.Ports()[0];

    std::vector<int> stranger;
    for (int i = 0; i < idleCount; ++i) {
        const int fd = ConnectFrom("127.0.0.3", port);
        ASSERT_GE(fd, 0);
        stranger.push_back(fd);
    }
    // Half-sent requests, a slow reader and a half-sent body take the stranger's turns and queue
    // the rest of his.
    for (int i = 0; i < 3; ++i) {
        const int fd = ConnectFrom("127.0.0.3", port);
        ASSERT_GE(fd, 0);
        SendText(fd, "POST /x HTTP/1.1\r\nHost: p");
        stranger.push_back(fd);
    }
    const int reader = ConnectFrom("127.0.0.3", port);
    ASSERT_GE(reader, 0);
    SendText(reader, "GET /big HTTP/1.1\r\nHost: p\r\n\r\n");
    stranger.push_back(reader);
    const int body = ConnectFrom("127.0.0.3", port);
    ASSERT_GE(body, 0);
    SendText(body, "POST /x HTTP/1.1\r\nHost: p\r\nContent-Length: 1000\r\n\r\nabc");
    stranger.push_back(body);
    EXPECT_TRUE(WaitFor([&] { return server.HeldConnections() >= idleCount + 5; }));
    EXPECT_TRUE(WaitFor([&] { return server.Connections() == limits.maxPerAddress; }));

    // The friend at another address is answered, request after request.
    for (int i = 0; i < 3; ++i) {
        const int fd = ConnectFrom("127.0.0.2", port);
        ASSERT_GE(fd, 0);
        SendText(fd, Request());
        const std::string answer = ReadAnswer(fd);
        EXPECT_EQ(answer.compare(0, 12, "HTTP/1.1 200"), 0);
        EXPECT_NE(answer.find("served"), std::string::npos);
        ::close(fd);
    }
    // The friend's last turn ends on the server a moment after his answer was read.
    EXPECT_TRUE(WaitFor([&] { return server.Connections() <= limits.maxPerAddress; }));
    for (const int fd : stranger)
        ::close(fd);
    server.Stop();
    EXPECT_EQ(server.HeldConnections(), 0);
}

TEST(PeerHttpServer, IdleHalfSentAndUnreadConnectionsTimeOut) {
    THttpServerLimits limits;
    limits.idleTimeoutMs = 200;
    limits.headerTimeoutMs = 300;
    limits.ioTimeoutMs = 300;
    std::atomic<bool> writeFailed{false};
    THttpServer server(
        [&](const THttpRequest& request, THttpResponse& response) {
            if (request.target == "/whole") {
                // An answer in one piece, larger than the socket takes at once.
                response.body.assign(32 * 1024 * 1024, 'w');
                return;
            }
            if (request.target != "/big") {
                response.body = "ok";
                return;
            }
            response.contentLength = 256 * 1024 * 1024;
            response.stream = [&](THttpBodyWriter& writer) {
                const std::string block(1 << 20, 'b');
                for (int i = 0; i < 256; ++i) {
                    if (!writer.Write(block.data(), block.size())) {
                        writeFailed = true;
                        return;
                    }
                }
            };
        },
        limits);
    server.AddBinding("127.0.0.1", 0);
    server.Start();
    const std::uint16_t port = server.Ports()[0];

    const int idle = ConnectFrom("127.0.0.4", port);
    const int half = ConnectFrom("127.0.0.4", port);
    const int body = ConnectFrom("127.0.0.4", port);
    const int trickle = ConnectFrom("127.0.0.4", port);
    const int reader = ConnectFrom("127.0.0.4", port);
    const int whole = ConnectFrom("127.0.0.4", port);
    SendText(half, "GET / HTTP/1.1\r\nHost: x\r\n");
    SendText(body, "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nabc");
    SendText(reader, "GET /big HTTP/1.1\r\nHost: x\r\n\r\n");
    SendText(whole, "GET /whole HTTP/1.1\r\nHost: x\r\n\r\n");
    // A header sent a byte at a time, each well within the read time-out, still has to be whole
    // within the header's time.
    std::atomic<bool> trickleClosed{false};
    std::thread dribble([&] {
        const std::string header = "GET / HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(200, 'p');
        for (const char c : header) {
            if (::send(trickle, &c, 1, MSG_NOSIGNAL) != 1) {
                trickleClosed = true;
                return;
            }
            std::this_thread::sleep_for(50ms);
        }
    });
    EXPECT_TRUE(ClosedByServer(idle, 5000));
    EXPECT_TRUE(ClosedByServer(half, 5000));
    EXPECT_TRUE(ClosedByServer(body, 5000));
    dribble.join();
    EXPECT_TRUE(trickleClosed);
    // The readers never read: the stalled writes give up and the connections' threads end, the
    // one-piece answer's too (its write waits for room in the time-out, not in the kernel).
    EXPECT_TRUE(WaitFor([&] { return writeFailed.load(); }));
    EXPECT_TRUE(WaitFor([&] { return server.Connections() == 0; }));
    // A kept-alive connection that stays idle is closed as well, after its answer.
    const int kept = ConnectFrom("127.0.0.4", port);
    SendText(kept, Request("", true));
    EXPECT_EQ(ReadAnswer(kept).compare(0, 12, "HTTP/1.1 200"), 0);
    EXPECT_TRUE(ClosedByServer(kept, 5000));
    for (const int fd : {idle, half, body, trickle, reader, whole, kept})
        ::close(fd);
}

TEST(PeerHttpServer, KeptAliveConnectionGivesItsTurnUpWhileIdle) {
    THttpServerLimits limits;
    limits.maxConnections = 1;
    limits.maxPerAddress = 1;
    THttpServer server(
        [](const THttpRequest& request, THttpResponse& response) { response.body = request.body; }, limits);
    server.AddBinding("127.0.0.1", 0);
    server.Start();
    const std::uint16_t port = server.Ports()[0];

    const int kept = ConnectFrom("127.0.0.6", port);
    SendText(kept, Request("first", true));
    EXPECT_NE(ReadAnswer(kept).find("first"), std::string::npos);
    // The only turn is the kept connection's; it is idle, so another address gets it.
    const int other = ConnectFrom("127.0.0.7", port);
    SendText(other, Request("other"));
    EXPECT_NE(ReadAnswer(other).find("other"), std::string::npos);
    // The kept connection is still open and served again.
    SendText(kept, Request("second", true));
    EXPECT_NE(ReadAnswer(kept).find("second"), std::string::npos);
    ::close(other);
    ::close(kept);
}

// More kept-alive connections from one address than its turns, each with a request always
// outstanding: every answer gives a turn back and the next waiting connection takes it. The
// threads that served keep serving (what they keep, buffers and key schedules, stays warm): a
// turn handed over never starts a thread of its own.
TEST(PeerHttpServer, TurnsHandedOverReuseTheServingThreads) {
    THttpServerLimits limits;
    limits.maxPerAddress = 2;
    std::atomic<int> threads{0};
    THttpServer server(
        [&](const THttpRequest& request, THttpResponse& response) {
            thread_local bool counted = false;
            if (!counted) {
                counted = true;
                ++threads;
            }
            response.body = request.body;
        },
        limits);
    server.AddBinding("127.0.0.1", 0);
    server.Start();
    const std::uint16_t port = server.Ports()[0];

    constexpr int kConnections = 6;
    constexpr int kRounds = 30;
    std::vector<int> clients;
    for (int i = 0; i < kConnections; ++i) {
        clients.push_back(ConnectFrom("127.0.0.8", port));
        ASSERT_GE(clients.back(), 0);
        SendText(clients.back(), Request("0", true));
    }
    int answered = 0;
    for (int round = 0; round < kRounds; ++round) {
        for (int i = 0; i < kConnections; ++i) {
            const std::string answer = ReadAnswer(clients[i]);
            if (answer.size() > 0 && answer.back() == static_cast<char>('0' + round % 10))
                ++answered;
            if (round + 1 < kRounds)
                SendText(clients[i], Request(std::to_string((round + 1) % 10), true));
        }
    }
    EXPECT_EQ(answered, kConnections * kRounds);
    // Turns went round all six connections (a connection thread each before): still about as
    // many threads as turns. A thread ends only after workerIdleMs.
    EXPECT_LE(threads.load(), limits.maxPerAddress + 2);
    for (const int fd : clients)
        ::close(fd);
}

TEST(PeerHttpServer, ExpectContinueIsAnswered) {
    THttpServerLimits limits;
    limits.maxBody = 4096;
    THttpServer server([](const THttpRequest& request,
                          THttpResponse& response) { response.body = std::to_string(request.body.size()); },
                       limits);
    server.AddBinding("127.0.0.1", 0);
    server.Start();
    const std::uint16_t port = server.Ports()[0];

    const int fd = ConnectFrom("127.0.0.1", port);
    SendText(fd, "POST / HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 2000\r\n\r\n");
    const std::string proceed = ReadAnswer(fd);
    EXPECT_EQ(proceed.compare(0, 25, "HTTP/1.1 100 Continue\r\n\r\n"), 0) << proceed;
    SendText(fd, std::string(2000, 'd'));
    const std::string answer = ReadAnswer(fd);
    EXPECT_EQ(answer.compare(0, 12, "HTTP/1.1 200"), 0) << answer;
    EXPECT_EQ(answer.substr(answer.size() - 4), "2000");
    ::close(fd);

    // A body over the limit is refused before the client is asked for it.
    const int large = ConnectFrom("127.0.0.1", port);
    SendText(large, "POST / HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 9000\r\n\r\n");
    EXPECT_EQ(ReadAnswer(large).compare(0, 12, "HTTP/1.1 413"), 0);
    ::close(large);
}

TEST(PeerHttpServer, BadBindingListensNowhere) {
    THttpServer server([](const THttpRequest&, THttpResponse&) {});
    server.AddBinding("127.0.0.1", 0);
    server.AddBinding("not-an-address", 0);
    EXPECT_THROW(server.Start(), Exception);
    EXPECT_FALSE(server.Active());
    EXPECT_TRUE(server.Ports().empty());
}

} // namespace
