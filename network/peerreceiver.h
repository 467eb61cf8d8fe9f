#pragma once

#include "network/peerenvelope.h"

#include <cstdint>
#include <functional>
#include <string>

class TNodeInformation;

// The receiving side of the peer envelope: a request that came to the peer HTTP server or to a
// relay receiver is opened, authenticated, handed to the command handler, and answered under the
// request's protection.

// The command handler of the receiving side: the core's request handler, with the requester that
// AuthenticateRequest found. True with the answer in response; false with a refusal text (or none)
// in response.
using TPeerCommandHandler =
    std::function<bool(const std::string& conversationId, const std::string& command,
                       const std::string& message, const std::string& requester, std::string& response)>;

// Whether an opened request may run, and who asked. A message that came plain is refused under
// every page type. A plug-in command (not beginning with "TR") runs only under "ENCRYPTED", that
// is decrypted with the keys of a conversation held here, and only when the conversation has a
// node; the message's own "/VXMessage/name", when it has one, must be one of those nodes. The
// requester is the conversation's only node when it has one node, else the message's name (or
// empty: a group conversation whose writer is not known). The core's own commands ("TR") pass with
// their name as requester; they check their sender themselves. False with a refusal text.
bool AuthenticateRequest(const std::string& pageType, bool encrypted, const std::string& conversationId,
                         const std::string& command, const std::string& sender, std::string& requester,
                         std::string& refusal);
// The same through the request's own node object.
bool AuthenticateRequest(TNodeInformation& nodes, const std::string& pageType, bool encrypted,
                         const std::string& conversationId, const std::string& command,
                         const std::string& sender, std::string& requester, std::string& refusal);
// Whether the page type is one a peer request travels under ("DISCOVERY", "ENCRYPTED").
bool IsRequestPageType(const std::string& pageType);
// A log entry of the receiving side: command, the sender's name when known (else empty), message.
using TPeerLogEvent =
    std::function<void(const std::string& command, const std::string& sender, const std::string& message)>;

// What the peer HTTP server answers to one POST.
struct TDirectReply {
    int Status = 200;
    std::string PageType;   // the response header "Page-Type"; empty: no header
    std::string Body;       // empty: no envelope
    std::string SenderName; // "/VXMessage/name" of the plain message, for the address cache
};

// The POST of the peer HTTP server, from the request's "Page-Type" header and body: opens the
// message part ("DISCOVERY" with the own private key; "ENCRYPTED" with the conversation's keys),
// authenticates it (AuthenticateRequest; a refusal is answered with its fault), reports the
// sender's name through onSender (before the handler, so the server caches his address), logs
// through logMessage, hands the command to handler, logs the answer through logReply and protects
// it like the request. A request without a page type gets an empty reply. Never raises: any
// failure (an envelope that cannot be read, a message that is no XML, a failing handler or store)
// is answered with fault 1 kFaultRequestFailed, protected like the request where it can be and
// else plain under "PLAINTEXT".
TDirectReply ServeDirectRequest(const std::string& pageType, const std::string& body,
                                const TPeerCommandHandler& handler, const TPeerLogEvent& logMessage = nullptr,
                                const TPeerLogEvent& logReply = nullptr,
                                const std::function<void(const std::string& name)>& onSender = nullptr);

// What a relay receiver sends back with its next call.
struct TRelayReply {
    std::int32_t Code = 200; // 0 when the handler refused the command
    std::string Reply;       // the whole reply envelope, XML-escaped
    std::string SenderName;
};

// A relayed request (the relay envelope with its pagetype element): as ServeDirectRequest, except
// that a refused command gives code 0, an unopened message gives the fault "Command Error - Invalid
// Command in Command Table", and an "ENCRYPTED" answer without keys goes back as an envelope with
// an empty body part. Never raises: an envelope that cannot be read gets fault 1 with code 200.
TRelayReply ServeRelayRequest(const std::string& data, const TPeerCommandHandler& handler,
                              const TPeerLogEvent& logMessage = nullptr,
                              const TPeerLogEvent& logReply = nullptr);
