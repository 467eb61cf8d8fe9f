// The one file of the network core that includes the HTTP library (Boost.Beast): it parses and
// writes HTTP over plain sockets, so that every wait is bounded and a stop can wake it.
#include "network/peerhttpserver.h"

#include "common/base/textutils.h"

#include <arpa/inet.h>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

namespace beast = boost::beast;
namespace http = beast::http;
using boost::system::error_code;

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

std::string AddressText(const sockaddr_in& sa) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text);
    return text;
}

// A socket as a synchronous stream for the HTTP library: every read and write waits at most the
// time-out for progress, and no longer than the deadline when one is set; a shutdown of the socket
// from another thread ends the wait. Each read and write is tried at once and waits only when the
// socket has nothing to give or no room: a request that is there already (the usual case, since
// the connection was watched until it was readable) costs no wait, and a write never blocks in
// the kernel beyond the time-out for a reader that stopped reading.
class TSocketStream {
  public:
    using TClock = std::chrono::steady_clock;

    TSocketStream(int fd, int timeoutMs) : fd_(fd), timeoutMs_(timeoutMs) {}

    void SetDeadline(TClock::time_point deadline) { deadline_ = deadline; }
    void ClearDeadline() { deadline_.reset(); }

    template <class Buffers> std::size_t read_some(const Buffers& buffers, error_code& ec) {
        ec = {};
        for (auto it = boost::asio::buffer_sequence_begin(buffers);
             it != boost::asio::buffer_sequence_end(buffers); ++it) {
            boost::asio::mutable_buffer b(*it);
            if (b.size() == 0)
                continue;
            // A header that keeps coming in pieces is still bounded by its deadline.
            if (deadline_ && TClock::now() >= *deadline_) {
                ec = beast::error::timeout;
                return 0;
            }
            for (;;) {
                const ssize_t n = ::recv(fd_, b.data(), b.size(), MSG_DONTWAIT);
                if (n > 0)
                    return static_cast<std::size_t>(n);
                if (n == 0) {
                    ec = boost::asio::error::eof;
                    return 0;
                }
                if (errno == EINTR)
                    continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK) {
                    ec = error_code(errno, boost::system::system_category());
                    return 0;
                }
                if (!Wait(POLLIN, ec))
                    return 0;
            }
        }
        return 0;
    }
    template <class Buffers> std::size_t read_some(const Buffers& buffers) {
        error_code ec;
        const std::size_t n = read_some(buffers, ec);
        if (ec)
            throw boost::system::system_error(ec);
        return n;
    }
    // Sends as much of every buffer as the socket takes in one call: a response's header and
    // body leave together instead of as two small writes.
    template <class Buffers> std::size_t write_some(const Buffers& buffers, error_code& ec) {
        ec = {};
        constexpr std::size_t kMaxPieces = 16;
        iovec pieces[kMaxPieces];
        std::size_t count = 0;
        for (auto it = boost::asio::buffer_sequence_begin(buffers);
             it != boost::asio::buffer_sequence_end(buffers) && count < kMaxPieces; ++it) {
            boost::asio::const_buffer b(*it);
            if (b.size() == 0)
                continue;
            pieces[count].iov_base = const_cast<void*>(b.data());
            pieces[count].iov_len = b.size();
            ++count;
        }
        if (count == 0)
            return 0;
        msghdr message{};
        message.msg_iov = pieces;
        message.msg_iovlen = count;
        for (;;) {
            // What fits now goes now; the rest waits for room (at most the time-out) in the next call.
            const ssize_t n = ::sendmsg(fd_, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n >= 0)
                return static_cast<std::size_t>(n);
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                ec = error_code(errno, boost::system::system_category());
                return 0;
            }
            if (!Wait(POLLOUT, ec))
                return 0;
        }
    }
    template <class Buffers> std::size_t write_some(const Buffers& buffers) {
        error_code ec;
        const std::size_t n = write_some(buffers, ec);
        if (ec)
            throw boost::system::system_error(ec);
        return n;
    }

  private:
    bool Wait(short events, error_code& ec) {
        pollfd p{fd_, events, 0};
        for (;;) {
            int timeout = timeoutMs_ > 0 ? timeoutMs_ : -1;
            if (deadline_) {
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(*deadline_ - TClock::now()).count();
                const int until = static_cast<int>(std::max<std::int64_t>(0, left));
                timeout = timeout < 0 ? until : std::min(timeout, until);
            }
            const int r = ::poll(&p, 1, timeout);
            if (r > 0)
                return true;
            if (r == 0) {
                ec = beast::error::timeout;
                return false;
            }
            if (errno != EINTR) {
                ec = error_code(errno, boost::system::system_category());
                return false;
            }
        }
    }

    int fd_;
    int timeoutMs_;
    std::optional<TClock::time_point> deadline_;
};

} // namespace

std::string THttpRequest::Header(const std::string& lowerName) const {
    const auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
}

// How the connections are served. One reactor thread owns the listeners and every connection that
// is not being served: it accepts, watches idle connections (epoll) until they send a byte, queues
// them per remote address and hands them out in turn to connection threads, within maxPerAddress
// and maxConnections. A connection thread serves requests while they come; once its connection
// falls idle it hands it back (when others wait for a turn) or keeps waiting until the idle
// time-out. So a waiting connection costs a descriptor and a few bytes, never a thread or a buffer.
// A connection thread that handed its connection back waits for the next one it is given (and
// ends after workerIdleMs without one): turns taken and given back many times a second, as a
// friend's requests beyond maxPerAddress do, reuse the threads and what they keep (buffers, key
// schedules) rather than starting a thread for every request.
//
// Lock order: lock alone; the handler and every socket wait run without it.
struct THttpServer::TImpl {
    using TClock = std::chrono::steady_clock;

    struct TListener {
        std::string address;
        std::uint16_t port = 0;
        int fd = -1;
    };
    // A connection the reactor holds: idle (watched for its first or next byte) or ready (it has
    // bytes and waits for its turn).
    struct THeld {
        std::string address;
        TClock::time_point idleSince;
        bool ready = false;
    };
    // A connection thread: serving fd, or (fd -1) waiting among the idle ones to be given the next.
    struct TWorker {
        std::thread thread;
        std::condition_variable given;
        int fd = -1;
        std::string address;
        bool done = false; // its thread has ended: to be joined
    };
    // What a connection thread hands back to the reactor when it ends.
    struct TReturn {
        int fd = -1;
        std::string address;
        bool keep = false; // idle, to be watched again; else closed
    };
    struct TAddress {
        int serving = 0;
        std::deque<int> ready; // in arrival order
        int idle = 0;
    };

    THttpHandler handler;
    THttpServerLimits limits;
    std::vector<std::pair<std::string, std::uint16_t>> bindings;
    std::vector<std::unique_ptr<TListener>> listeners;
    std::atomic<bool> stopping{false};
    bool active = false;
    int heldCap = 0;

    int epollFd = -1;
    int wakeFd = -1;   // the reactor's: a connection thread returned, or Stop
    int demandFd = -1; // set while a ready connection waits for a turn: idle connection threads yield
    std::thread reactor;

    // Reactor state, touched by the reactor thread only.
    std::unordered_map<int, THeld> held;
    std::map<std::string, TAddress> addresses;
    std::string lastServed; // round robin over addresses
    int waitingReady = 0;
    bool listening = false;
    bool demandSet = false;
    TClock::time_point retryListen{};
    TClock::time_point nextIdleScan{};

    // Guards everything below, shared with the connection threads.
    mutable std::mutex lock;
    std::list<std::shared_ptr<TWorker>> workers;
    std::vector<std::shared_ptr<TWorker>> idleWorkers; // most recently idle last
    std::vector<TReturn> returns;
    bool reactorDone = false;
    int serving = 0;
    std::atomic<int> heldCount{0};

    void Run();
    void AcceptAll(TListener& listener);
    void SetListening(bool on);
    void Hold(int fd, const std::string& address, TClock::time_point idleSince);
    void MakeReady(int fd);
    void Dispatch();
    void Grant(int fd, const std::string& address);
    void TakeReturns();
    void CloseIdle(TClock::time_point now);
    void CloseHeld(int fd);
    void Serve(int fd, const std::string& address, bool& keep);
    void Work(const std::shared_ptr<TWorker>& worker);
    bool Answer(TSocketStream& stream, const THttpRequest& request, THttpResponse& response, unsigned version,
                bool keepAlive);
    void ReapLocked();
    void CloseListeners();
    void Wake(int fd);
};

namespace {

// Epoll tags: the wake descriptor and the listeners are told apart from connections by a high bit.
constexpr std::uint64_t kListenerTag = 1ull << 40;
constexpr std::uint64_t kWakeTag = 1ull << 41;

void Drain(int fd) {
    std::uint64_t value = 0;
    while (::read(fd, &value, sizeof value) > 0) {
    }
}

} // namespace

void THttpServer::TImpl::Wake(int fd) {
    const std::uint64_t one = 1;
    // An eventfd only refuses to count further when it is at its maximum, readable already.
    [[maybe_unused]] const ssize_t written = ::write(fd, &one, sizeof one);
}

void THttpServer::TImpl::ReapLocked() {
    for (auto it = workers.begin(); it != workers.end();) {
        if ((*it)->done) {
            (*it)->thread.join();
            it = workers.erase(it);
        } else {
            ++it;
        }
    }
}

void THttpServer::TImpl::SetListening(bool on) {
    if (listening == on)
        return;
    for (std::size_t i = 0; i < listeners.size(); ++i) {
        if (on) {
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.u64 = kListenerTag | i;
            ::epoll_ctl(epollFd, EPOLL_CTL_ADD, listeners[i]->fd, &event);
        } else {
            ::epoll_ctl(epollFd, EPOLL_CTL_DEL, listeners[i]->fd, nullptr);
        }
    }
    listening = on;
}

void THttpServer::TImpl::Hold(int fd, const std::string& address, TClock::time_point idleSince) {
    TAddress& peer = addresses[address];
    // One address's idle connections have a bound of their own: its longest idle one makes room.
    if (peer.idle >= limits.maxIdlePerAddress) {
        int oldest = -1;
        TClock::time_point since = TClock::time_point::max();
        for (const auto& [heldFd, entry] : held) {
            if (!entry.ready && entry.address == address && entry.idleSince < since) {
                oldest = heldFd;
                since = entry.idleSince;
            }
        }
        if (oldest >= 0)
            CloseHeld(oldest);
    }
    THeld entry;
    entry.address = address;
    entry.idleSince = idleSince;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = static_cast<std::uint64_t>(fd);
    if (::epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &event) != 0) {
        ::close(fd);
        return;
    }
    held.emplace(fd, std::move(entry));
    ++addresses[address].idle;
    ++heldCount;
}

void THttpServer::TImpl::CloseHeld(int fd) {
    const auto it = held.find(fd);
    if (it == held.end())
        return;
    TAddress& peer = addresses[it->second.address];
    if (it->second.ready) {
        peer.ready.erase(std::find(peer.ready.begin(), peer.ready.end(), fd));
        --waitingReady;
    } else {
        ::epoll_ctl(epollFd, EPOLL_CTL_DEL, fd, nullptr);
        --peer.idle;
    }
    if (peer.serving == 0 && peer.ready.empty() && peer.idle == 0)
        addresses.erase(it->second.address);
    held.erase(it);
    ::close(fd);
    --heldCount;
}

void THttpServer::TImpl::MakeReady(int fd) {
    const auto it = held.find(fd);
    if (it == held.end() || it->second.ready)
        return;
    ::epoll_ctl(epollFd, EPOLL_CTL_DEL, fd, nullptr);
    it->second.ready = true;
    TAddress& peer = addresses[it->second.address];
    --peer.idle;
    peer.ready.push_back(fd);
    ++waitingReady;
}

void THttpServer::TImpl::Dispatch() {
    // Turns go round the addresses, so one address's queue never holds back another's.
    while (waitingReady > 0) {
        {
            std::lock_guard<std::mutex> guard(lock);
            if (serving >= limits.maxConnections)
                break;
        }
        auto next = addresses.upper_bound(lastServed);
        bool granted = false;
        for (std::size_t n = 0; n < addresses.size(); ++n, ++next) {
            if (next == addresses.end())
                next = addresses.begin();
            TAddress& peer = next->second;
            if (peer.ready.empty() || peer.serving >= limits.maxPerAddress)
                continue;
            const int fd = peer.ready.front();
            peer.ready.pop_front();
            --waitingReady;
            ++peer.serving;
            lastServed = next->first;
            held.erase(fd); // still counted in heldCount: it is being served
            Grant(fd, next->first);
            granted = true;
            break;
        }
        if (!granted)
            break;
    }
    // Connection threads that sit idle give their places up while anyone waits.
    const bool demand = waitingReady > 0;
    if (demand && !demandSet)
        Wake(demandFd);
    else if (!demand && demandSet)
        Drain(demandFd);
    demandSet = demand;
}

void THttpServer::TImpl::Grant(int fd, const std::string& address) {
    std::lock_guard<std::mutex> guard(lock);
    ReapLocked();
    ++serving;
    if (!idleWorkers.empty()) {
        const std::shared_ptr<TWorker> worker = std::move(idleWorkers.back());
        idleWorkers.pop_back();
        worker->fd = fd;
        worker->address = address;
        worker->given.notify_one();
        return;
    }
    auto worker = std::make_shared<TWorker>();
    worker->fd = fd;
    worker->address = address;
    workers.push_back(worker);
    worker->thread = std::thread([this, worker] { Work(worker); });
}

void THttpServer::TImpl::Work(const std::shared_ptr<TWorker>& worker) {
    std::unique_lock<std::mutex> guard(lock);
    while (worker->fd >= 0) {
        const int fd = worker->fd;
        const std::string address = worker->address;
        guard.unlock();
        bool keep = false;
        Serve(fd, address, keep);
        guard.lock();
        --serving;
        --heldCount;
        worker->fd = -1;
        if (reactorDone || stopping) {
            ::close(fd);
            break;
        }
        returns.push_back({fd, address, keep});
        Wake(wakeFd);
        idleWorkers.push_back(worker);
        const bool given = worker->given.wait_for(guard, std::chrono::milliseconds(limits.workerIdleMs),
                                                  [&] { return worker->fd >= 0 || stopping; });
        if (!given || worker->fd < 0) {
            // Not given one in time, or stopping: no longer among the idle.
            const auto it = std::find(idleWorkers.begin(), idleWorkers.end(), worker);
            if (it != idleWorkers.end())
                idleWorkers.erase(it);
            break;
        }
    }
    worker->done = true;
}

void THttpServer::TImpl::TakeReturns() {
    std::vector<TReturn> taken;
    {
        std::lock_guard<std::mutex> guard(lock);
        taken.swap(returns);
        ReapLocked();
    }
    const TClock::time_point now = TClock::now();
    for (TReturn& back : taken) {
        TAddress& peer = addresses[back.address];
        --peer.serving;
        if (back.keep) {
            Hold(back.fd, back.address, now);
        } else {
            ::close(back.fd);
            if (peer.serving == 0 && peer.ready.empty() && peer.idle == 0)
                addresses.erase(back.address);
        }
    }
}

void THttpServer::TImpl::CloseIdle(TClock::time_point now) {
    if (limits.idleTimeoutMs <= 0 || now < nextIdleScan)
        return;
    nextIdleScan = now + std::chrono::milliseconds(std::max(10, std::min(limits.idleTimeoutMs / 4, 1000)));
    const auto limit = std::chrono::milliseconds(limits.idleTimeoutMs);
    std::vector<int> expired;
    for (const auto& [fd, entry] : held) {
        if (!entry.ready && now - entry.idleSince >= limit)
            expired.push_back(fd);
    }
    for (const int fd : expired)
        CloseHeld(fd);
}

void THttpServer::TImpl::AcceptAll(TListener& listener) {
    while (heldCount < heldCap) {
        sockaddr_in sa{};
        socklen_t len = sizeof sa;
        const int fd = ::accept4(listener.fd, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                // Out of descriptors and the like: the backlog waits a moment.
                SetListening(false);
                retryListen = TClock::now() + std::chrono::milliseconds(100);
            }
            return;
        }
        Hold(fd, AddressText(sa), TClock::now());
    }
}

void THttpServer::TImpl::Run() {
    constexpr int kMaxEvents = 256;
    epoll_event events[kMaxEvents];
    SetListening(true);
    while (!stopping) {
        TakeReturns();
        const TClock::time_point now = TClock::now();
        CloseIdle(now);
        if (!listening && heldCount < heldCap && now >= retryListen)
            SetListening(true);
        Dispatch();
        if (listening && heldCount >= heldCap)
            SetListening(false);

        // Sleep until something happens, the next idle connection could expire, or the listeners
        // may be tried again.
        int timeout = -1;
        if (!held.empty() && limits.idleTimeoutMs > 0)
            timeout = std::max(10, std::min(limits.idleTimeoutMs / 4, 1000));
        if (!listening)
            timeout = timeout < 0 ? 100 : std::min(timeout, 100);
        const int count = ::epoll_wait(epollFd, events, kMaxEvents, timeout);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < count && !stopping; ++i) {
            const std::uint64_t tag = events[i].data.u64;
            if (tag == kWakeTag) {
                Drain(wakeFd);
            } else if ((tag & kListenerTag) != 0) {
                const std::size_t index = static_cast<std::size_t>(tag & ~kListenerTag);
                if (listening && index < listeners.size())
                    AcceptAll(*listeners[index]);
            } else {
                MakeReady(static_cast<int>(tag));
            }
        }
    }
    // Stop: what the reactor holds is closed here; connection threads close their own.
    std::lock_guard<std::mutex> guard(lock);
    reactorDone = true;
    for (const TReturn& back : returns)
        ::close(back.fd);
    returns.clear();
    for (const auto& [fd, entry] : held)
        ::close(fd);
    heldCount -= static_cast<int>(held.size());
    held.clear();
    addresses.clear();
    waitingReady = 0;
}

void THttpServer::TImpl::Serve(int fd, const std::string& address, bool& keep) {
    keep = false;
    THttpRequest base;
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0) {
        base.localAddress = AddressText(sa);
        base.localPort = ntohs(sa.sin_port);
    }
    len = sizeof sa;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0)
        base.remotePort = ntohs(sa.sin_port);
    base.remoteAddress = address;

    // A kept-alive connection carries request after request: an answer must leave at once, not
    // wait (Nagle) for the acknowledgement of its previous piece, which the client delays.
    const int noDelay = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    TSocketStream stream(fd, limits.ioTimeoutMs);
    // The parser reads as much as the buffer has room for (at least 512 bytes, at most 64 KiB):
    // room made once here lets a request arrive in a few large reads rather than hundreds of
    // small ones, and the buffer is kept for every request of a kept-alive connection.
    beast::flat_buffer buffer;
    buffer.reserve(kReadChunk);
    while (!stopping) {
        // The header's time starts when its first byte can be read: the reactor saw one, or the
        // previous request left some in the buffer, or the wait below saw one.
        stream.SetDeadline(TClock::now() + std::chrono::milliseconds(limits.headerTimeoutMs));
        http::request_parser<http::string_body> parser;
        parser.header_limit(static_cast<std::uint32_t>(limits.maxHeader));
        parser.body_limit(limits.maxBody);
        error_code ec;
        http::read_header(stream, buffer, parser, ec);
        stream.ClearDeadline();
        if (!ec && !parser.is_done()) {
            // A client that waits for leave to send its body gets it: the body's size is within
            // the limit already, or reading the header had failed.
            const auto expect = parser.get().find(http::field::expect);
            if (expect != parser.get().end() && parser.get().version() >= 11 &&
                beast::iequals(expect->value(), "100-continue")) {
                http::response<http::empty_body> proceed{http::status::continue_, 11};
                http::write(stream, proceed, ec);
            }
            if (!ec)
                http::read(stream, buffer, parser, ec);
        }
        if (ec) {
            if (ec == http::error::body_limit || ec == http::error::header_limit) {
                http::response<http::empty_body> refused{http::status::payload_too_large, 11};
                refused.keep_alive(false);
                refused.prepare_payload();
                http::write(stream, refused, ec);
            }
            return;
        }
        http::request<http::string_body> message = parser.release();
        THttpRequest request = base;
        request.method = std::string(message.method_string());
        request.target = std::string(message.target());
        for (const auto& field : message)
            request.headers[AsciiLower(std::string(field.name_string()))] = std::string(field.value());
        request.body = std::move(message.body());

        THttpResponse response;
        handler(request, response);
        if (response.drop || !Answer(stream, request, response, message.version(), message.keep_alive()))
            return;
        if (buffer.size() > 0)
            continue;
        // Idle between requests: the next one is served here, unless someone waits for a turn;
        // then the connection goes back to the reactor and this thread ends.
        pollfd waits[2] = {{fd, POLLIN, 0}, {demandFd, POLLIN, 0}};
        const int r = ::poll(waits, 2, limits.idleTimeoutMs > 0 ? limits.idleTimeoutMs : -1);
        if (r < 0 && errno != EINTR)
            return;
        if (r == 0)
            return; // idle too long: closed
        if ((waits[0].revents & POLLIN) == 0 || (waits[1].revents & POLLIN) != 0) {
            keep = (waits[0].revents & (POLLERR | POLLHUP)) == 0;
            return;
        }
    }
}

namespace {

class TSerializerWriter final : public THttpBodyWriter {
  public:
    TSerializerWriter(TSocketStream& stream, http::response<http::buffer_body>& message,
                      http::response_serializer<http::buffer_body>& serializer)
        : stream_(stream), message_(message), serializer_(serializer) {}
    bool Write(const char* data, std::size_t size) override {
        if (failed_)
            return false;
        if (size == 0)
            return true;
        message_.body().data = const_cast<char*>(data);
        message_.body().size = size;
        message_.body().more = true;
        error_code ec;
        http::write(stream_, serializer_, ec);
        if (ec == http::error::need_buffer)
            ec = {};
        failed_ = static_cast<bool>(ec);
        return !failed_;
    }
    bool Finish() {
        if (failed_)
            return false;
        message_.body().data = nullptr;
        message_.body().size = 0;
        message_.body().more = false;
        error_code ec;
        http::write(stream_, serializer_, ec);
        return !ec;
    }

  private:
    TSocketStream& stream_;
    http::response<http::buffer_body>& message_;
    http::response_serializer<http::buffer_body>& serializer_;
    bool failed_ = false;
};

} // namespace

bool THttpServer::TImpl::Answer(TSocketStream& stream, const THttpRequest& request, THttpResponse& response,
                                unsigned version, bool keepAlive) {
    const bool head = request.method == "HEAD";
    error_code ec;
    if (!response.stream || head) {
        http::response<http::string_body> message{static_cast<http::status>(response.status), version};
        for (const auto& [name, value] : response.headers)
            message.set(name, value);
        message.keep_alive(keepAlive);
        if (head) {
            // The size of the body that a GET would get, without the body.
            if (!response.stream)
                message.content_length(response.body.size());
            else if (response.contentLength >= 0)
                message.content_length(static_cast<std::uint64_t>(response.contentLength));
            http::response_serializer<http::string_body> serializer{message};
            http::write_header(stream, serializer, ec);
        } else {
            message.body() = std::move(response.body);
            message.prepare_payload();
            http::write(stream, message, ec);
        }
        return !ec && keepAlive;
    }

    // A streamed body: its length when known; otherwise it ends with the connection.
    const bool known = response.contentLength >= 0;
    http::response<http::buffer_body> message{static_cast<http::status>(response.status), version};
    for (const auto& [name, value] : response.headers)
        message.set(name, value);
    if (known)
        message.content_length(static_cast<std::uint64_t>(response.contentLength));
    message.keep_alive(keepAlive && known);
    message.body().data = nullptr;
    message.body().more = true;
    http::response_serializer<http::buffer_body> serializer{message};
    http::write_header(stream, serializer, ec);
    if (ec)
        return false;
    TSerializerWriter writer(stream, message, serializer);
    response.stream(writer);
    if (!writer.Finish())
        return false;
    return keepAlive && known;
}

void THttpServer::TImpl::CloseListeners() {
    for (auto& listener : listeners) {
        if (listener->fd >= 0)
            ::close(listener->fd);
    }
    listeners.clear();
    listening = false;
}

THttpServer::THttpServer(THttpHandler handler, THttpServerLimits limits) : impl_(std::make_unique<TImpl>()) {
    impl_->handler = std::move(handler);
    impl_->limits = limits;
}

THttpServer::~THttpServer() {
    Stop();
}

void THttpServer::AddBinding(const std::string& address, std::uint16_t port) {
    impl_->bindings.emplace_back(address, port);
}

void THttpServer::ClearBindings() {
    impl_->bindings.clear();
}

void THttpServer::Start() {
    Stop();
    impl_->stopping = false;
    for (const auto& [address, port] : impl_->bindings) {
        auto listener = std::make_unique<TImpl::TListener>();
        listener->address = address;
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        if (::inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) {
            impl_->CloseListeners();
            throw Exception("Not an address to bind: " + address);
        }
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            impl_->CloseListeners();
            throw Exception("Cannot create a socket");
        }
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, SOMAXCONN) != 0) {
            const int error = errno;
            ::close(fd);
            impl_->CloseListeners();
            throw Exception("Could not bind socket. Address " + address + ":" + std::to_string(port) + " : " +
                            std::strerror(error));
        }
        socklen_t len = sizeof sa;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
        listener->port = ntohs(sa.sin_port);
        listener->fd = fd;
        impl_->listeners.push_back(std::move(listener));
    }
    if (impl_->listeners.empty())
        return;
    impl_->epollFd = ::epoll_create1(EPOLL_CLOEXEC);
    impl_->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    impl_->demandFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (impl_->epollFd < 0 || impl_->wakeFd < 0 || impl_->demandFd < 0) {
        const int error = errno;
        for (int* fd : {&impl_->epollFd, &impl_->wakeFd, &impl_->demandFd}) {
            if (*fd >= 0)
                ::close(*fd);
            *fd = -1;
        }
        impl_->CloseListeners();
        throw Exception(std::string("Cannot watch the listeners: ") + std::strerror(error));
    }
    epoll_event wake{};
    wake.events = EPOLLIN;
    wake.data.u64 = kWakeTag;
    ::epoll_ctl(impl_->epollFd, EPOLL_CTL_ADD, impl_->wakeFd, &wake);
    // Held connections stay within the descriptor limit, leaving room for the rest of the
    // process (databases, the client connections to friends, plug-ins).
    constexpr rlim_t kReserved = 256;
    rlimit files{};
    int cap = impl_->limits.maxHeld;
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY)
        cap = static_cast<int>(std::min<rlim_t>(static_cast<rlim_t>(cap), files.rlim_cur > kReserved * 2
                                                                              ? files.rlim_cur - kReserved
                                                                              : files.rlim_cur / 2));
    impl_->heldCap = std::max(cap, 1);
    impl_->reactorDone = false;
    impl_->demandSet = false;
    impl_->reactor = std::thread([this] { impl_->Run(); });
    impl_->active = true;
}

void THttpServer::Stop() {
    impl_->stopping = true;
    // The reactor first, so that no connection is accepted or handed out while the others end.
    if (impl_->reactor.joinable()) {
        impl_->Wake(impl_->wakeFd);
        impl_->reactor.join();
    }
    impl_->CloseListeners();
    std::list<std::shared_ptr<TImpl::TWorker>> workers;
    {
        std::lock_guard<std::mutex> guard(impl_->lock);
        for (const auto& worker : impl_->workers) {
            if (worker->fd >= 0)
                ::shutdown(worker->fd, SHUT_RDWR);
            worker->given.notify_one();
        }
        workers.swap(impl_->workers);
        impl_->idleWorkers.clear();
    }
    for (const auto& worker : workers)
        worker->thread.join();
    for (int* fd : {&impl_->epollFd, &impl_->wakeFd, &impl_->demandFd}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
    impl_->active = false;
}

bool THttpServer::Active() const {
    return impl_->active;
}

std::vector<std::uint16_t> THttpServer::Ports() const {
    std::vector<std::uint16_t> ports;
    for (const auto& listener : impl_->listeners)
        ports.push_back(listener->port);
    return ports;
}

int THttpServer::Connections() const {
    std::lock_guard<std::mutex> guard(impl_->lock);
    return impl_->serving;
}

int THttpServer::HeldConnections() const {
    return impl_->heldCount;
}
