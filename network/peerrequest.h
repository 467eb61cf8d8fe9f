#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// One peer request as it reaches this program, by HTTP POST (network/dmvexaline.h) or through the
// relay receive service (network/passiveconversation.h), and the answer for it. The conversation
// handler behind TPeerPostHandler removes the protection of the envelope, runs the command and
// protects the answer; the two receivers only carry the texts.
struct TPeerPost {
    std::string pageType;      // the header "Page-Type", or the envelope's pagetype when relayed
    std::string body;          // the envelope as received
    std::string remoteAddress; // the peer's address (relayed: the ping service's URL)
    std::string localAddress;  // the binding the request came in on (relayed: the external address)
    int remotePort = 0;        // the peer's port (relayed: 80)
    bool relayed = false;
};

struct TPeerReply {
    // HTTP: the status of the answer. Relayed: the code carried back to the relay: 200, or 0 when
    // no handler accepted the command.
    int status = 200;
    // Response headers ("Page-Type"); not used when relayed.
    std::vector<std::pair<std::string, std::string>> headers;
    // The reply envelope; empty for no envelope. Relayed, the receiver escapes it as a whole.
    std::string body;
};

// Runs on the connection's or the receiver's thread, several at once.
using TPeerPostHandler = std::function<TPeerReply(const TPeerPost&)>;

// The core controller's request handler and log entries, as both receivers call them: the thread
// that runs the request, the conversation, command and plain message, the local and remote
// address, the peer's port and the authenticated requester (AuthenticateRequest,
// network/conversationhandler.h); true with the answer in response, false with a refusal text (or
// none).
using TCoreHandleCommandEvent = std::function<bool(
    std::uintptr_t threadHandle, const std::string& conversationId, const std::string& command,
    const std::string& message, const std::string& localAddress, const std::string& remoteAddress, int port,
    const std::string& requester, std::string& response)>;
using TCoreLogEvent =
    std::function<void(const std::string& command, const std::string& address, const std::string& userName,
                       const std::string& kind, const std::string& message)>;

// A handle for the calling thread, as the request handler receives it.
std::uintptr_t CurrentThreadHandle();
