#pragma once

#include "common/services/soapenvelope.h"

#include <functional>
#include <string>
#include <vector>

// The system's SOAP client: one HTTP transport (libcurl; https through OpenSSL) that sends the
// envelopes of soapenvelope.h, where the wire convention is written down. A client is bound to
// one service URL and used by one thread at a time; each call has a connection of its own (see Post).
// Every failure is an exception: ESoapFault for a Fault, ESoapError for the rest (no answer,
// time-out, an HTTP status other than 200 without a Fault, an answer that cannot be read).
class TSoapClient {
  public:
    TSoapClient();
    ~TSoapClient();
    TSoapClient(const TSoapClient&) = delete;
    TSoapClient& operator=(const TSoapClient&) = delete;

    // Time-outs in milliseconds: connect covers reaching the server (or proxy), total the whole
    // exchange. 0 leaves that bound off.
    void SetTimeouts(long connectMs, long totalMs);
    long ConnectTimeout() const { return connectMs_; }
    long TotalTimeout() const { return totalMs_; }

    // An HTTP proxy: host, and port when not 0; Basic credentials when user or password is set.
    // An empty host means no proxy (also none from the environment).
    void SetProxy(const std::string& host, int port, const std::string& user, const std::string& password);
    const std::string& ProxyHost() const { return proxyHost_; }
    int ProxyPort() const { return proxyPort_; }
    const std::string& ProxyUser() const { return proxyUser_; }
    const std::string& ProxyPassword() const { return proxyPassword_; }

    // Asked about once a second while a call is under way (from the calling thread): true ends the
    // call at once with ESoapError. For a long poll that its owner must be able to stop.
    void SetAbort(std::function<bool()> aborted) { aborted_ = std::move(aborted); }

    void SetUrl(const std::string& url) { url_ = url; }
    const std::string& Url() const { return url_; }

    // Calls operation of service at the URL: sends every param, reads back those marked readBack
    // and returns the "return" element (hasResult) or an empty Text.
    TSoapValue Call(const TSoapService& service, const std::string& operation,
                    std::vector<TSoapParam>& params, bool hasResult = true);

    // One POST of body with the SOAP headers; gives the HTTP status and the answer (bounded by
    // kSoapMaxMessage). Throws ESoapError when no answer arrives.
    long Post(const std::string& soapAction, const std::string& body, std::string& answer);

  private:
    std::string url_;
    std::function<bool()> aborted_;
    long connectMs_ = 30000;
    long totalMs_ = 30000;
    std::string proxyHost_;
    int proxyPort_ = 0;
    std::string proxyUser_;
    std::string proxyPassword_;
};
