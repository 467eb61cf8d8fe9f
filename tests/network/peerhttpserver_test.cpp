// The HTTP transport of the peer server: its bounds on connections and on idle time.
#include "network/peerhttpserver.h"

#include "tests/network/rawhttp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

bool ClosedByServer(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0)
        return false;
    char byte;
    return ::recv(fd, &byte, 1, 0) == 0;
}

TEST(PeerHttpServer, ConnectionsBeyondTheLimitAreClosed) {
    THttpServerLimits limits;
    limits.maxConnections = 2;
    THttpServer server([](const THttpRequest&, THttpResponse& response) { response.body = "ok"; }, limits);
    server.AddBinding("127.0.0.1", 0);
    server.Start();
    const std::uint16_t port = server.Ports()[0];
    const int first = networktest::RawConnect("127.0.0.1", port);
    const int second = networktest::RawConnect("127.0.0.1", port);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    for (int i = 0; i < 200 && server.Connections() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(server.Connections(), 2);
    const int third = networktest::RawConnect("127.0.0.1", port);
    ASSERT_GE(third, 0);
    EXPECT_TRUE(ClosedByServer(third, 5000));
    ::close(third);
    // Once one goes, a new connection is served again.
    ::close(first);
    for (int i = 0; i < 200 && server.Connections() > 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(networktest::RawGet("127.0.0.1", port, "/").body, "ok");
    ::close(second);
    server.Stop();
    EXPECT_FALSE(server.Active());
    EXPECT_EQ(server.Connections(), 0);
}

TEST(PeerHttpServer, IdleAndHalfSentRequestsTimeOut) {
    THttpServerLimits limits;
    limits.ioTimeoutMs = 200;
    THttpServer server([](const THttpRequest&, THttpResponse& response) { response.body = "ok"; }, limits);
    server.AddBinding("127.0.0.1", 0);
    server.Start();
    const int idle = networktest::RawConnect("127.0.0.1", server.Ports()[0]);
    const int half = networktest::RawConnect("127.0.0.1", server.Ports()[0]);
    const std::string partial = "GET / HTTP/1.1\r\nHost: x\r\n";
    ::send(half, partial.data(), partial.size(), MSG_NOSIGNAL);
    EXPECT_TRUE(ClosedByServer(idle, 5000));
    EXPECT_TRUE(ClosedByServer(half, 5000));
    ::close(idle);
    ::close(half);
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
