#pragma once

#include "platform/exception.h"

#include <functional>
#include <string>

// Any failure of a probe: no connection, a time-out, an answer too large, or an HTTP status
// outside 200-299 (an answer other than success counts as no answer, as for the peer client).
class EHttpProbeError : public Exception {
  public:
    using Exception::Exception;
};

// The plain HTTP client of the network core's probes (connection check, local address, LAN
// probe): one GET with a connect and a read time-out, the proxy of the transport block when
// asked, and a handler called once the connection stands, before the request goes out. Used by
// one thread at a time.
class THttpProbe {
  public:
    // Called on the calling thread with the address of this side of the connection.
    using TConnectedEvent = std::function<void(const std::string& localIp)>;

    THttpProbe();
    ~THttpProbe();
    THttpProbe(const THttpProbe&) = delete;
    THttpProbe& operator=(const THttpProbe&) = delete;

    // connectMs bounds reaching the server (or proxy); readMs the wait for the answer once
    // connected. 0 leaves that bound off.
    void SetTimeouts(long connectMs, long readMs);
    // An HTTP proxy: host, and port when not 0; Basic credentials when user is not empty.
    // An empty host: no proxy, also none from the environment.
    void SetProxy(const std::string& host, int port, const std::string& user, const std::string& password);
    // The proxy of the transport block: its address and port when HasProxy, its user name and
    // password when HasProxyCredentials.
    void UseTransportProxy();

    TConnectedEvent OnConnected;

    // GETs url (http or https) and returns the body. Throws EHttpProbeError.
    std::string Get(const std::string& url);

    // Probe pages are small; a larger answer is refused rather than read without end.
    static constexpr std::size_t kMaxAnswer = 1024 * 1024;

  private:
    long connectMs_ = 0;
    long readMs_ = 0;
    std::string proxyHost_;
    int proxyPort_ = 0;
    std::string proxyUser_;
    std::string proxyPassword_;
};
