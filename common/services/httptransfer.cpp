#include "common/services/httptransfer.h"

#include "common/services/httpdirect.h"

#include <curl/curl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

namespace {

// Idle handles kept at most; each keeps at most kConnectionsPerHandle open connections.
constexpr std::size_t kMaxIdleHandles = 16;
constexpr long kConnectionsPerHandle = 2;

// curl_global_init must run once before any handle is made.
void InitCurlOnce() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    if (!ok)
        throw EHttpTransferError("HTTP transport could not be initialised");
}

// One libcurl handle and the sockets of the connections it keeps. libcurl takes a kept
// connection that has bytes waiting for alive, and would read what a server sent unasked as the
// next answer; the sockets are known here so that such a connection is never used again.
struct THandle {
    CURL* curl = nullptr;
    std::set<int> sockets; // touched only by the thread that holds the handle
};

curl_socket_t OpenSocket(void* context, curlsocktype, curl_sockaddr* address) {
    const curl_socket_t fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd != CURL_SOCKET_BAD)
        static_cast<THandle*>(context)->sockets.insert(fd);
    return fd;
}

int CloseSocket(void* context, curl_socket_t fd) {
    static_cast<THandle*>(context)->sockets.erase(fd);
    return ::close(fd);
}

// Whether a kept connection of the handle is readable while nothing was asked on it: the server
// closed it, or sent what nobody asked for.
bool HoldsUnaskedBytes(const THandle& handle) {
    for (const int fd : handle.sockets) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 0) != 0)
            return true;
    }
    return false;
}

void FreeHandle(THandle* handle) {
    // Closing its connections calls CloseSocket with the handle: freed after.
    curl_easy_cleanup(handle->curl);
    delete handle;
}

// The idle handles, most recently used last: a caller that talks to one server again gets the
// handle that holds the connection to it. Never freed: a thread may still return a handle while
// the process ends, and what is kept stays reachable through the pool.
class THandlePool {
  public:
    THandle* Take() {
        THandle* handle = nullptr;
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (!idle_.empty()) {
                handle = idle_.back();
                idle_.pop_back();
            }
        }
        if (handle != nullptr && !HoldsUnaskedBytes(*handle))
            return handle;
        if (handle != nullptr)
            FreeHandle(handle);
        InitCurlOnce();
        auto made = std::make_unique<THandle>();
        made->curl = curl_easy_init();
        if (made->curl == nullptr)
            throw EHttpTransferError("HTTP transport could not be created");
        return made.release();
    }
    void Give(THandle* handle) {
        // The options point at the finished request's memory: cleared, the connections kept
        // (each keeps the socket callbacks it was opened with).
        curl_easy_reset(handle->curl);
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (idle_.size() < kMaxIdleHandles) {
                idle_.push_back(handle);
                return;
            }
        }
        FreeHandle(handle);
    }
    std::size_t Idle() {
        std::lock_guard<std::mutex> guard(lock_);
        return idle_.size();
    }

  private:
    std::mutex lock_;
    std::vector<THandle*> idle_;
};

THandlePool& Pool() {
    static THandlePool* pool = new THandlePool;
    return *pool;
}

struct TLease {
    THandle* handle = Pool().Take();
    ~TLease() { Pool().Give(handle); }
};

struct THeaderList {
    curl_slist* list = nullptr;
    ~THeaderList() { curl_slist_free_all(list); }
    void Add(const std::string& line) {
        curl_slist* next = curl_slist_append(list, line.c_str());
        if (next == nullptr)
            throw EHttpTransferError("HTTP header could not be set");
        list = next;
    }
};

// The most an answer's announced length reserves at once: the peer's header is not trusted
// further, and a longer answer still arrives, growing as it comes.
constexpr curl_off_t kMaxReservedAnswer = 16 * 1024 * 1024;

// libcurl's receive buffer: a file block's answer (some 140 KB) arrives in a few reads instead of
// nine or more of the 16 KiB it takes by default.
constexpr long kReceiveBuffer = 256 * 1024;

struct TTransfer {
    CURL* curl = nullptr;
    const THttpTransferRequest* request = nullptr;
    THttpTransferResult* result = nullptr;
    std::size_t received = 0;
    std::exception_ptr handlerError; // raised once libcurl has returned
    // The end of the caller's total bound, when there is one: libcurl looks at its own only
    // between batches of reads, and a batch of tiny chunks without end can outlast it by seconds.
    std::optional<std::chrono::steady_clock::time_point> deadline;
    bool pastDeadline = false;
};

size_t WriteAnswer(char* data, size_t size, size_t count, void* context) {
    auto* transfer = static_cast<TTransfer*>(context);
    const size_t bytes = size * count;
    if (transfer->deadline && std::chrono::steady_clock::now() >= *transfer->deadline) {
        transfer->pastDeadline = true;
        return 0; // libcurl stops with CURLE_WRITE_ERROR
    }
    const std::size_t cap = transfer->request->maxAnswer;
    if (cap != 0 && (bytes > cap || transfer->received > cap - bytes)) {
        transfer->result->tooLarge = true;
        return 0; // libcurl stops with CURLE_WRITE_ERROR
    }
    if (transfer->received == 0 && !transfer->request->discardAnswer) {
        // One buffer of the announced length rather than one that grows through every size on
        // the way to a file block's answer.
        curl_off_t length = -1;
        if (curl_easy_getinfo(transfer->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
            length > 0 && length <= kMaxReservedAnswer &&
            (cap == 0 || static_cast<std::uint64_t>(length) <= cap))
            transfer->result->answer.reserve(static_cast<std::size_t>(length));
    }
    transfer->received += bytes;
    if (!transfer->request->discardAnswer)
        transfer->result->answer.append(data, bytes);
    return bytes;
}

int Connected(void* context, char* /*primaryIp*/, char* localIp, int /*primaryPort*/, int /*localPort*/) {
    auto* transfer = static_cast<TTransfer*>(context);
    try {
        transfer->request->onConnected(localIp != nullptr ? std::string(localIp) : std::string());
    } catch (...) {
        // No exception may unwind through libcurl.
        transfer->handlerError = std::current_exception();
        return CURL_PREREQFUNC_ABORT;
    }
    return CURL_PREREQFUNC_OK;
}

int Progress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* transfer = static_cast<TTransfer*>(context);
    const THttpTransferRequest& request = *transfer->request;
    const bool stop = (request.stop != nullptr && request.stop->load()) || (request.abort && request.abort());
    return stop ? 1 : 0;
}

} // namespace

THttpTransferResult HttpTransfer(const THttpTransferRequest& request) {
    THttpTransferResult result;
    if (DirectHttpTransfer(request, result))
        return result;
    TTransfer transfer;
    transfer.request = &request;
    transfer.result = &result;
    if (request.totalTimeoutMs > 0)
        transfer.deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(request.totalTimeoutMs);
    THeaderList headers;
    for (const std::string& line : request.headers)
        headers.Add(line);
    std::string proxy;
    if (!request.proxy.host.empty())
        proxy = request.proxy.port != 0 ? request.proxy.host + ":" + std::to_string(request.proxy.port)
                                        : request.proxy.host;

    TLease lease;
    CURL* curl = lease.handle->curl;
    transfer.curl = curl;
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, OpenSocket);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, lease.handle);
    curl_easy_setopt(curl, CURLOPT_CLOSESOCKETFUNCTION, CloseSocket);
    curl_easy_setopt(curl, CURLOPT_CLOSESOCKETDATA, lease.handle);
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, request.protocols);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_MAXCONNECTS, kConnectionsPerHandle);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kReceiveBuffer);
    if (request.post) {
        static const std::string none;
        const std::string& body = request.body != nullptr ? *request.body : none;
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    } else {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }
    if (headers.list != nullptr)
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteAnswer);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, request.connectTimeoutMs);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, request.totalTimeoutMs);
    // An empty proxy text also keeps libcurl from taking one from the environment.
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
    if (request.noProxyForAnyHost)
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    if (!proxy.empty()) {
        curl_easy_setopt(curl, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
        if (request.proxy.credentials) {
            curl_easy_setopt(curl, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
            curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, request.proxy.user.c_str());
            curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, request.proxy.password.c_str());
        }
    }
    if (request.freshConnection) {
        curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    }
    if (!request.localInterface.empty())
        curl_easy_setopt(curl, CURLOPT_INTERFACE, request.localInterface.c_str());
    if (request.onConnected) {
        curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, Connected);
        curl_easy_setopt(curl, CURLOPT_PREREQDATA, &transfer);
    }
    if (request.stop != nullptr || request.abort) {
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, Progress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    }

    const CURLcode code = curl_easy_perform(curl);
    if (transfer.handlerError)
        std::rethrow_exception(transfer.handlerError);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
    const CURLcode told = transfer.pastDeadline ? CURLE_OPERATION_TIMEDOUT : code;
    result.completed = told == CURLE_OK;
    result.timedOut = told == CURLE_OPERATION_TIMEDOUT;
    result.aborted = told == CURLE_ABORTED_BY_CALLBACK;
    if (told != CURLE_OK)
        result.error = curl_easy_strerror(told);
    return result;
}

std::size_t HttpTransferIdleHandles() {
    return Pool().Idle() + DirectHttpIdleConnections();
}
