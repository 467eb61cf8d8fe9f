#pragma once

#include "platform/exception.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// The HTTP transport of the peer server: listening sockets on the bound addresses, one thread that
// accepts connections and watches those waiting, and one thread per connection being served (kept
// for the next connection when its own goes back), reading its requests and handing them to one
// handler. The HTTP library stays in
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

// Limits of what one connection may send and hold, and of what one remote address and all of them
// may make the server hold. A connection waits for its turn (accepted but unread) while its address
// has maxPerAddress requests being served or the server has maxConnections: it is never refused for
// a limit, so a friend's burst is answered in turn while threads and memory stay bounded, and one
// address's connections never hold back another's.
struct THttpServerLimits {
    std::size_t maxHeader = 16 * 1024;
    std::size_t maxBody = 16 * 1024 * 1024;
    // A request's header must be whole this long after its first byte could be read.
    int headerTimeoutMs = 30000;
    // Every read of a body and every write of an answer waits at most this long for progress.
    int ioTimeoutMs = 60000;
    // A connection that sends nothing (a new one, or a kept-alive one between requests) is closed
    // after this long.
    int idleTimeoutMs = 120000;
    // Connections served at once (one thread each): from one remote address (a friend's download
    // keeps 16 blocks in flight), and in all.
    int maxPerAddress = 16;
    int maxConnections = 64;
    // Connections held in all, served or waiting; beyond them new ones wait in the listen backlog.
    // Never more than the process's descriptor limit leaves room for.
    int maxHeld = 8192;
    // Idle connections (waiting for a first or next request) held for one address: beyond this the
    // address's longest idle one is closed, so one address cannot take every place of maxHeld.
    int maxIdlePerAddress = 512;
    // A connection thread whose connection went back waits this long to be given another before
    // it ends.
    int workerIdleMs = 30000;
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
    // Connections being served now (each with its thread).
    int Connections() const;
    // Connections held: served, waiting for their turn, or idle.
    int HeldConnections() const;

  private:
    struct TImpl;
    std::unique_ptr<TImpl> impl_;
};
