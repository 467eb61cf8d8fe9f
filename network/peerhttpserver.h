#pragma once

#include "platform/exception.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// The HTTP transport of the peer server: listening sockets on the bound addresses and one thread
// per connection, each reading requests and handing them to one handler. The HTTP library stays in
// peerhttpserver.cpp; the handler sees only these plain structures.
struct THttpRequest {
    std::string method;                         // "GET", "POST", "HEAD", ...
    std::string target;                         // as received ("/name?query")
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;
    std::string localAddress; // the binding the connection came in on
    std::uint16_t localPort = 0;
    std::string remoteAddress;
    std::uint16_t remotePort = 0;
    std::string Header(const std::string& lowerName) const;
};

// Writes a streamed body to the connection as it is produced; false once the connection failed
// (the producer then stops).
class THttpBodyWriter {
  public:
    virtual bool Write(const char* data, std::size_t size) = 0;

  protected:
    ~THttpBodyWriter() = default;
};

struct THttpResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // When set, the body comes from stream instead of body: with contentLength when it is known
    // (>= 0), else until the connection closes. A HEAD request never gets a body.
    std::function<void(THttpBodyWriter&)> stream;
    std::int64_t contentLength = -1;
    // Set by a handler that could not answer: the connection is closed without a response.
    bool drop = false;
};

using THttpHandler = std::function<void(const THttpRequest&, THttpResponse&)>;

// Limits of what one connection may send and hold.
struct THttpServerLimits {
    std::size_t maxHeader = 16 * 1024;
    std::size_t maxBody = 16 * 1024 * 1024;
    // A read or write waits at most this long (an idle keep-alive connection is closed after it).
    int ioTimeoutMs = 120000;
    // Connections beyond this many are closed at once.
    int maxConnections = 64;
};

class THttpServer {
  public:
    explicit THttpServer(THttpHandler handler, THttpServerLimits limits = {});
    ~THttpServer(); // Stop
    THttpServer(const THttpServer&) = delete;
    THttpServer& operator=(const THttpServer&) = delete;

    // Bindings used by the next Start: an IPv4 address and a port (0: the kernel chooses).
    void AddBinding(const std::string& address, std::uint16_t port);
    void ClearBindings();
    // Listens on every binding; throws Exception (and listens on none) when one cannot be bound.
    void Start();
    // Closes the listeners and every connection and joins all threads. Safe to call twice.
    void Stop();
    bool Active() const;
    // The ports listened on, in binding order (the kernel's choice for port 0).
    std::vector<std::uint16_t> Ports() const;
    // Connections being served now.
    int Connections() const;

  private:
    struct TImpl;
    std::unique_ptr<TImpl> impl_;
};
