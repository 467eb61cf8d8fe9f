// The one file of the network core that includes the HTTP library (Boost.Beast): it parses and
// writes HTTP over plain sockets, so that every wait is bounded and a stop can wake it.
#include "network/peerhttpserver.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>

namespace beast = boost::beast;
namespace http = beast::http;
using boost::system::error_code;

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string AddressText(const sockaddr_in& sa) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text);
    return text;
}

// A socket as a synchronous stream for the HTTP library: every read and write waits at most the
// time-out, and a shutdown of the socket from another thread ends the wait.
class TSocketStream {
  public:
    TSocketStream(int fd, int timeoutMs) : fd_(fd), timeoutMs_(timeoutMs) {}

    template <class Buffers> std::size_t read_some(const Buffers& buffers, error_code& ec) {
        ec = {};
        for (auto it = boost::asio::buffer_sequence_begin(buffers);
             it != boost::asio::buffer_sequence_end(buffers); ++it) {
            boost::asio::mutable_buffer b(*it);
            if (b.size() == 0)
                continue;
            if (!Wait(POLLIN, ec))
                return 0;
            const ssize_t n = ::recv(fd_, b.data(), b.size(), 0);
            if (n == 0) {
                ec = boost::asio::error::eof;
                return 0;
            }
            if (n < 0) {
                ec = error_code(errno, boost::system::system_category());
                return 0;
            }
            return static_cast<std::size_t>(n);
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
        if (!Wait(POLLOUT, ec))
            return 0;
        msghdr message{};
        message.msg_iov = pieces;
        message.msg_iovlen = count;
        const ssize_t n = ::sendmsg(fd_, &message, MSG_NOSIGNAL);
        if (n < 0) {
            ec = error_code(errno, boost::system::system_category());
            return 0;
        }
        return static_cast<std::size_t>(n);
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
            const int r = ::poll(&p, 1, timeoutMs_ > 0 ? timeoutMs_ : -1);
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
};

} // namespace

std::string THttpRequest::Header(const std::string& lowerName) const {
    const auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
}

struct THttpServer::TImpl {
    struct TListener {
        std::string address;
        std::uint16_t port = 0;
        int fd = -1;
        std::thread thread;
    };
    struct TConnection {
        std::thread thread;
        int fd = -1; // guarded by lock; -1 once the connection's thread has closed it
        bool done = false;
    };

    THttpHandler handler;
    THttpServerLimits limits;
    std::vector<std::pair<std::string, std::uint16_t>> bindings;
    std::vector<std::unique_ptr<TListener>> listeners;
    std::atomic<bool> stopping{false};
    bool active = false;

    // Guards connections; the handler runs without it.
    mutable std::mutex lock;
    std::list<std::shared_ptr<TConnection>> connections;
    int live = 0;

    void AcceptLoop(TListener& listener);
    void Serve(int fd);
    bool Answer(TSocketStream& stream, const THttpRequest& request, THttpResponse& response, unsigned version,
                bool keepAlive);
    void ReapLocked();
    void CloseListeners();
};

void THttpServer::TImpl::ReapLocked() {
    for (auto it = connections.begin(); it != connections.end();) {
        if ((*it)->done) {
            (*it)->thread.join();
            it = connections.erase(it);
        } else {
            ++it;
        }
    }
}

void THttpServer::TImpl::AcceptLoop(TListener& listener) {
    while (!stopping) {
        const int fd = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (stopping)
                break;
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            // Out of descriptors and the like: give the system a moment.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        std::lock_guard<std::mutex> guard(lock);
        ReapLocked();
        if (stopping || live >= limits.maxConnections) {
            ::close(fd);
            continue;
        }
        auto connection = std::make_shared<TConnection>();
        connection->fd = fd;
        connections.push_back(connection);
        ++live;
        connection->thread = std::thread([this, connection, fd] {
            Serve(fd);
            std::lock_guard<std::mutex> closing(lock);
            ::close(fd);
            connection->fd = -1;
            connection->done = true;
            --live;
        });
    }
}

void THttpServer::TImpl::Serve(int fd) {
    THttpRequest base;
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0) {
        base.localAddress = AddressText(sa);
        base.localPort = ntohs(sa.sin_port);
    }
    len = sizeof sa;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0) {
        base.remoteAddress = AddressText(sa);
        base.remotePort = ntohs(sa.sin_port);
    }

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
        http::request_parser<http::string_body> parser;
        parser.header_limit(static_cast<std::uint32_t>(limits.maxHeader));
        parser.body_limit(limits.maxBody);
        error_code ec;
        http::read(stream, buffer, parser, ec);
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
            request.headers[Lower(std::string(field.name_string()))] = std::string(field.value());
        request.body = std::move(message.body());

        THttpResponse response;
        handler(request, response);
        if (response.drop || !Answer(stream, request, response, message.version(), message.keep_alive()))
            return;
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
            ::shutdown(listener->fd, SHUT_RDWR);
    }
    for (auto& listener : listeners) {
        if (listener->thread.joinable())
            listener->thread.join();
        if (listener->fd >= 0)
            ::close(listener->fd);
    }
    listeners.clear();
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
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            impl_->CloseListeners();
            throw Exception("Cannot create a socket");
        }
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 64) != 0) {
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
    for (auto& listener : impl_->listeners) {
        TImpl::TListener* raw = listener.get();
        raw->thread = std::thread([this, raw] { impl_->AcceptLoop(*raw); });
    }
    impl_->active = !impl_->listeners.empty();
}

void THttpServer::Stop() {
    impl_->stopping = true;
    // The listeners first, so that no connection starts while the others are ended.
    impl_->CloseListeners();
    std::list<std::shared_ptr<TImpl::TConnection>> connections;
    {
        std::lock_guard<std::mutex> guard(impl_->lock);
        for (const auto& connection : impl_->connections) {
            if (connection->fd >= 0)
                ::shutdown(connection->fd, SHUT_RDWR);
        }
        connections.swap(impl_->connections);
    }
    for (const auto& connection : connections)
        connection->thread.join();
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
    return impl_->live;
}
