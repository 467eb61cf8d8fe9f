// The one HTTP client and the peer server's kept-alive connections: exchanges reuse a connection,
// the server answers every request of a connection in order, and what a caller bounds stays bounded.
#include "common/services/httptransfer.h"
#include "network/peerhttpserver.h"

#include "tests/network/rawhttp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

namespace {

// A server that echoes what it got and remembers the client ports it was asked from.
class EchoServer {
  public:
    EchoServer()
        : server_([this](const THttpRequest& request, THttpResponse& response) {
              {
                  std::lock_guard<std::mutex> guard(lock_);
                  ports_.insert(request.remotePort);
              }
              if (request.target == "/slow")
                  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
              if (request.target == "/big")
                  response.body.assign(200 * 1024, 'b');
              else
                  response.body = request.method + " " + request.target + " " + request.body;
          }) {
        server_.AddBinding("127.0.0.1", 0);
        server_.Start();
    }
    std::string Url(const std::string& target) const {
        return "http://127.0.0.1:" + std::to_string(server_.Ports()[0]) + target;
    }
    std::uint16_t Port() const { return server_.Ports()[0]; }
    std::size_t ClientPorts() {
        std::lock_guard<std::mutex> guard(lock_);
        return ports_.size();
    }
    THttpServer& Server() { return server_; }

  private:
    std::mutex lock_;
    std::set<std::uint16_t> ports_;
    THttpServer server_;
};

THttpTransferRequest Post(const std::string& url, const std::string& body) {
    THttpTransferRequest request;
    request.url = url;
    request.post = true;
    request.body = &body;
    request.headers = {"Content-Type: text/xml", "Expect:"};
    request.connectTimeoutMs = 5000;
    request.totalTimeoutMs = 10000;
    return request;
}

TEST(HttpTransfer, ExchangesWithOneServerReuseTheConnection) {
    EchoServer server;
    for (int i = 0; i < 5; ++i) {
        const std::string body = "message " + std::to_string(i);
        const THttpTransferResult result = HttpTransfer(Post(server.Url("/"), body));
        ASSERT_TRUE(result.completed) << result.error;
        EXPECT_EQ(result.status, 200);
        EXPECT_EQ(result.answer, "POST / " + body);
    }
    EXPECT_EQ(server.ClientPorts(), 1u);
    EXPECT_GE(HttpTransferIdleHandles(), 1u);

    // A probe asks for a connection of its own, and does not keep it.
    THttpTransferRequest probe;
    probe.url = server.Url("/probe");
    probe.freshConnection = true;
    std::string seen;
    probe.onConnected = [&](const std::string& localIp) { seen = localIp; };
    const THttpTransferResult result = HttpTransfer(probe);
    ASSERT_TRUE(result.completed) << result.error;
    EXPECT_EQ(result.answer, "GET /probe ");
    EXPECT_EQ(seen, "127.0.0.1");
    EXPECT_EQ(server.ClientPorts(), 2u);
    for (int i = 0; i < 200 && server.Server().Connections() > 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(server.Server().Connections(), 1);
}

TEST(HttpTransfer, BoundsAndFailuresComeBackAsResults) {
    EchoServer server;
    const std::string body = "x";

    THttpTransferRequest capped = Post(server.Url("/big"), body);
    capped.maxAnswer = 100 * 1024;
    THttpTransferResult result = HttpTransfer(capped);
    EXPECT_FALSE(result.completed);
    EXPECT_TRUE(result.tooLarge);

    THttpTransferRequest slow = Post(server.Url("/slow"), body);
    slow.totalTimeoutMs = 200;
    result = HttpTransfer(slow);
    EXPECT_FALSE(result.completed);
    EXPECT_TRUE(result.timedOut);
    EXPECT_FALSE(result.error.empty());

    std::atomic<bool> stop{true};
    THttpTransferRequest stopped = Post(server.Url("/slow"), body);
    stopped.stop = &stop;
    result = HttpTransfer(stopped);
    EXPECT_FALSE(result.completed);
    EXPECT_TRUE(result.aborted);

    // The caller's handler decides: its exception comes out of the transfer.
    THttpTransferRequest refused = Post(server.Url("/"), body);
    refused.freshConnection = true;
    refused.onConnected = [](const std::string&) { throw std::runtime_error("not this address"); };
    EXPECT_THROW(HttpTransfer(refused), std::runtime_error);

    // Nobody listens: an error text, no status.
    const std::uint16_t closedPort = server.Port();
    server.Server().Stop();
    result = HttpTransfer(Post("http://127.0.0.1:" + std::to_string(closedPort) + "/", body));
    EXPECT_FALSE(result.completed);
    EXPECT_EQ(result.status, 0);
    EXPECT_FALSE(result.error.empty());

    // After all of these the kept handles still serve a plain exchange.
    EchoServer again;
    result = HttpTransfer(Post(again.Url("/"), body));
    ASSERT_TRUE(result.completed) << result.error;
    EXPECT_EQ(result.answer, "POST / x");
}

// Reads count answers (each with a Content-Length) from fd, fewer when the server closes or stays
// silent; then whether the server closed the connection after them.
std::vector<std::string> ReadAnswers(int fd, std::size_t count, bool& closed) {
    std::vector<std::string> bodies;
    std::string text;
    closed = false;
    char buffer[65536];
    while (bodies.size() < count) {
        const std::size_t end = text.find("\r\n\r\n");
        if (end != std::string::npos) {
            const std::size_t at = text.find("Content-Length: ");
            const std::size_t length = at < end ? std::stoul(text.substr(at + 16)) : 0;
            if (text.size() >= end + 4 + length) {
                bodies.push_back(text.substr(end + 4, length));
                text.erase(0, end + 4 + length);
                continue;
            }
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0)
            return bodies;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            closed = true;
            return bodies;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    pollfd p{fd, POLLIN, 0};
    char byte;
    closed = text.empty() && ::poll(&p, 1, 300) > 0 && ::recv(fd, &byte, 1, 0) == 0;
    return bodies;
}

TEST(PeerHttpServerKeepAlive, RequestsOfOneConnectionAreAnsweredInOrder) {
    EchoServer server;
    const std::string large(3 * 1024 * 1024 + 7, 'L');
    struct Case {
        const char* name;
        std::string requests;
        std::vector<std::string> bodies;
        bool closes;
    } cases[] = {
        {"two pipelined requests, the first with a large body",
         "POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(large.size()) + "\r\n\r\n" +
             large + "GET /b HTTP/1.1\r\nHost: x\r\n\r\n",
         {"POST /a " + large, "GET /b "},
         false},
        {"close asked for",
         "GET /a HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\nGET /b HTTP/1.1\r\n\r\n",
         {"GET /a "},
         true},
        {"HTTP/1.0 without keep-alive", "GET /a HTTP/1.0\r\n\r\nGET /b HTTP/1.0\r\n\r\n", {"GET /a "}, true},
        {"HTTP/1.0 asking keep-alive",
         "GET /a HTTP/1.0\r\nConnection: keep-alive\r\n\r\nGET /b HTTP/1.0\r\n\r\n",
         {"GET /a ", "GET /b "},
         true},
        {"a broken request after a good one",
         "GET /a HTTP/1.1\r\nHost: x\r\n\r\nGARBAGE\r\n\r\n",
         {"GET /a "},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int fd = networktest::RawConnect("127.0.0.1", server.Port());
        ASSERT_GE(fd, 0);
        // Sent in pieces of odd sizes, so requests straddle the server's reads.
        for (std::size_t at = 0; at < c.requests.size(); at += 65521) {
            const std::string piece = c.requests.substr(at, 65521);
            ASSERT_EQ(::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL),
                      static_cast<ssize_t>(piece.size()));
        }
        bool closed = false;
        const std::vector<std::string> bodies = ReadAnswers(fd, c.bodies.size(), closed);
        ASSERT_EQ(bodies.size(), c.bodies.size());
        for (std::size_t i = 0; i < bodies.size(); ++i)
            EXPECT_TRUE(bodies[i] == c.bodies[i]) << "answer " << i << " differs";
        EXPECT_EQ(closed, c.closes);
        ::close(fd);
    }
}

} // namespace
