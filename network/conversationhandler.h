#pragma once

#include "common/xml/xmlrecord.h"
#include "network/peerenvelope.h"
#include "network/peerreceiver.h"
#include "platform/exception.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class TNodeInformation;

// The peer envelope: every request one Quorvel sends to a friend's Quorvel, and the reply.
//
// Sending side: RequestServer looks up how the friend's node is reached (address and port, or
// passive behind the relay), builds the envelope, protects the message part by page type, POSTs it
// (or hands it to the relay send service), retries and turns the reply back into plain text.
//
// Receiving side (network/peerreceiver.h, included here for the callers of both):
// ServeDirectRequest (the peer HTTP server's POST) and ServeRelayRequest (a relay receiver's
// request) open an incoming envelope, hand its command to a handler and protect the answer like
// the request. The envelope's constants and forms are in network/peerenvelope.h.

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

// While one lives on a thread, every request that thread sends ends by its deadline, retries and
// both roads included; nested, the earlier deadline holds. A request call bounds itself this way
// by its own time-out, so a friend who vanished silently costs one time-out, not one per attempt;
// an operation made of several requests (opening the conversation, then its command) opens one
// for the whole. A thread that sends on behalf of another takes that one's deadline with the
// second constructor.
class TPeerDeadline {
  public:
    using TClock = std::chrono::steady_clock;
    explicit TPeerDeadline(long ms);
    explicit TPeerDeadline(std::optional<TClock::time_point> at);
    ~TPeerDeadline();
    TPeerDeadline(const TPeerDeadline&) = delete;
    TPeerDeadline& operator=(const TPeerDeadline&) = delete;
    // The thread's deadline; none outside every scope.
    static std::optional<TClock::time_point> Current();
    // Milliseconds left of it (0 once passed), or fallback outside every scope.
    static long RemainingMs(long fallback);

  private:
    std::optional<TClock::time_point> previous_;
};

// The request call of the whole program: page type "ENCRYPTED", 60000 ms.
int RequestServer(const std::string& node, const std::string& conversationId, const std::string& message,
                  const std::string& command, std::string& reply);
// The general form. Result: the HTTP status of the exchange (200 when the friend answered, also
// with a fault); reply: the plain reply when 200, else empty. Success for every caller: 200 and no
// "<fault>" in the reply. Exceptions are logged and raised.
int RequestServer(const std::string& node, const std::string& conversationId, const std::string& pageType,
                  const std::string& message, const std::string& command, int timeoutMs, std::string& reply);

// Why the last request this thread sent failed, in words for the user: what was not reached and
// how ("bob did not answer in time through the relay"); empty when it succeeded. Every failure
// is also written to the debug log once, with the road it took, the friend, the command and the
// fault.
std::string LastPeerFailure();
// Forgets it: a step that may fail before any request (a friend not found) starts with this.
void ClearLastPeerFailure();
// Sets it: a thread that waited for requests sent on another takes over that thread's reason.
void SetLastPeerFailure(const std::string& reason);

// A conversation that is not stored here: its keys and how its one other node is reached. A
// friend's opening that came through the relay is confirmed in it before it is stored.
struct TUnstoredConversation {
    std::string Key1;
    std::string Key2;
    std::string Ip;
    std::int32_t Port = 80;
    std::uint8_t Active = 1; // kNodeActive, kNodePassive
    int RelayTimeoutMs = 90000;
};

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
    // Every request of this handler goes in that conversation, whatever the tables hold.
    void UseUnstored(const TUnstoredConversation& conversation) { unstored_ = conversation; }

  private:
    // Decrypt, on the reply when already read: flat (ReadFlatSealedReply), else with the DOM
    // (doc and its EncryptedData look-up; none: done here). A reply is read once.
    void DecryptParsed(const std::string& pageType, const std::string& response, IXmlRecordPtr doc,
                       IXmlRecordPtr encrypted, const TSealedReply* flat, std::string& plain);
    // The plain text of a protected reply's cipher text, or the fault that says why there is none.
    void OpenSealed(const std::string& pageType, const std::string& conversationId, std::string_view cipher,
                    std::string& plain);

    // The conversation keys the request was sealed with (BuildValues): its answer, which names the
    // same conversation, opens with them without reading them again.
    struct TSealedKeys {
        std::string guid;
        std::string key1;
        std::string key2;
        bool found = false;
    };

    std::unique_ptr<TNodeInformation> nodes_;
    TSealedKeys sealed_;
    std::optional<TUnstoredConversation> unstored_;
};

// True when an address of the ip-info table has ip as its host part (a LAN friend: no proxy).
bool IsLanAddress(const std::string& ip);
