/*
 * Runs one background thread that accepts connections one after another, reads each request's
 * headers, records the first line and sends a fixed answer. The constructor starts the thread only
 * once the socket is listening, and the destructor wakes and joins it before closing that socket.
 * One mutex guards the recorded lines and the two flags, and the condition variable parks a held
 * request until a flag changes.
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace networktest {

// A tiny HTTP server on a loopback address that stands in for a friend's server when the LAN
// module probes it: it answers every request with the given status and an empty body, and keeps
// the request lines it saw. With Hold() it keeps each request waiting until Release().
class LanResponder {
  public:
    explicit LanResponder(const std::string& host, int status = 200) : status_(status) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        inet_pton(AF_INET, host.c_str(), &sa.sin_addr);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd_, 64) != 0)
            throw std::runtime_error("responder cannot listen on " + host);
        // The port was left at zero, so the kernel chose a free one at bind; it is read back here
        // for Port().
        socklen_t len = sizeof sa;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
        port_ = ntohs(sa.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~LanResponder() {
        {
            std::lock_guard<std::mutex> g(lock_);
            stopping_ = true;
            // Clearing the hold as well lets a parked request finish, so that the join below can
            // return.
            held_ = false;
        }
        cv_.notify_all();
        ::shutdown(fd_, SHUT_RDWR);
        // The shutdown makes the blocked accept fail, which ends Serve. The descriptor is closed
        // only after the join, so its number cannot be reused while the thread still needs it.
        thread_.join();
        ::close(fd_);
    }

    int Port() const { return port_; }
    void Hold() {
        std::lock_guard<std::mutex> g(lock_);
        held_ = true;
    }
    void Release() {
        {
            std::lock_guard<std::mutex> g(lock_);
            held_ = false;
        }
        cv_.notify_all();
    }
    std::vector<std::string> Requests() {
        std::lock_guard<std::mutex> g(lock_);
        return requests_;
    }

  private:
    void Serve() {
        for (;;) {
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                return;
            std::string request;
            char buf[1024];
            // The whole text is searched each time, so a blank line split between two reads is
            // still found.
            while (request.find("\r\n\r\n") == std::string::npos && request.size() < 16384) {
                ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                request.append(buf, static_cast<std::size_t>(n));
            }
            std::unique_lock<std::mutex> lk(lock_);
            // Recorded before the wait, so a test can see that a held request has arrived.
            requests_.push_back(request.substr(0, request.find("\r\n")));
            // Waiting gives up the mutex, so Requests() and Release() work meanwhile; later
            // connections queue in the listen backlog.
            cv_.wait(lk, [&] { return !held_ || stopping_; });
            lk.unlock();
            const std::string answer = "HTTP/1.1 " + std::to_string(status_) +
                                       " Answer\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            // A client that has already hung up causes an ignored error here instead of a SIGPIPE
            // that would end the test process.
            [[maybe_unused]] auto sent = ::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
            ::close(c);
        }
    }

    int fd_ = -1;
    int port_ = 0;
    int status_;
    std::mutex lock_;
    std::condition_variable cv_;
    bool held_ = false;
    bool stopping_ = false;
    std::vector<std::string> requests_;
    std::thread thread_;
};

} // namespace networktest
