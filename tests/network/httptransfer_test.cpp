// The one HTTP client and the peer server's kept-alive connections: exchanges reuse a connection,
// the server answers every request of a connection in order, and what a caller bounds stays bounded.
#include "common/services/httptransfer.h"

#include "common/services/httpdirect.h"
#include "network/peerhttpserver.h"
#include "tests/network/rawhttp.h"
#include "tests/network/stubbornpeers.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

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

// A server that answers each request with the next of its canned answers, byte for byte as given;
// each connection is served by a thread of its own, which reads a request's header and its
// Content-Length of body first. An answer that closes ends its connection after its bytes (none:
// the request goes unanswered).
class CannedServer {
  public:
    struct Answer {
        Answer(std::string b = {}, bool c = false, std::string l = {})
            : bytes(std::move(b)), closes(c), later(std::move(l)) {}
        std::string bytes;
        bool closes;
        // Sent on the connection a little after the answer, unasked, while it is idle.
        std::string later;
    };
    explicit CannedServer(std::vector<Answer> answers) : answers_(answers.begin(), answers.end()) {
        listener_ = networktest::ListenOnLoopback(8, port_);
        acceptor_ = std::thread([this] { Accept(); });
    }
    ~CannedServer() {
        stop_ = true;
        acceptor_.join();
        for (std::thread& t : connections_)
            t.join();
        ::close(listener_);
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/canned"; }
    int Accepted() const { return accepted_; }
    // Answers whose unasked bytes went out.
    int LaterSent() const { return laterSent_; }
    // The client addresses of the connections, in order.
    std::vector<std::string> Peers() {
        std::lock_guard<std::mutex> guard(lock_);
        return peers_;
    }

  private:
    // Waits for fd to be readable, while the server runs.
    bool Readable(int fd) {
        while (!stop_) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0)
                return true;
        }
        return false;
    }
    void Accept() {
        while (Readable(listener_)) {
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const int fd = ::accept4(listener_, reinterpret_cast<sockaddr*>(&from), &length, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            ++accepted_;
            char text[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
            {
                std::lock_guard<std::mutex> guard(lock_);
                peers_.push_back(text);
            }
            connections_.emplace_back([this, fd] { Serve(fd); });
        }
    }
    void Serve(int fd) {
        std::string in;
        for (;;) {
            // One request: its header, then its body.
            std::size_t end;
            while ((end = in.find("\r\n\r\n")) == std::string::npos)
                if (!Receive(fd, in))
                    return Close(fd);
            const std::size_t at = in.find("Content-Length: ");
            const std::size_t body = at < end ? std::stoul(in.substr(at + 16)) : 0;
            while (in.size() < end + 4 + body)
                if (!Receive(fd, in))
                    return Close(fd);
            in.erase(0, end + 4 + body);
            Answer answer;
            {
                std::lock_guard<std::mutex> guard(lock_);
                if (answers_.empty())
                    return Close(fd);
                answer = answers_.front();
                answers_.pop_front();
            }
            ::send(fd, answer.bytes.data(), answer.bytes.size(), MSG_NOSIGNAL);
            if (answer.closes)
                return Close(fd);
            if (!answer.later.empty()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                ::send(fd, answer.later.data(), answer.later.size(), MSG_NOSIGNAL);
                ++laterSent_;
            }
        }
    }
    static void Close(int fd) { ::close(fd); }
    bool Receive(int fd, std::string& in) {
        char buffer[4096];
        if (!Readable(fd))
            return false;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        in.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::atomic<int> laterSent_{0};
    std::mutex lock_;
    std::deque<Answer> answers_;
    std::vector<std::string> peers_;
    std::thread acceptor_;
    std::vector<std::thread> connections_; // the acceptor's alone until it is joined
};

// Asking for "http,https" takes libcurl's road; "http" alone the program's own, for what it serves.
THttpTransferResult Through(bool libcurl, THttpTransferRequest request) {
    if (libcurl)
        request.protocols = "http,https";
    return HttpTransfer(request);
}

TEST(HttpTransfer, BothRoadsReadWhatAServerSendsAlike) {
    const std::string big(300 * 1024, 'B');
    struct Case {
        const char* name;
        std::string answer;
        bool completed;
        long status;
        std::string body;
        std::size_t cap = 0;
    } cases[] = {
        {"a length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", true, 200, "hello"},
        {"a large body",
         "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(big.size()) + "\r\n\r\n" + big, true, 200,
         big},
        {"chunks",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=y\r\nhello\r\n6\r\n world\r\n0\r\n\r\n",
         true, 200, "hello world"},
        {"chunks of sizes of several hex digits",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1A\r\n" + std::string(26, 'x') +
             "\r\n00100\r\n" + std::string(256, 'y') + "\r\n2a3B\r\n" + std::string(0x2a3b, 'z') +
             "\r\n0\r\n\r\n",
         true, 200, std::string(26, 'x') + std::string(256, 'y') + std::string(0x2a3b, 'z')},
        {"the end of the connection", "HTTP/1.0 200 OK\r\n\r\nuntil the end", true, 200, "until the end"},
        {"an interim answer first",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok", true, 201, "ok"},
        {"an error status", "HTTP/1.1 500 Oops\r\nContent-Length: 4\r\n\r\nfail", true, 500, "fail"},
        {"bare line feeds", "HTTP/1.1 200 OK\nContent-Length: 3\n\nabc", true, 200, "abc"},
        {"cut inside the body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", false, 200, ""},
        {"cut inside a chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\nabc", false, 200,
         ""},
        {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", false, 0, ""},
        {"a chunk size of letters", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false, 200,
         ""},
        {"nothing at all", "", false, 0, ""},
        {"past the cap", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false, 200, "", 4},
        {"chunks past the cap",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n3\r\ndef\r\n0\r\n\r\n", false, 200,
         "", 4},
    };
    const std::string body = "question";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool libcurl : {false, true}) {
            SCOPED_TRACE(libcurl ? "libcurl" : "own road");
            CannedServer server({{c.answer, true}});
            THttpTransferRequest request = Post(server.Url(), body);
            request.maxAnswer = c.cap;
            const THttpTransferResult result = Through(libcurl, request);
            EXPECT_EQ(result.completed, c.completed) << result.error;
            EXPECT_EQ(result.error.empty(), c.completed);
            EXPECT_EQ(result.tooLarge, c.cap != 0);
            if (c.completed) {
                EXPECT_EQ(result.status, c.status);
                EXPECT_TRUE(result.answer == c.body) << result.answer.substr(0, 80);
            }
        }
    }
}

TEST(HttpTransfer, OwnRoadKeepsConnectionsAndReplacesOneTheServerClosed) {
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    const std::string body = "question";
    {
        // The second request meets its kept connection closed by the server after reading it: it
        // goes once more, on a new connection. The third reuses that one.
        CannedServer server({{ok}, {"", true}, {ok}, {ok}});
        for (int i = 0; i < 3; ++i) {
            const THttpTransferResult result = HttpTransfer(Post(server.Url(), body));
            ASSERT_TRUE(result.completed) << i << " " << result.error;
            EXPECT_EQ(result.answer, "ok");
        }
        EXPECT_EQ(server.Accepted(), 2);
        // Kept by the program's own road, not by libcurl's handles.
        EXPECT_GE(DirectHttpIdleConnections(), 1u);
    }
    {
        // A new connection that ends unanswered is a failure, not asked again; an answer that
        // asks to close is not kept.
        CannedServer server(
            {{"", true}, {"HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok"}, {ok}});
        THttpTransferResult result = HttpTransfer(Post(server.Url(), body));
        EXPECT_FALSE(result.completed);
        EXPECT_EQ(result.error, "Server returned nothing (no headers, no data)");
        EXPECT_EQ(server.Accepted(), 1);
        result = HttpTransfer(Post(server.Url(), body));
        ASSERT_TRUE(result.completed) << result.error;
        result = HttpTransfer(Post(server.Url(), body));
        ASSERT_TRUE(result.completed) << result.error;
        EXPECT_EQ(server.Accepted(), 3);
    }
    {
        // The connection leaves from the source asked for, and is kept for that source alone.
        CannedServer server({{ok}, {ok}, {ok}});
        THttpTransferRequest request = Post(server.Url(), body);
        request.localInterface = "host!127.0.0.2";
        ASSERT_TRUE(HttpTransfer(request).completed);
        ASSERT_TRUE(HttpTransfer(Post(server.Url(), body)).completed);
        ASSERT_TRUE(HttpTransfer(request).completed);
        EXPECT_EQ(server.Peers(), (std::vector<std::string>{"127.0.0.2", "127.0.0.1"}));
    }
    {
        // A server that says nothing: the total bound ends the exchange.
        CannedServer server({{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n"}});
        THttpTransferRequest request = Post(server.Url(), body);
        request.totalTimeoutMs = 300;
        const auto start = std::chrono::steady_clock::now();
        const THttpTransferResult result = HttpTransfer(request);
        EXPECT_FALSE(result.completed);
        EXPECT_TRUE(result.timedOut);
        EXPECT_EQ(result.error, "Timeout was reached");
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    }
}

// Whether an answer leaves its connection to be used again, each rule alone, on both roads: the
// second request goes on the first one's connection exactly when the first answer allows it. A
// connection that carried more than its answer, at once or later while idle, is not used again
// (the unasked bytes would be read as the next answer: "WRONG").
TEST(HttpTransfer, AConnectionIsUsedAgainOnlyWhenItsAnswerAllowsIt) {
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    const std::string unasked = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nWRONG";
    struct Case {
        const char* name;
        CannedServer::Answer first;
        std::string body;
        bool kept;
    } cases[] = {
        {"HTTP/1.1 with a length", {ok}, "ok", true},
        {"HTTP/1.1 with chunks",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n"},
         "ok",
         true},
        {"HTTP/1.1 asking close",
         {"HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok"},
         "ok",
         false},
        {"HTTP/1.0 with a length, keep-alive not asked",
         {"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok"},
         "ok",
         false},
        {"HTTP/1.0 with a length and keep-alive",
         {"HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 2\r\n\r\nok"},
         "ok",
         true},
        {"bytes nobody asked for right after the answer", {ok + unasked}, "ok", false},
        {"bytes nobody asked for while the connection is idle", {ok, false, unasked}, "ok", false},
    };
    const std::string body = "question";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool libcurl : {false, true}) {
            SCOPED_TRACE(libcurl ? "libcurl" : "own road");
            // The own road keeps its connections across servers' lives: none of an earlier case
            // may stand in for this one's (each server has a port of its own).
            CannedServer server({c.first, {ok}});
            THttpTransferResult result = Through(libcurl, Post(server.Url(), body));
            ASSERT_TRUE(result.completed) << result.error;
            EXPECT_EQ(result.answer, c.body);
            if (!c.first.later.empty()) {
                ASSERT_TRUE(testsupport::WaitUntil([&] { return server.LaterSent() == 1; }, 5000));
            }
            result = Through(libcurl, Post(server.Url(), body));
            ASSERT_TRUE(result.completed) << result.error;
            EXPECT_EQ(result.answer, "ok");
            EXPECT_EQ(server.Accepted(), c.kept ? 1 : 2);
        }
    }
}

// What reaching the server may take is the caller's connect bound, not the whole exchange's: at a
// port that never answers (its queue full, as at an address that drops what is sent to it) the
// transfer gives up once the connect bound has passed.
TEST(HttpTransfer, ReachingAServerThatNeverAnswersEndsAtTheConnectBound) {
    networktest::UnansweredPort silent;
    const std::string body = "question";
    const auto connectBound = std::chrono::milliseconds(400);
    for (const bool libcurl : {false, true}) {
        SCOPED_TRACE(libcurl ? "libcurl" : "own road");
        THttpTransferRequest request = Post(silent.Url(), body);
        request.connectTimeoutMs = connectBound.count();
        request.totalTimeoutMs = 30000;
        const auto start = std::chrono::steady_clock::now();
        const THttpTransferResult result = Through(libcurl, request);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_FALSE(result.completed);
        EXPECT_TRUE(result.timedOut) << result.error;
        EXPECT_EQ(result.status, 0);
        EXPECT_GE(took, connectBound);
        EXPECT_LT(took, connectBound + std::chrono::seconds(1));
    }
}

// A server that always has a little more to give or to take holds an exchange no longer than the
// caller's bound, whichever road it takes. Each server stops by itself after some seconds, so a
// client that would wait for it fails the bound instead of hanging.
TEST(HttpTransfer, ServersThatNeverFinishAreCutAtTheCallersBound) {
    using networktest::ScriptedServer;
    constexpr auto kServerGivesUp = std::chrono::seconds(8);
    // Sends text again and again, as fast as the client takes it, after the request's header.
    const auto flood = [kServerGivesUp](std::string head, std::string unit) {
        return [=](int fd, const std::atomic<bool>& stop) {
            if (!ScriptedServer::ReadHeader(fd, stop) || !ScriptedServer::SendAll(fd, head, stop))
                return;
            std::string block;
            while (block.size() < 1024 * 1024)
                block += unit;
            const auto end = std::chrono::steady_clock::now() + kServerGivesUp;
            while (std::chrono::steady_clock::now() < end && ScriptedServer::SendAll(fd, block, stop)) {
            }
        };
    };
    const auto trickle = [kServerGivesUp](int fd, const std::atomic<bool>& stop) {
        if (!ScriptedServer::ReadHeader(fd, stop))
            return;
        const std::string text = "HTTP/1.1 200 OK\r\nX-Slow: " + std::string(100000, 'a');
        const auto end = std::chrono::steady_clock::now() + kServerGivesUp;
        for (std::size_t at = 0; at < text.size() && std::chrono::steady_clock::now() < end; ++at) {
            if (!ScriptedServer::SendAll(fd, text.substr(at, 1), stop))
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    };
    const auto slowReader = [kServerGivesUp](int fd, const std::atomic<bool>& stop) {
        char buffer[2048];
        const auto end = std::chrono::steady_clock::now() + kServerGivesUp;
        while (std::chrono::steady_clock::now() < end && ScriptedServer::Readable(fd, stop) &&
               ::recv(fd, buffer, sizeof buffer, 0) > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    const std::string small = "question";
    const std::string large(24 * 1024 * 1024, 'q');
    struct Case {
        const char* name;
        ScriptedServer::Script script;
        const std::string* body;
    } cases[] = {
        {"interim answers without end", flood("", "HTTP/1.1 100 Continue\r\n\r\n"), &small},
        {"a body of small chunks without end",
         flood("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "1\r\nc\r\n"), &small},
        {"a header a byte at a time", trickle, &small},
        {"a request read a little at a time", slowReader, &large},
    };
    const auto bound = std::chrono::milliseconds(1000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool libcurl : {false, true}) {
            SCOPED_TRACE(libcurl ? "libcurl" : "own road");
            ScriptedServer server(c.script);
            THttpTransferRequest request = Post(server.Url(), *c.body);
            request.totalTimeoutMs = bound.count();
            request.discardAnswer = true; // counted, not kept: a flood's bytes are many
            const auto start = std::chrono::steady_clock::now();
            const THttpTransferResult result = Through(libcurl, request);
            const auto took = std::chrono::steady_clock::now() - start;
            EXPECT_FALSE(result.completed);
            EXPECT_FALSE(result.error.empty());
            EXPECT_LT(took, bound + std::chrono::seconds(1));
        }
    }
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
