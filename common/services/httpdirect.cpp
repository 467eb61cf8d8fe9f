#include "common/services/httpdirect.h"

#include "common/base/textutils.h"
#include "common/services/httpanswer.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

// Kept connections: per address and source at most (a download keeps up to 16 blocks in flight to
// one friend, each on a connection of its own, and Browse or Find may ask him meanwhile), and in
// all; unused this long, one is closed rather than tried (a peer server closes an idle connection
// after two minutes).
constexpr std::size_t kKeptPerKey = 32;
constexpr std::size_t kKeptInAll = 64;
constexpr auto kMaxIdle = std::chrono::seconds(60);
// One read of the answer at most.
constexpr std::size_t kReadChunk = 64 * 1024;
// Reaching the server when the caller gives no bound (libcurl's own default).
constexpr long kDefaultConnectMs = 300000;

struct TTarget {
    sockaddr_storage address{};
    socklen_t length = 0;
    sockaddr_storage source{};
    socklen_t sourceLength = 0;
    std::string host; // the Host header's value
    std::string path;
    std::string key; // what a kept connection is found by
};

// A numeric address of family (AF_UNSPEC: either), as a socket address with port.
bool NumericAddress(const std::string& text, int family, int port, sockaddr_storage& out, socklen_t& length) {
    out = {};
    if (family != AF_INET6) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&out);
        if (::inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
            v4->sin_family = AF_INET;
            v4->sin_port = htons(static_cast<std::uint16_t>(port));
            length = sizeof(sockaddr_in);
            return true;
        }
    }
    if (family != AF_INET) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&out);
        if (::inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
            v6->sin6_family = AF_INET6;
            v6->sin6_port = htons(static_cast<std::uint16_t>(port));
            length = sizeof(sockaddr_in6);
            return true;
        }
    }
    return false;
}

// "http://" + a numeric host (IPv6 in brackets) + maybe ":port" + a path of plain characters.
// Anything else (a name, user details, a fragment, a scheme of another case) is libcurl's.
bool ParseUrl(const std::string& url, TTarget& target) {
    static constexpr char kScheme[] = "http://";
    if (url.compare(0, sizeof kScheme - 1, kScheme) != 0)
        return false;
    std::size_t at = sizeof kScheme - 1;
    std::string host;
    bool v6 = false;
    if (at < url.size() && url[at] == '[') {
        const std::size_t close = url.find(']', at);
        if (close == std::string::npos)
            return false;
        host = url.substr(at + 1, close - at - 1);
        at = close + 1;
        v6 = true;
    } else {
        const std::size_t end = std::min(url.find_first_of(":/", at), url.size());
        host = url.substr(at, end - at);
        at = end;
    }
    int port = 80;
    if (at < url.size() && url[at] == ':') {
        ++at;
        std::size_t digits = 0;
        port = 0;
        for (; at < url.size() && url[at] >= '0' && url[at] <= '9' && digits < 5; ++at, ++digits)
            port = port * 10 + (url[at] - '0');
        if (digits == 0 || port < 1 || port > 65535)
            return false;
    }
    if (at < url.size() && url[at] != '/')
        return false;
    target.path = at < url.size() ? url.substr(at) : "/";
    for (const char c : target.path)
        if (c <= ' ' || c >= 0x7F || c == '#')
            return false;
    if (!NumericAddress(host, v6 ? AF_INET6 : AF_INET, port, target.address, target.length))
        return false;
    target.host = v6 ? "[" + host + "]" : host;
    if (port != 80)
        target.host += ":" + std::to_string(port);
    return true;
}

bool Qualifies(const THttpTransferRequest& request, TTarget& target) {
    if (request.protocols == nullptr || std::strcmp(request.protocols, "http") != 0 ||
        !request.proxy.host.empty() || request.freshConnection || request.onConnected ||
        request.stop != nullptr || request.abort)
        return false;
    if (!ParseUrl(request.url, target))
        return false;
    if (!request.localInterface.empty()) {
        // Only the "host!" form (an address, never an interface's name) of the target's family.
        static constexpr char kHost[] = "host!";
        if (request.localInterface.compare(0, sizeof kHost - 1, kHost) != 0 ||
            !NumericAddress(request.localInterface.substr(sizeof kHost - 1), target.address.ss_family, 0,
                            target.source, target.sourceLength))
            return false;
    }
    target.key = target.host + " " + request.localInterface;
    return true;
}

// The request line and header. libcurl's defaults (Accept, a POST's Content-Type) unless the caller
// gives or removes them ("Name:" with no value removes one). False for a header this road does not
// write as libcurl would: one that is no "Name: value", holds a line end, asks for "100 Continue",
// or sets what frames the request.
bool BuildHead(const THttpTransferRequest& request, const TTarget& target, std::size_t bodySize,
               std::string& head) {
    bool accept = true, contentType = request.post;
    std::string given;
    for (const std::string& line : request.headers) {
        const std::size_t colon = line.find(':');
        if (colon == 0 || colon == std::string::npos ||
            line.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
            return false;
        const std::string name = AsciiLower(std::string_view(line).substr(0, colon));
        if (name == "host" || name == "content-length" || name == "transfer-encoding" || name == "connection")
            return false;
        if (name == "accept")
            accept = false;
        else if (name == "content-type")
            contentType = false;
        const std::size_t value = line.find_first_not_of(" \t", colon + 1);
        if (value == std::string::npos)
            continue; // removes a header of libcurl's; none other is written here
        if (name == "expect")
            return false;
        given.append(line).append("\r\n");
    }
    head.clear();
    head.reserve(128 + given.size());
    head.append(request.post ? "POST " : "GET ").append(target.path).append(" HTTP/1.1\r\nHost: ");
    head.append(target.host).append("\r\n");
    if (accept)
        head.append("Accept: */*\r\n");
    head.append(given);
    if (request.post) {
        if (contentType)
            head.append("Content-Type: application/x-www-form-urlencoded\r\n");
        head.append("Content-Length: ").append(std::to_string(bodySize)).append("\r\n");
    }
    head.append("\r\n");
    return true;
}

class TDeadline {
  public:
    explicit TDeadline(long ms) : bounded_(ms > 0), at_(TClock::now() + std::chrono::milliseconds(ms)) {}
    TDeadline(const TDeadline& outer, long ms) : TDeadline(outer) {
        const auto inner = TClock::now() + std::chrono::milliseconds(ms);
        if (ms > 0 && (!bounded_ || inner < at_)) {
            bounded_ = true;
            at_ = inner;
        }
    }
    bool Expired() const { return bounded_ && TClock::now() >= at_; }
    // For poll: -1 when unbounded.
    int RemainingMs() const {
        if (!bounded_)
            return -1;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(at_ - TClock::now()).count();
        return static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
    }

  private:
    bool bounded_;
    TClock::time_point at_;
};

// poll on one socket until events, the deadline, or an error: the revents, 0 when the time ran out.
short Wait(int fd, short events, const TDeadline& deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, deadline.RemainingMs());
        if (n > 0)
            return p.revents;
        if (n == 0)
            return 0;
        if (errno != EINTR)
            return POLLERR;
    }
}

// The connections kept after an answer, most recently used last. Never freed, as libcurl's handles
// are not: a thread may still give one back while the process ends.
class TKeptConnections {
  public:
    // A kept connection to key that still stands, or -1.
    int Take(const std::string& key) {
        std::vector<int> stale;
        int found = -1;
        {
            std::lock_guard<std::mutex> guard(lock_);
            const auto now = TClock::now();
            for (std::size_t i = idle_.size(); i-- > 0;) {
                if (idle_[i].key != key)
                    continue;
                const int fd = idle_[i].fd;
                const bool old = now - idle_[i].since > kMaxIdle;
                idle_.erase(idle_.begin() + static_cast<std::ptrdiff_t>(i));
                // Readable while idle: the server closed it, or sent what nobody asked for.
                pollfd p{fd, POLLIN, 0};
                if (old || ::poll(&p, 1, 0) != 0) {
                    stale.push_back(fd);
                    continue;
                }
                found = fd;
                break;
            }
        }
        for (const int fd : stale)
            ::close(fd);
        return found;
    }
    void Give(const std::string& key, int fd) {
        std::vector<int> dropped;
        {
            std::lock_guard<std::mutex> guard(lock_);
            const auto now = TClock::now();
            idle_.push_back({key, fd, now});
            // Beyond the count for its key, and any connection unused too long (of a friend gone).
            std::size_t same = 0;
            for (std::size_t i = idle_.size(); i-- > 0;) {
                if ((idle_[i].key == key && ++same > kKeptPerKey) || now - idle_[i].since > kMaxIdle) {
                    dropped.push_back(idle_[i].fd);
                    idle_.erase(idle_.begin() + static_cast<std::ptrdiff_t>(i));
                }
            }
            while (idle_.size() > kKeptInAll) {
                dropped.push_back(idle_.front().fd);
                idle_.erase(idle_.begin());
            }
        }
        for (const int d : dropped)
            ::close(d);
    }
    std::size_t Idle() {
        std::lock_guard<std::mutex> guard(lock_);
        return idle_.size();
    }

  private:
    struct TIdle {
        std::string key;
        int fd;
        TClock::time_point since;
    };
    std::mutex lock_;
    std::vector<TIdle> idle_;
};

TKeptConnections& Kept() {
    static auto* kept = new TKeptConnections;
    return *kept;
}

// A new connection to the target, or -1 with the failure's code.
int Connect(const TTarget& target, long connectTimeoutMs, const TDeadline& total, CURLcode& code) {
    const int fd = ::socket(target.address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        code = CURLE_COULDNT_CONNECT;
        return -1;
    }
    if (target.sourceLength != 0 &&
        ::bind(fd, reinterpret_cast<const sockaddr*>(&target.source), target.sourceLength) != 0) {
        ::close(fd);
        code = CURLE_INTERFACE_FAILED;
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&target.address), target.length) != 0) {
        if (errno != EINPROGRESS) {
            ::close(fd);
            code = CURLE_COULDNT_CONNECT;
            return -1;
        }
        if (Wait(fd, POLLOUT,
                 TDeadline(total, connectTimeoutMs > 0 ? connectTimeoutMs : kDefaultConnectMs)) == 0) {
            ::close(fd);
            code = CURLE_OPERATION_TIMEDOUT;
            return -1;
        }
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
            ::close(fd);
            code = CURLE_COULDNT_CONNECT;
            return -1;
        }
    }
    return fd;
}

enum class TOutcome {
    Read,   // the reader has what came (whole or not, as its state says)
    Died,   // the connection ended before a byte of the answer (code says how)
    Failed, // code says why
};

// Writes the request and reads its answer. whole: the request went out whole and the answer
// ended where the connection's bytes did, so the connection may carry another. The deadline is
// looked at before every write and every read, not only when the socket makes us wait: a server
// that always has a little more to take or to give (interim answers without end, a header a byte
// at a time, a request read a few bytes at a time) holds the exchange no longer than the caller
// allowed.
TOutcome Exchange(int fd, const std::string& head, const std::string* body, THttpAnswerReader& reader,
                  const TDeadline& deadline, CURLcode& code, bool& whole) {
    iovec parts[2] = {
        {const_cast<char*>(head.data()), head.size()},
        {const_cast<char*>(body != nullptr ? body->data() : nullptr), body != nullptr ? body->size() : 0}};
    std::size_t first = 0;
    whole = false;
    for (;;) {
        while (first < 2 && parts[first].iov_len == 0)
            ++first;
        if (first == 2) {
            whole = true;
            break;
        }
        if (deadline.Expired()) {
            code = CURLE_OPERATION_TIMEDOUT;
            return TOutcome::Failed;
        }
        msghdr message{};
        message.msg_iov = parts + first;
        message.msg_iovlen = 2 - first;
        const ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            std::size_t sent = static_cast<std::size_t>(n);
            for (std::size_t k = first; k < 2 && sent > 0; ++k) {
                const std::size_t step = std::min(sent, parts[k].iov_len);
                parts[k].iov_base = static_cast<char*>(parts[k].iov_base) + step;
                parts[k].iov_len -= step;
                sent -= step;
            }
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            const short events = Wait(fd, POLLOUT | POLLIN, deadline);
            if (events == 0) {
                code = CURLE_OPERATION_TIMEDOUT;
                return TOutcome::Failed;
            }
            // An answer before the whole request went: the server has said what it will.
            if ((events & POLLIN) != 0)
                break;
            continue;
        }
        code = CURLE_SEND_ERROR;
        return errno == EPIPE || errno == ECONNRESET ? TOutcome::Died : TOutcome::Failed;
    }
    thread_local std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(kReadChunk);
    for (;;) {
        if (deadline.Expired()) {
            code = CURLE_OPERATION_TIMEDOUT;
            return TOutcome::Failed;
        }
        const ssize_t n = ::recv(fd, buffer.get(), kReadChunk, MSG_DONTWAIT);
        if (n > 0) {
            const std::size_t used = reader.Feed(buffer.get(), static_cast<std::size_t>(n));
            if (reader.State() != THttpAnswerReader::TState::Reading) {
                whole = whole && used == static_cast<std::size_t>(n);
                return TOutcome::Read;
            }
            continue;
        }
        if (n == 0) {
            if (reader.Taken() == 0) {
                code = CURLE_GOT_NOTHING;
                return TOutcome::Died;
            }
            reader.End();
            whole = false;
            return TOutcome::Read;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (Wait(fd, POLLIN, deadline) == 0) {
                code = CURLE_OPERATION_TIMEDOUT;
                return TOutcome::Failed;
            }
            continue;
        }
        code = CURLE_RECV_ERROR;
        return errno == ECONNRESET && reader.Taken() == 0 ? TOutcome::Died : TOutcome::Failed;
    }
}

void Failure(THttpTransferResult& result, CURLcode code) {
    result.completed = false;
    result.timedOut = code == CURLE_OPERATION_TIMEDOUT;
    result.error = curl_easy_strerror(code);
}

} // namespace

bool DirectHttpTransfer(const THttpTransferRequest& request, THttpTransferResult& result) {
    TTarget target;
    static const std::string kNoBody;
    const std::string& body = request.post && request.body != nullptr ? *request.body : kNoBody;
    std::string head;
    if (!Qualifies(request, target) || !BuildHead(request, target, body.size(), head))
        return false;
    const TDeadline deadline(request.totalTimeoutMs);
    for (int attempt = 0;; ++attempt) {
        int fd = attempt == 0 ? Kept().Take(target.key) : -1;
        const bool reused = fd >= 0;
        CURLcode code = CURLE_OK;
        if (!reused) {
            fd = Connect(target, request.connectTimeoutMs, deadline, code);
            if (fd < 0) {
                Failure(result, code);
                return true;
            }
        }
        THttpAnswerReader reader(request.maxAnswer, !request.discardAnswer);
        bool whole = false;
        const TOutcome outcome =
            Exchange(fd, head, request.post ? &body : nullptr, reader, deadline, code, whole);
        if (outcome == TOutcome::Died && reused) {
            // A kept connection the server had closed meanwhile: once more, on a new one.
            ::close(fd);
            continue;
        }
        result.status = reader.Status();
        if (outcome != TOutcome::Read) {
            ::close(fd);
            Failure(result, code);
            return true;
        }
        switch (reader.State()) {
        case THttpAnswerReader::TState::Done:
            result.completed = true;
            result.answer = std::move(reader.Body());
            break;
        case THttpAnswerReader::TState::TooLarge:
            result.tooLarge = true;
            Failure(result, CURLE_WRITE_ERROR);
            break;
        default:
            Failure(result, reader.Problem() == THttpAnswerReader::TProblem::Partial
                                ? CURLE_PARTIAL_FILE
                                : CURLE_WEIRD_SERVER_REPLY);
            break;
        }
        if (result.completed && whole && reader.KeepAlive())
            Kept().Give(target.key, fd);
        else
            ::close(fd);
        return true;
    }
}

std::size_t DirectHttpIdleConnections() {
    return Kept().Idle();
}
