#pragma once
// Servers on the loopback that do not play along: one that runs a script of its own on every
// connection it accepts (it may answer without end, a byte at a time, or never), and a port whose
// connections never complete.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace networktest {

// The address 127.0.0.1:port.
inline sockaddr_in LoopbackAddress(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

// A socket listening on 127.0.0.1 with that backlog, on a port the system chose (port).
inline int ListenOnLoopback(int backlog, std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = LoopbackAddress(0);
    socklen_t length = sizeof a;
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd, backlog), 0);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    port = ntohs(a.sin_port);
    return fd;
}

// A loopback port nobody listens on: bound, read and closed again.
inline std::uint16_t ClosedLoopbackPort() {
    std::uint16_t port = 0;
    ::close(ListenOnLoopback(1, port));
    return port;
}

// A listener on 127.0.0.1 that hands every connection to script on a thread of its own. A script
// must end soon once stop reads true (the destructor sets it and joins them).
class ScriptedServer {
  public:
    using Script = std::function<void(int fd, const std::atomic<bool>& stop)>;
    explicit ScriptedServer(Script script) : script_(std::move(script)) {
        listener_ = ListenOnLoopback(16, port_);
        acceptor_ = std::thread([this] { Accept(); });
    }
    ~ScriptedServer() {
        stop_ = true;
        acceptor_.join();
        for (std::thread& t : connections_)
            t.join();
        ::close(listener_);
    }
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    std::uint16_t Port() const { return port_; }
    std::string Url(const std::string& target = "/") const {
        return "http://127.0.0.1:" + std::to_string(port_) + target;
    }
    int Accepted() const { return accepted_; }

    // Helpers for scripts. Reads up to the end of a request's header; false when the connection
    // ended or stop was set first.
    static bool ReadHeader(int fd, const std::atomic<bool>& stop) {
        std::string in;
        char buffer[4096];
        while (in.find("\r\n\r\n") == std::string::npos) {
            if (!Readable(fd, stop))
                return false;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return false;
            in.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    }
    // Waits for fd to be readable while stop is not set.
    static bool Readable(int fd, const std::atomic<bool>& stop) {
        while (!stop) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0)
                return true;
        }
        return false;
    }
    // Sends all of text unless the connection ends or stop is set; false then.
    static bool SendAll(int fd, const std::string& text, const std::atomic<bool>& stop) {
        std::size_t at = 0;
        while (at < text.size() && !stop) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            const ssize_t n = ::send(fd, text.data() + at, text.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            if (n <= 0)
                return false;
            at += static_cast<std::size_t>(n);
        }
        return at == text.size();
    }

  private:
    void Accept() {
        while (Readable(listener_, stop_)) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            ++accepted_;
            connections_.emplace_back([this, fd] {
                script_(fd, stop_);
                ::close(fd);
            });
        }
    }

    Script script_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::thread acceptor_;
    std::vector<std::thread> connections_; // the acceptor's alone until it is joined
};

// A port on 127.0.0.1 where a connection never completes, as at an address that drops what is
// sent to it: its listener's queue is full (filled here) and nobody accepts, so the kernel drops
// every further opening and the caller's connect waits for an answer that never comes.
class UnansweredPort {
  public:
    UnansweredPort() {
        listener_ = ListenOnLoopback(0, port_);
        const sockaddr_in a = LoopbackAddress(port_);
        // Fillers until one no longer completes: the queue is full from then on.
        for (int i = 0; i < 16; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            const int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
            pollfd p{fd, POLLOUT, 0};
            const bool done = rc == 0 || (errno == EINPROGRESS && ::poll(&p, 1, 200) > 0);
            if (!done) {
                ::close(fd);
                full_ = true;
                break;
            }
            fillers_.push_back(fd);
        }
        EXPECT_TRUE(full_) << "the listener's queue never filled";
    }
    ~UnansweredPort() {
        for (const int fd : fillers_)
            ::close(fd);
        ::close(listener_);
    }
    UnansweredPort(const UnansweredPort&) = delete;
    UnansweredPort& operator=(const UnansweredPort&) = delete;

    std::uint16_t Port() const { return port_; }
    std::string Url(const std::string& target = "/") const {
        return "http://127.0.0.1:" + std::to_string(port_) + target;
    }

  private:
    int listener_ = -1;
    std::uint16_t port_ = 0;
    bool full_ = false;
    std::vector<int> fillers_;
};

} // namespace networktest
