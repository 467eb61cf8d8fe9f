// The one file of the program that includes the HTTP server library: the services see only
// TStandinRequest/TStandinResponse.
#include "tools/standin/standin.h"

#include "common/base/textutils.h"
#include "tools/standin/base64.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

using TBeastRequest = http::request<http::string_body>;
using TBeastResponse = http::response<http::string_body>;

// Given to each request parser in Serve. A longer header makes the read fail, and Serve then
// closes the connection without an answer.
constexpr std::size_t kHeaderLimit = 64 * 1024;

TBeastResponse MakeResponse(unsigned version, int status, const std::string& contentType, std::string body) {
    TBeastResponse response{static_cast<http::status>(status), version};
    response.set(http::field::server, "quorvel-standin");
    response.set(http::field::content_type, contentType);
    response.body() = std::move(body);
    // Sets Content-Length from the body, so it has to follow the assignment. An empty body gets a
    // length of 0, which tells a client on a kept connection that the answer has ended.
    response.prepare_payload();
    return response;
}

// "http://host[:port]/path" split up; false when the target is not in that form.
bool SplitAbsolute(const std::string& target, std::string& host, std::uint16_t& port, std::string& path) {
    const std::string scheme = "http://";
    if (target.compare(0, scheme.size(), scheme) != 0)
        return false;
    const std::size_t slash = target.find('/', scheme.size());
    const std::string authority = target.substr(scheme.size(), slash - scheme.size());
    path = slash == std::string::npos ? "/" : target.substr(slash);
    const std::size_t colon = authority.rfind(':');
    host = authority.substr(0, colon);
    // Stays 80 when the authority names no port. "h:8080" gives 8080, while "h:", "h:0" and
    // "h:70000" make the whole split fail, the first because stoi throws on empty text.
    port = 80;
    if (colon != std::string::npos) {
        try {
            const int number = std::stoi(authority.substr(colon + 1));
            if (number < 1 || number > 65535)
                return false;
            port = static_cast<std::uint16_t>(number);
        } catch (const std::exception&) {
            return false;
        }
    }
    return !host.empty();
}

// Whether the client of the connection on fd has closed it (or it broke). A client that sends
// more while its answer is held (a pipelined request) is still there.
bool ClientClosed(int fd) {
    // The time-out of 0 makes poll return at once, so a service can ask again and again while it
    // holds an answer.
    pollfd entry{fd, POLLIN | POLLRDHUP, 0};
    if (::poll(&entry, 1, 0) <= 0)
        return false;
    // POLLRDHUP also reports a client that has shut down only its sending side, so a half-closed
    // connection counts as closed.
    if ((entry.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0)
        return true;
    char byte = 0;
    // Readable means either data or the end of the stream. The peek returns 0 at the end; a
    // waiting byte gives 1 and stays in the socket for Serve's next read.
    return (entry.revents & POLLIN) != 0 && ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

bool IsLoopback(const std::string& host) {
    if (host == "localhost")
        return true;
    boost::system::error_code ec;
    const asio::ip::address address = asio::ip::make_address(host, ec);
    return !ec && address.is_loopback();
}

} // namespace

struct TStandin::TImpl {
    struct TConnection {
        std::thread thread;
        int fd = -1; // guarded by lock; -1 once the connection's thread closes its socket
        // Set under lock as the thread's last step; it tells ReapLocked that the thread can be
        // joined.
        bool done = false;
    };
    struct TModeEntry {
        TMode mode = TMode::Normal;
        int holdMs = 0;
        std::string body;
    };

    // The sockets need a context, but only synchronous calls are made on them, so no thread has to
    // run it.
    asio::io_context io;
    std::unique_ptr<tcp::acceptor> acceptor;
    std::thread acceptThread;
    // Atomic because Stop writes it and AcceptLoop reads it without holding lock.
    std::atomic<bool> stopping{false};
    // Start writes it before the accept thread exists, so the connection threads can read it
    // without lock.
    std::uint16_t port = 0;
    std::string listenAddress = "127.0.0.1"; // the listening address, also in the URLs

    // Lock order: lock only; services guard their own state and are called without it.
    mutable std::mutex lock;
    std::condition_variable holdCv;
    std::list<std::shared_ptr<TConnection>> connections;
    std::vector<std::shared_ptr<TStandinService>> services;
    // By path; the key "" holds the mode for paths that have no entry of their own.
    std::map<std::string, TModeEntry> modes;
    std::map<std::string, int> requests;
    unsigned holdGeneration = 0; // ClearModes ends the answers held so far
    bool proxy = false;
    std::string proxyUser;
    std::string proxyPassword;
    int proxied = 0;
    int refused = 0;
    std::string lastProxyAuthorization;

    void AcceptLoop();
    void Serve(tcp::socket& socket);
    // fd: the client's connection, watched while an answer is held.
    std::optional<TBeastResponse> Dispatch(TBeastRequest& request, int fd);
    std::optional<TBeastResponse> Local(const TBeastRequest& request, const std::string& target, int fd);
    TBeastResponse Forward(const TBeastRequest& request, const std::string& host, std::uint16_t toPort,
                           const std::string& path);
    void ReapLocked();
};

// Joins and drops the connections whose threads have finished; the caller holds lock. The join is
// short and cannot deadlock, because a thread sets done while it holds lock and does not take it
// again. Finished entries stay in the list until the next client is accepted or Stop runs.
void TStandin::TImpl::ReapLocked() {
    for (auto it = connections.begin(); it != connections.end();) {
        if ((*it)->done) {
            (*it)->thread.join();
            it = connections.erase(it);
        } else {
            ++it;
        }
    }
}

void TStandin::TImpl::AcceptLoop() {
    while (!stopping) {
        tcp::socket socket(io);
        boost::system::error_code ec;
        acceptor->accept(socket, ec);
        if (ec) {
            if (stopping)
                break;
            // The pause keeps a lasting accept failure from turning the loop into a busy one.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        // Held until the thread is stored in its entry. The new thread needs lock before it can
        // set done, so ReapLocked cannot meet a finished entry whose thread is not yet assigned.
        std::lock_guard<std::mutex> guard(lock);
        ReapLocked();
        auto connection = std::make_shared<TConnection>();
        connection->fd = socket.native_handle();
        connections.push_back(connection);
        connection->thread = std::thread([this, connection, s = std::move(socket)]() mutable {
            Serve(s);
            std::lock_guard<std::mutex> closing(lock);
            // Cleared under lock and before the close: once closed, the number may be given to
            // another socket, and Stop would then shut down the wrong one.
            connection->fd = -1;
            boost::system::error_code ignored;
            s.close(ignored);
            connection->done = true;
        });
    }
}

// Answers the requests of one connection in turn, until a read or write fails, the client does not
// want the connection kept, or Dispatch gives no answer. The read blocks; Stop ends it by shutting
// the socket down.
void TStandin::TImpl::Serve(tcp::socket& socket) {
    // Lives across the loop because a read may already take in the start of a pipelined next
    // request; a buffer for each request would lose those bytes.
    beast::flat_buffer buffer;
    for (;;) {
        // A parser handles a single message, so each request needs a new one.
        http::request_parser<http::string_body> parser;
        parser.body_limit(kSoapMaxMessage);
        parser.header_limit(kHeaderLimit);
        boost::system::error_code ec;
        http::read(socket, buffer, parser, ec);
        if (ec)
            return;
        TBeastRequest request = parser.release();
        const bool keepAlive = request.keep_alive();
        std::optional<TBeastResponse> response = Dispatch(request, socket.native_handle());
        if (!response)
            return; // down: close without an answer
        response->keep_alive(keepAlive);
        http::write(socket, *response, ec);
        if (ec || !keepAlive)
            return;
    }
}

// Tells by the form of the target whether a request is for this server or for the proxy. An empty
// result makes Serve close the connection without an answer.
std::optional<TBeastResponse> TStandin::TImpl::Dispatch(TBeastRequest& request, int fd) {
    const std::string target(request.target());
    std::string host;
    std::uint16_t toPort = 0;
    std::string path;
    if (!SplitAbsolute(target, host, toPort, path))
        return Local(request, target, fd);

    std::string expected;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!proxy)
            return MakeResponse(request.version(), 400, "text/plain", "Not a proxy");
        const auto field = request.find(http::field::proxy_authorization);
        // Stored before the check, so LastProxyAuthorization also shows a header that was refused;
        // it is empty when the client sent none.
        lastProxyAuthorization = field == request.end() ? std::string() : std::string(field->value());
        // User "u" with password "p" gives "Basic dTpw". Without a user, expected stays empty and
        // the check below lets every request pass.
        if (!proxyUser.empty())
            expected = "Basic " + Base64Encode(proxyUser + ":" + proxyPassword);
        if (!expected.empty() && lastProxyAuthorization != expected) {
            ++refused;
            TBeastResponse response =
                MakeResponse(request.version(), 407, "text/plain", "Proxy authentication required");
            response.set(http::field::proxy_authenticate, "Basic realm=\"quorvel-standin\"");
            return response;
        }
        // Counted before the target is checked, so requests answered with 502 below are included,
        // but refused ones are not.
        ++proxied;
    }
    if (!IsLoopback(host))
        return MakeResponse(request.version(), 502, "text/plain", "Only loopback targets are served");
    // These two fields are meant for the proxy alone, so they are removed before the request goes
    // on to its target.
    request.erase(http::field::proxy_authorization);
    request.erase(http::field::proxy_connection);
    // From here the request is treated as one sent directly: it is counted under its path, and the
    // modes apply to it.
    if (toPort == port)
        return Local(request, path, fd);
    // Forward throws when it cannot connect or send. The exception has to end here, since one that
    // left the connection's thread would terminate the program.
    try {
        return Forward(request, host, toPort, path);
    } catch (const std::exception& e) {
        return MakeResponse(request.version(), 502, "text/plain", e.what());
    }
}

// Uses a connection and a context of its own for each request and blocks the calling thread until
// the answer is read. A failed read becomes a 502 here, while earlier failures are thrown to
// Dispatch.
TBeastResponse TStandin::TImpl::Forward(const TBeastRequest& request, const std::string& host,
                                        std::uint16_t toPort, const std::string& path) {
    asio::io_context forwardIo;
    tcp::socket socket(forwardIo);
    // IsLoopback accepts "localhost", but make_address would throw on it, so the name is mapped to
    // 127.0.0.1.
    const asio::ip::address address = host == "localhost"
                                          ? asio::ip::address(asio::ip::address_v4::loopback())
                                          : asio::ip::make_address(host);
    socket.connect(tcp::endpoint(address, toPort));
    TBeastRequest forwarded = request;
    forwarded.target(path);
    // The socket serves one exchange, so the target is asked to close it afterwards.
    forwarded.keep_alive(false);
    forwarded.prepare_payload();
    http::write(socket, forwarded);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(kSoapMaxMessage);
    boost::system::error_code ec;
    http::read(socket, buffer, parser, ec);
    if (ec)
        return MakeResponse(request.version(), 502, "text/plain", "No answer from " + host);
    TBeastResponse response = parser.release();
    response.keep_alive(request.keep_alive());
    // The body has been read whole, so the answer goes out with a Content-Length even if the
    // target sent it in chunks.
    response.prepare_payload();
    return response;
}

// Copies the mode and the service out under lock, then runs the service without it, so a slow
// service does not block the other connections.
std::optional<TBeastResponse> TStandin::TImpl::Local(const TBeastRequest& request, const std::string& target,
                                                     int fd) {
    const std::string path = target.substr(0, target.find('?'));
    TModeEntry mode;
    std::shared_ptr<TStandinService> service;
    {
        std::unique_lock<std::mutex> guard(lock);
        // Counted before the mode is applied, and without the query: "/a?x=1" counts for "/a".
        ++requests[path];
        auto it = modes.find(path);
        // The path's own entry wins over the general one. With Down set for "" and Normal for
        // "/a", "/a" is still served while other paths are closed.
        if (it == modes.end())
            it = modes.find("");
        if (it != modes.end())
            mode = it->second;
        if (mode.mode == TMode::Hold) {
            const unsigned generation = holdGeneration;
            // The wait releases lock, so other requests and the setters go on. It ends after
            // holdMs, on Stop, or when ClearModes has moved the generation, say from 3 to 4.
            // SetMode alone does not end it.
            holdCv.wait_for(guard, std::chrono::milliseconds(mode.holdMs),
                            [this, generation] { return stopping.load() || holdGeneration != generation; });
            if (stopping)
                return std::nullopt;
        }
        // The first match wins. The search follows the hold, so a service added in the meantime is
        // found too.
        for (const auto& candidate : services) {
            if (candidate->Handles(path)) {
                service = candidate;
                break;
            }
        }
    }
    // These answers come before the check for a service, so a Fault, Empty or Raw mode also works
    // on a path that no service handles. Hold has done its waiting above and goes on like Normal.
    switch (mode.mode) {
    case TMode::Down:
        return std::nullopt;
    case TMode::Fault:
        return MakeResponse(request.version(), 500, "text/xml; charset=utf-8",
                            BuildSoapFault("SOAP-ENV:Server", "Stand-in fault"));
    case TMode::Empty:
        return MakeResponse(request.version(), 200, "text/xml; charset=utf-8", "");
    case TMode::Raw:
        return MakeResponse(request.version(), 200, "text/xml; charset=utf-8", mode.body);
    case TMode::Normal:
    case TMode::Hold:
        break;
    }
    if (!service)
        return MakeResponse(request.version(), 404, "text/plain", "No service at " + path);

    TStandinRequest plain;
    plain.method = std::string(request.method_string());
    plain.path = path;
    // The map has one value for each lower-case name, so a repeated header keeps its last value.
    for (const auto& field : request)
        plain.headers[AsciiLower(std::string(field.name_string()))] = std::string(field.value());
    plain.body = request.body();
    // The descriptor stays open while Handle runs, because Serve holds the socket in this same
    // thread; the function must not be used after that.
    plain.clientGone = [fd] { return ClientClosed(fd); };
    const TStandinResponse answer = service->Handle(plain);
    return MakeResponse(request.version(), answer.status, answer.contentType, answer.body);
}

TStandin::TStandin()
    : impl_(std::make_unique<TImpl>()), directory_(std::make_shared<TStandinDirectory>(kDirectoryPath)),
      registration_(std::make_shared<TStandinRegistration>(kRegistrationPath)),
      connectCheck_(std::make_shared<TStandinConnectCheck>(kConnectTestPath)),
      relaySend_(std::make_shared<TStandinRelaySend>()),
      passiveTest_(std::make_shared<TStandinPassiveTest>()), quality_(std::make_shared<TStandinQuality>()),
      discovery_(std::make_shared<TStandinDiscovery>(kDiscoveryPath)), ads_(std::make_shared<TStandinAds>()) {
    // Made in the body, once relaySend_ exists, because both relay services must work on the same
    // queues.
    relayReceive_ = std::make_shared<TStandinRelayReceive>(*relaySend_);
    // What the registration service accepts becomes an account the discovery service logs in.
    registration_->SetAccounts(discovery_);
    impl_->services = {directory_, registration_, connectCheck_, relaySend_, passiveTest_,
                       quality_,   discovery_,    relayReceive_, ads_};
}

TStandin::~TStandin() {
    Stop();
}

void TStandin::Start(std::uint16_t port, const std::string& address) {
    try {
        // Built in a local and moved into place last, so a failed bind leaves the member null and
        // Stop has nothing to do.
        auto acceptor = std::make_unique<tcp::acceptor>(impl_->io);
        const tcp::endpoint endpoint(asio::ip::make_address_v4(address), port);
        acceptor->open(endpoint.protocol());
        acceptor->set_option(tcp::acceptor::reuse_address(true));
        acceptor->bind(endpoint);
        acceptor->listen();
        // Read back from the socket, since with port 0 the number is known only after the bind.
        impl_->port = acceptor->local_endpoint().port();
        impl_->listenAddress = endpoint.address().to_string();
        impl_->acceptor = std::move(acceptor);
    } catch (const std::exception& e) {
        throw Exception(std::string("Stand-in cannot listen: ") + e.what());
    }
    // This and Reopen undo an earlier Stop, so the server can be started again.
    impl_->stopping = false;
    relayReceive_->Reopen();
    // Needs the port and address set above, and comes before the accept thread so that the first
    // client already gets the right URLs.
    directory_->SetUrls(DefaultUrls());
    impl_->acceptThread = std::thread([this] { impl_->AcceptLoop(); });
}

// The order matters: the accept thread ends first, so no connection can be added; then the sockets
// are shut down, the waiting answers woken and the threads joined. A second call returns at once
// because the acceptor is gone, so the destructor may follow an explicit Stop.
void TStandin::Stop() {
    if (!impl_->acceptor)
        return;
    // Set before the shutdown, so AcceptLoop takes the failing accept as the end and not as an
    // error to retry.
    impl_->stopping = true;
    // Wakes the blocking accept; the connections' blocking reads are woken the same way.
    ::shutdown(impl_->acceptor->native_handle(), SHUT_RDWR);
    impl_->acceptThread.join();
    std::list<std::shared_ptr<TImpl::TConnection>> connections;
    {
        std::lock_guard<std::mutex> guard(impl_->lock);
        for (const auto& connection : impl_->connections) {
            if (connection->fd >= 0)
                ::shutdown(connection->fd, SHUT_RDWR);
        }
        // Moved to a local list so that the joins run without lock, which each connection thread
        // needs in order to finish.
        connections.swap(impl_->connections);
    }
    // Lock was taken after stopping was set, so a held request has either seen the flag or is
    // already waiting and is woken here.
    impl_->holdCv.notify_all();
    relayReceive_->Close(); // ends the long polls under way
    for (const auto& connection : connections)
        connection->thread.join();
    boost::system::error_code ignored;
    impl_->acceptor->close(ignored);
    impl_->acceptor.reset();
}

std::uint16_t TStandin::Port() const {
    return impl_->port;
}
std::string TStandin::HostPort() const {
    return impl_->listenAddress + ":" + std::to_string(impl_->port);
}
std::string TStandin::BaseUrl() const {
    return "http://" + HostPort();
}

// Replaces the whole entry for the path. Requests already held keep the copy of the mode they
// started with.
void TStandin::SetMode(TMode mode, const std::string& path, int holdMs, const std::string& body) {
    std::lock_guard<std::mutex> guard(impl_->lock);
    impl_->modes[path] = TImpl::TModeEntry{mode, holdMs, body};
}

void TStandin::ClearModes() {
    {
        std::lock_guard<std::mutex> guard(impl_->lock);
        impl_->modes.clear();
        // Changed under lock, so a request about to wait cannot miss it between its test and its
        // sleep.
        ++impl_->holdGeneration;
    }
    impl_->holdCv.notify_all();
}

// With an empty user no credentials are checked. The counters are not reset.
void TStandin::EnableProxy(const std::string& user, const std::string& password) {
    std::lock_guard<std::mutex> guard(impl_->lock);
    impl_->proxy = true;
    impl_->proxyUser = user;
    impl_->proxyPassword = password;
}

int TStandin::ProxiedRequests() const {
    std::lock_guard<std::mutex> guard(impl_->lock);
    return impl_->proxied;
}

int TStandin::RefusedProxyRequests() const {
    std::lock_guard<std::mutex> guard(impl_->lock);
    return impl_->refused;
}

std::string TStandin::LastProxyAuthorization() const {
    std::lock_guard<std::mutex> guard(impl_->lock);
    return impl_->lastProxyAuthorization;
}

// The path must be given without a query. Requests passed on to another port, or turned away by
// the proxy check, are not counted here.
int TStandin::Requests(const std::string& path) const {
    std::lock_guard<std::mutex> guard(impl_->lock);
    auto it = impl_->requests.find(path);
    return it == impl_->requests.end() ? 0 : it->second;
}

// The URLs are taken at the time of the call, so call this after Start; before the first one the
// port is still 0. Start renews the URLs of the built-in directory only.
TStandinDirectory& TStandin::AddDirectory(const std::string& path) {
    auto directory = std::make_shared<TStandinDirectory>(path);
    directory->SetUrls(DefaultUrls());
    AddService(directory);
    return *directory;
}

void TStandin::AddService(std::shared_ptr<TStandinService> service) {
    std::lock_guard<std::mutex> guard(impl_->lock);
    // Added first, so a later service may take over a path of a built-in one.
    impl_->services.insert(impl_->services.begin(), std::move(service));
}

ArrayOfUrlsType TStandin::DefaultUrls() const {
    return {{"REGISTRATION", BaseUrl() + kRegistrationPath},
            {"CONNECT TEST", HostPort() + kConnectTestPath},
            {"STP", BaseUrl() + kStpPath},
            {"AIP", BaseUrl() + kAipPath},
            {"QOS", BaseUrl() + kQosPath},
            {"DISCOVERY", BaseUrl() + kDiscoveryPath},
            {"APC", BaseUrl() + kApcPath},
            {"ADS", BaseUrl() + kAdsPath}};
}
