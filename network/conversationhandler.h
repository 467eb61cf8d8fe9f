#pragma once

#include "platform/exception.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class TNodeInformation;

// The peer envelope: every request one Quorvel sends to a friend's Quorvel, and the reply.
//
// Sending side: RequestServer looks up how the friend's node is reached (address and port, or
// passive behind the relay), builds the envelope, protects the message part by page type, POSTs it
// (or hands it to the relay send service), retries and turns the reply back into plain text.
//
// Receiving side: ServeDirectRequest (the peer HTTP server's POST) and ServeRelayRequest (a relay
// receiver's request) open an incoming envelope, hand its command to a handler and protect the
// answer like the request.

// Page types: the HTTP header "Page-Type" and the relay form's pagetype element.
inline constexpr char kPageTypeHeader[] = "Page-Type";
inline constexpr char kPageDiscovery[] = "DISCOVERY"; // protected with the receiver's public key
inline constexpr char kPageEncrypted[] = "ENCRYPTED"; // protected with the conversation's keys
inline constexpr char kPagePlain[] = "PLAINTEXT";     // a reply that could not be protected

// Time-out of the request call (ms); relay clients wait 90000 ms.
inline constexpr int kRequestTimeoutMs = 60000;
inline constexpr long kRelayTimeoutMs = 90000;
// A relay redirect holds this long (ms).
inline constexpr long kRelayRedirectMs = 300000;
// Attempts of a send; one when the node has missed presence polls.
inline constexpr int kRequestAttempts = 5;
// The largest reply body read from a peer; a larger one fails the attempt.
inline constexpr std::size_t kMaxPeerReply = 64u * 1024 * 1024;

// Fault texts of the request call (all with code 1).
inline constexpr char kFaultNoAddress[] = "IP address not found!!";
inline constexpr char kFaultTimeoutConverse[] = "Read Timeout occured in Converse!";
inline constexpr char kFaultTimeoutActive[] = "Read Timeout occured in ConverseActive!";
inline constexpr char kFaultTimeoutPassive[] = "Read Timeout occured in ConversePassive!";
inline constexpr char kFaultMissingConversation[] = "Missing Conversation Id";
inline constexpr char kFaultNoKeys[] = "Unable to fetch conversation keys";
// A reply that arrived but cannot be opened (not XML, a cipher text that does not decode, nothing
// inside, or a plain answer other than a fault to a protected request).
inline constexpr char kFaultBadReply[] = "Unable to decrypt reply";
// The receiving side's faults.
inline constexpr char kFaultInvalidCommand[] = "Command Error - Invalid Command in Command Table";
inline constexpr char kFaultNoData[] = "No data found ";
// Refusals of the receiving side's authentication (AuthenticateRequest).
inline constexpr char kFaultNotProtected[] = "Message not protected";
inline constexpr char kFaultUnknownSender[] = "Sender is not a node of the conversation";
// A request whose handler failed.
inline constexpr char kFaultRequestFailed[] = "Unable to process the request";

// An HTTP read time-out of a peer POST.
class EPeerReadTimeout : public Exception {
  public:
    using Exception::Exception;
};
// Any other failure of a peer POST that got no HTTP answer.
class EPeerHttpError : public Exception {
  public:
    using Exception::Exception;
};

// The local address every peer request is sent from; empty (the default) leaves the choice to the
// system. Only the test support sets it, so that each simulated peer speaks from its own
// 127.0.0.N and a receiver's address checks see the sender the way a friend's machine would.
void SetPeerSourceAddress(const std::string& address);
std::string PeerSourceAddress();

// While one lives on a thread, every request that thread sends goes once, without retries: for the
// goodbyes ("TRRnc") of a shutdown, which must not hold up the program's end.
class TSingleAttempt {
  public:
    TSingleAttempt();
    ~TSingleAttempt();
    TSingleAttempt(const TSingleAttempt&) = delete;
    TSingleAttempt& operator=(const TSingleAttempt&) = delete;
    static bool Active();

  private:
    bool previous_;
};

// The request call of the whole program: page type "ENCRYPTED", 60000 ms.
int RequestServer(const std::string& node, const std::string& conversationId, const std::string& message,
                  const std::string& command, std::string& reply);
// The general form. Result: the HTTP status of the exchange (200 when the friend answered, also
// with a fault); reply: the plain reply when 200, else empty. Success for every caller: 200 and no
// "<fault>" in the reply. Exceptions are logged and raised.
int RequestServer(const std::string& node, const std::string& conversationId, const std::string& pageType,
                  const std::string& message, const std::string& command, int timeoutMs, std::string& reply);

// One request's sending side; keeps nothing between requests.
class TConversationHandler {
  public:
    TConversationHandler();
    ~TConversationHandler();
    TConversationHandler(const TConversationHandler&) = delete;
    TConversationHandler& operator=(const TConversationHandler&) = delete;

    // Chooses the path by the node's row: passive through the relay, else directly when it has an
    // address, else the fault "IP address not found!!".
    int Converse(const std::string& node, const std::string& conversationId, const std::string& pageType,
                 const std::string& message, const std::string& command, int timeoutMs, std::string& reply);
    int ConverseActive(const std::string& ip, std::int32_t port, const std::string& node,
                       const std::string& conversationId, const std::string& pageType,
                       const std::string& message, const std::string& command, int timeoutMs,
                       std::string& reply);
    int ConversePassive(const std::string& node, const std::string& conversationId,
                        const std::string& pageType, const std::string& message, const std::string& command,
                        std::string& reply);
    // The plain reply of a reply body (see the .cpp for the forms).
    void Decrypt(const std::string& pageType, const std::string& response, std::string& plain);
    // The answer a request gets from a reply that arrived: the opened reply, or fault 1
    // kFaultBadReply when it cannot be opened, is empty, or is plain (other than a fault) while the
    // request was protected.
    void OpenReply(const std::string& pageType, bool requestSealed, const std::string& response,
                   std::string& plain);
    // "<VXMessage>" + message + "</VXMessage>", protected by page type: the body tail.
    std::string BuildValues(const std::string& node, const std::string& conversationId,
                            const std::string& pageType, const std::string& message);
    // The direct and the relay envelope (the relay form carries the page type).
    std::string BuildSendString(const std::string& node, const std::string& conversationId,
                                const std::string& pageType, const std::string& message,
                                const std::string& command);
    std::string BuildSendStringPassive(const std::string& node, const std::string& conversationId,
                                       const std::string& pageType, const std::string& message,
                                       const std::string& command);
    // The exact upper-case tokens "REAL_IP" and "LOCAL_PORT" become the local address and
    // configured port; other letter cases stay as they are.
    std::string ReplaceMetaSymbols(const std::string& message);

    TNodeInformation& Nodes() { return *nodes_; }

  private:
    std::unique_ptr<TNodeInformation> nodes_;
};

// True when an address of the ip-info table has ip as its host part (a LAN friend: no proxy).
bool IsLanAddress(const std::string& ip);

// Receiving side. ---------------------------------------------------------------------------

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

// The parts of an incoming envelope (either form).
struct TIncomingEnvelope {
    std::string PageType; // relay form only
    std::string ConversationId;
    std::string Command;
    bool HasEncryptedData = false;
    std::string EncryptedData;
    std::string PlainMessage; // the XML of Body/VXMessage when there is no EncryptedData
};
// Parses an envelope; EXML when it is not XML.
TIncomingEnvelope ReadIncomingEnvelope(const std::string& body);
// The plain message of an incoming envelope under a page type; empty when it cannot be opened
// (keysMissing set when an "ENCRYPTED" message found no keys).
std::string OpenIncomingMessage(const TIncomingEnvelope& envelope, const std::string& pageType,
                                bool& keysMissing);
// "<Envelope><Body><conversationId>" + G + "</conversationId>" + part + "</Body></Envelope>", the
// conversation id escaped.
std::string BuildReplyEnvelope(const std::string& conversationId, const std::string& part);
// The plain reply envelope of fault 1 kFaultRequestFailed to a request that could not be served at
// all, with the body's conversation id when it has one.
std::string BuildFailureEnvelope(const std::string& body);
