#pragma once

#include "platform/exception.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// One HTTP exchange as the program's HTTP client takes it and answers it (common/services/
// httptransfer.h): the request, its proxy and the result. Apart from the client so that both of
// its roads (libcurl's and the short one in httpdirect.h) read them without including each other.

class EHttpTransferError : public Exception {
  public:
    using Exception::Exception;
};

struct THttpTransferProxy {
    std::string host; // empty: no proxy, and none taken from the environment either
    int port = 0;     // 0: the host text alone
    std::string user;
    std::string password;
    bool credentials = false; // Basic credentials (user and password) go to the proxy
};

struct THttpTransferRequest {
    std::string url;
    const char* protocols = "http"; // the schemes allowed, as libcurl lists them ("http,https")
    // A POST of body (kept alive by the caller during the call); otherwise a GET.
    bool post = false;
    const std::string* body = nullptr;
    std::vector<std::string> headers; // "Name: value" lines; "Name:" removes one libcurl adds
    long connectTimeoutMs = 0;        // reaching the server or proxy; 0: no bound
    long totalTimeoutMs = 0;          // the whole exchange; 0: no bound
    THttpTransferProxy proxy;
    bool noProxyForAnyHost = false; // straight to the host, whatever the environment says
    std::size_t maxAnswer = 0;      // an answer longer than this ends the transfer (tooLarge); 0: none
    bool discardAnswer = false;     // the answer is counted against maxAnswer, not kept
    // A new connection that is not kept afterwards (a probe measures the way to the server).
    bool freshConnection = false;
    // The local interface or address the connection leaves from (libcurl's interface option);
    // empty: the system chooses. A kept connection is only reused for the same choice.
    std::string localInterface;
    // Called on the calling thread once the connection stands, before the request goes out, with
    // this side's address. An exception it raises ends the transfer and is raised by HttpTransfer.
    std::function<void(const std::string& localIp)> onConnected;
    // Ends the transfer (aborted) once it reads true.
    const std::atomic<bool>* stop = nullptr;
    // Asked about once a second while the transfer runs, on the calling thread: true ends it
    // (aborted). It must not throw.
    std::function<bool()> abort;
};

struct THttpTransferResult {
    bool completed = false; // an answer came in whole (of any status)
    bool timedOut = false;
    bool tooLarge = false; // the answer passed maxAnswer
    bool aborted = false;  // stop was set
    std::string error;     // libcurl's text of the failure when not completed
    long status = 0;       // the HTTP status (0 when none came)
    std::string answer;
};
