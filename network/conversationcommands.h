#pragma once

#include "network/conversationmessages.h"

#include <cstdint>
#include <functional>
#include <string>

// The two peer commands that belong to the network core itself: "TRAnc" (add me to a
// conversation, carrying its GUID and keys) and "TRRnc" (remove me). Both travel with page type
// "DISCOVERY" and 60000 ms; the receiver takes the GUID from the envelope. An accepted command
// raises a general event (group 0): 0 new conversation, 1 participant removed.

// Refusals, which the receiving side turns into faults with code 1.
inline constexpr char kRefuseConversation[] = "Invalid conversation id";
inline constexpr char kRefuseName[] = "Invalid name";
inline constexpr char kRefuseOffline[] = "User Offline";
inline constexpr char kRefuseDiscovery[] = "Bad call to discovery server";
// A "TRAnc" or "TRRnc" that cannot be tied to the user it names (it came from another address).
inline constexpr char kRefuseAddress[] = "Request does not come from the named user";
// A "TRAnc" whose purpose is no number or whose keys are empty.
inline constexpr char kRefuseInvalid[] = "Invalid conversation request";
// A "TRAnc" of a friend who holds as many conversations here as he may (TIncomingConversations).
inline constexpr char kRefuseTooMany[] = "Too many conversations";
// A "TRAnc" for a conversation that exists here, from someone who is not its bound peer.
inline constexpr char kRefuseInUse[] = "Conversation id in use";
// A "TRAnc" that came through the relay and the user it names did not confirm (see
// ConfirmRelayedOpening).
inline constexpr char kRefuseUnconfirmed[] = "The named user did not confirm the conversation";
// A "TRAnc" through the relay while as many openings as may be are waiting for their confirmation.
inline constexpr char kRefuseBusy[] = "Too many conversations waiting for confirmation";

// How long the confirmation of an opening that came through the relay may take, in all: well
// inside the time the opener waits for his answer (the relay holds his call for 60 s).
inline constexpr int kConfirmTimeoutMs = 20000;
// How many openings may wait for their confirmation at once. The relay receivers that wait are
// not serving anyone; the others stay free to answer the confirmations friends ask this side, so
// two programs confirming each other's openings never wait on each other.
inline constexpr int kMaxPendingConfirmations = 3;

// Whether a request that arrived from remoteAddress can be tied to a user whose node is reached at
// ip (direct) or through the relay (passive). A direct request's remote address is the
// connection's numeric address; anything else (the ping URL a relay receiver gives, empty when
// the URL directory has none) is a relayed request. That is taken from a passive user, or from
// anyone while this side is passive (every friend reaches a passive user through the relay), and
// the relay service stands for who sent it.
bool ComesFromNode(const std::string& remoteAddress, const std::string& ip, bool passive);
// Whether a request with that remote address came through the relay (it is no numeric address).
bool IsRelayedRequest(const std::string& remoteAddress);

// The relay says nothing of who handed it a request: any member of the service can hand it an
// opening that names one of the user's friends, sealed to the user's key with keys of his own.
// So an opening that came that way is taken only once the named friend's program has confirmed
// it: asked, in that conversation and under its keys, whether he may push files here ("FSUcp"),
// on the road his node is reached (directly, or through the relay addressed to him, which only
// he receives), once, within kConfirmTimeoutMs. Only a program that holds the conversation with
// those keys can answer it; ours answers it only to the one it is opening the conversation to,
// while that opening is on its way (or to the conversation's one proven peer).
// True when he answered; else false with why. Holds no lock while it waits.
bool ConfirmRelayedOpening(const std::string& conversationId, const std::string& key1,
                           const std::string& key2, const std::string& userName, const std::string& ip,
                           std::int32_t port, std::uint8_t active, std::string& why);

// The purpose stored for a conversation another user opened: bit 0x01 gives 0, else bit 0x02 gives
// 1, else 2.
std::int32_t MapIncomingPurpose(std::int32_t purpose);

// Hooks installed by the plug-in host and the automation object; until then no plug-in wants a
// command and events go nowhere. A hook runs on the receiving thread.
//   plug-in command: the first plug-in that accepts the command answers it (true) or refuses it
//     (false with a text, or none);
//   automation notify: IQuorvelCoreNotify.Notify(group, event, data) of the automation object;
//   plug-in events: every plug-in that wants events gets it.
using TPluginCommandHook = std::function<bool(const std::string& conversationId, const std::string& command,
                                              const std::string& message, const std::string& localAddress,
                                              const std::string& remoteAddress, std::int32_t port,
                                              const std::string& requester, std::string& response)>;
using TCoreEventHook = std::function<void(int group, int event, const std::string& data)>;
void SetPluginCommandHook(TPluginCommandHook hook);
void SetAutomationNotifyHook(TCoreEventHook hook);
void SetPluginEventHook(TCoreEventHook hook);

// The core's request handler as the receiving side calls it: commands beginning with "TR" go to
// HandleTransportCommand, all others to the plug-in command hook.
bool HandlePeerCommand(const std::string& conversationId, const std::string& command,
                       const std::string& message, const std::string& localAddress,
                       const std::string& remoteAddress, std::int32_t port, const std::string& requester,
                       std::string& response);

// "TRAnc" and "TRRnc" in any letter case; any other command gives false (no response text).
bool HandleTransportCommand(const std::string& conversationId, const std::string& command,
                            const std::string& message, const std::string& localAddress,
                            const std::string& remoteAddress, std::int32_t port, std::string& response);
bool HandleAddMeToConversation(const std::string& conversationId, const std::string& message,
                               const std::string& localAddress, const std::string& remoteAddress,
                               std::int32_t port, std::string& response);
bool HandleRemoveFromConversation(const std::string& conversationId, const std::string& message,
                                  const std::string& localAddress, const std::string& remoteAddress,
                                  std::int32_t port, std::string& response);

// Raise events 0 and 1: the automation notify hook first, then the plug-in event hook.
void FireNewConversation(const std::string& conversationId, const std::string& userName,
                         const std::string& purpose);
void FireConversationRemoved(const std::string& conversationId, const std::string& userName);
