#pragma once

#include <cstdint>
#include <functional>
#include <string>

// The two peer commands that belong to the network core itself: "TRAnc" (add me to a
// conversation, carrying its GUID and keys) and "TRRnc" (remove me). Both travel with page type
// "DISCOVERY" and 60000 ms; the receiver takes the GUID from the envelope. An accepted command
// raises a general event (group 0): 0 new conversation, 1 participant removed.

inline constexpr char kCmdAddMe[] = "TRAnc";
inline constexpr char kCmdRemoveMe[] = "TRRnc";
inline constexpr char kTransportOk[] = "<VXMessageResponse><result>OK</result></VXMessageResponse>";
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

// Whether a request that arrived from remoteAddress can be tied to a user whose node is reached at
// ip (direct) or through the relay (passive). A direct request's remote address is the
// connection's numeric address; anything else (the ping URL a relay receiver gives, empty when
// the URL directory has none) is a relayed request. That is taken from a passive user, or from
// anyone while this side is passive (every friend reaches a passive user through the relay), and
// the relay service stands for who sent it.
bool ComesFromNode(const std::string& remoteAddress, const std::string& ip, bool passive);

// The "TRAnc" message: conversation element with the escaped keys, own name, purpose.
std::string BuildAddMeMessage(const std::string& guid, const std::string& key1, const std::string& key2,
                              const std::string& userName, std::int32_t purpose);
// The "TRRnc" message.
std::string BuildRemoveMeMessage(const std::string& guid, const std::string& userName);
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
