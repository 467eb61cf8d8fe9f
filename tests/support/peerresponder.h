/*
 * Answers HTTP requests on a loopback port from one background thread, so a test can play the
 * other side of a peer conversation. The constructor listens and starts the thread; Serve then
 * reads a request, records it, picks a scripted answer or calls the serve function, replies and
 * closes the connection. Scripts and recorded requests are shared with the test's threads under
 * lock_. The destructor stops the thread before the socket is closed.
 */
#pragma once

#include "network/conversationhandler.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace testsupport {

// A tiny HTTP server on 127.0.0.1 that stands in for a friend's peer server: each POST's
// "Page-Type" header and body go to the serve function (the receiving side's handler), whose
// reply is sent back. Scripted answers (status and raw body) are served first, one per request.
// Requests are served one after another.
class PeerResponder {
  public:
    using TServe = std::function<TDirectReply(const std::string& pageType, const std::string& body)>;
    struct TRequest {
        std::string pageType;
        std::string body;
    };

    // The address the request being served came from (on the serving thread, inside serve).
    static std::string& RemoteAddress() {
        // Each thread has its own string, so the address can be read only on the thread that runs
        // Serve; on another thread it is empty.
        static thread_local std::string address;
        return address;
    }

    explicit PeerResponder(TServe serve) : serve_(std::move(serve)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // The port stays 0, which lets the kernel choose a free one, so several responders can run
        // side by side. getsockname below reads back the number chosen.
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd_, 64) != 0)
            throw std::runtime_error("peer responder cannot listen");
        socklen_t len = sizeof sa;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
        port_ = ntohs(sa.sin_port);
        // Started last, when the socket listens and port_ is set, since Serve uses the object at
        // once.
        thread_ = std::thread([this] { Serve(); });
    }
    ~PeerResponder() {
        ::shutdown(fd_, SHUT_RDWR);
        // The shutdown makes the blocked accept4 fail, which ends Serve. Closing comes after the
        // join, so the thread never accepts on a descriptor number that has been given out again.
        // A request still being served is finished first.
        thread_.join();
        ::close(fd_);
    }

    int Port() const { return port_; }
    void Script(int status, const std::string& body) {
        std::lock_guard<std::mutex> g(lock_);
        scripts_.push_back({status, body});
    }
    // Returns a copy, so the caller can walk through it while further requests are being recorded.
    std::deque<TRequest> Requests() {
        std::lock_guard<std::mutex> g(lock_);
        return requests_;
    }
    std::size_t Count() {
        std::lock_guard<std::mutex> g(lock_);
        return requests_.size();
    }

  private:
    static std::string HeaderValue(const std::string& head, const std::string& name) {
        std::string lower = head;
        for (char& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The leading line break makes the name match only at the start of a header line and
        // passes over the request line. Both sides are lowered, so "content-length" is found too,
        // while the value is cut from the untouched head.
        std::string key = "\r\n" + name + ":";
        for (char& c : key)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const auto at = lower.find(key);
        if (at == std::string::npos)
            return {};
        auto start = at + key.size();
        // For the last header no line break follows, as head was cut before the blank line; end is
        // then npos and substr takes the rest.
        const auto end = head.find("\r\n", start);
        while (start < end && head[start] == ' ')
            ++start;
        return head.substr(start, end - start);
    }

    void Serve() {
        for (;;) {
            sockaddr_in from{};
            socklen_t fromLen = sizeof from;
            const int c = ::accept4(fd_, reinterpret_cast<sockaddr*>(&from), &fromLen, SOCK_CLOEXEC);
            if (c < 0)
                return;
            char text[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
            RemoteAddress() = text;
            std::string data;
            char buf[8192];
            std::size_t headEnd = std::string::npos;
            while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
                const ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                data.append(buf, static_cast<std::size_t>(n));
            }
            if (headEnd == std::string::npos) {
                ::close(c);
                // A caller that closes before the blank line gets no answer and is not recorded.
                continue;
            }
            const std::string head = data.substr(0, headEnd);
            // The "0" in front makes a missing header read as length 0 instead of making stoul
            // throw; "12" becomes "012", still 12 in base ten.
            const std::size_t length = std::stoul("0" + HeaderValue(head, "Content-Length"));
            // recv may have brought part of the body along with the head. With the blank line
            // found at 120, the body starts at 124 and the loop fetches only what is lacking.
            std::string body = data.substr(headEnd + 4);
            while (body.size() < length) {
                const ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                body.append(buf, static_cast<std::size_t>(n));
            }
            const std::string pageType = HeaderValue(head, "Page-Type");
            int status = 200;
            std::string answer;
            std::string answerType;
            bool scripted = false;
            {
                std::lock_guard<std::mutex> g(lock_);
                // Recorded before the answer is sent, so a test that has received its answer
                // already finds the request in Requests and Count.
                requests_.push_back({pageType, body});
                if (!scripts_.empty()) {
                    status = scripts_.front().first;
                    answer = scripts_.front().second;
                    scripts_.pop_front();
                    scripted = true;
                }
            }
            if (!scripted) {
                // Called with lock_ released, so the serve function may itself use Script,
                // Requests or Count without a deadlock.
                const TDirectReply reply = serve_(pageType, body);
                status = reply.Status;
                answer = reply.Body;
                answerType = reply.PageType;
            }
            std::string response = "HTTP/1.1 " + std::to_string(status) + " Answer\r\n";
            if (!answerType.empty())
                response += "Page-Type: " + answerType + "\r\n";
            response +=
                "Content-Length: " + std::to_string(answer.size()) + "\r\nConnection: close\r\n\r\n" + answer;
            std::size_t sent = 0;
            while (sent < response.size()) {
                // MSG_NOSIGNAL turns a caller that has gone away into an error here; otherwise
                // SIGPIPE would by default end the test process. send may take only part, hence
                // the loop.
                const ssize_t n = ::send(c, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += static_cast<std::size_t>(n);
            }
            ::close(c);
        }
    }

    TServe serve_;
    int fd_ = -1;
    int port_ = 0;
    // Guards scripts_ and requests_; the other fields are set in the constructor before the thread
    // needs them.
    std::mutex lock_;
    std::deque<std::pair<int, std::string>> scripts_;
    std::deque<TRequest> requests_;
    std::thread thread_;
};

} // namespace testsupport
