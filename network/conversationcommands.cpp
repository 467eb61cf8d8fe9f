#include "network/conversationcommands.h"

#include "common/base/debuglog.h"
#include "common/base/traceswitch.h"
#include "common/settings/transportsettings.h"
#include "common/xml/xmlrecord.h"
#include "common/xml/xmlutils.h"
#include "network/conversationhandler.h"
#include "network/incomingconversations.h"
#include "network/nodeinformation.h"
#include "network/pluginprotocol.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <atomic>
#include <cctype>
#include <climits>
#include <mutex>
#include <optional>

namespace {

// A decimal number as the purpose of a request: optional sign, digits only, in 32-bit range.
std::optional<std::int32_t> ParseDecimal(const std::string& text) {
    std::size_t i = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
    if (i == text.size() || text.size() - i > 10 ||
        text.find_first_not_of("0123456789", i) != std::string::npos)
        return std::nullopt;
    const long long value = std::stoll(text);
    if (value < INT32_MIN || value > INT32_MAX)
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

struct THooks {
    std::mutex lock;
    TPluginCommandHook pluginCommand;
    TCoreEventHook automationNotify;
    TCoreEventHook pluginEvents;
};

THooks& Hooks() {
    static auto* hooks = new THooks();
    return *hooks;
}

// Copies taken under the lock, so a hook is never called with the lock held.
TPluginCommandHook PluginCommand() {
    std::lock_guard<std::mutex> guard(Hooks().lock);
    return Hooks().pluginCommand;
}

void FireEvent(TGeneralEvent event, const std::string& data) {
    TCoreEventHook notify, plugins;
    {
        std::lock_guard<std::mutex> guard(Hooks().lock);
        notify = Hooks().automationNotify;
        plugins = Hooks().pluginEvents;
    }
    if (notify)
        notify(WireValue(TEventGroup::General), WireValue(event), data);
    if (plugins)
        plugins(WireValue(TEventGroup::General), WireValue(event), data);
}

bool SameText(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

template <class F> bool Guarded(const char* name, F&& body) {
    if (TraceEnabled())
        TraceLog(std::string("TQuorvelCore.") + name + " in");
    try {
        const bool result = body();
        if (TraceEnabled())
            TraceLog(std::string("TQuorvelCore.") + name + " out");
        return result;
    } catch (const std::exception& e) {
        LogException(std::string("TQuorvelCore.") + name, e);
        throw;
    }
}

} // namespace

std::int32_t MapIncomingPurpose(std::int32_t purpose) {
    if ((purpose & 0x01) != 0)
        return 0;
    if ((purpose & 0x02) != 0)
        return 1;
    return 2;
}

void SetPluginCommandHook(TPluginCommandHook hook) {
    std::lock_guard<std::mutex> guard(Hooks().lock);
    Hooks().pluginCommand = std::move(hook);
}

void SetAutomationNotifyHook(TCoreEventHook hook) {
    std::lock_guard<std::mutex> guard(Hooks().lock);
    Hooks().automationNotify = std::move(hook);
}

void SetPluginEventHook(TCoreEventHook hook) {
    std::lock_guard<std::mutex> guard(Hooks().lock);
    Hooks().pluginEvents = std::move(hook);
}

bool HandlePeerCommand(const std::string& conversationId, const std::string& command,
                       const std::string& message, const std::string& localAddress,
                       const std::string& remoteAddress, std::int32_t port, const std::string& requester,
                       std::string& response) {
    // Only an upper-case "TR" marks the core's own commands; "tr..." goes to the plug-ins.
    if (command.compare(0, 2, "TR") == 0)
        return HandleTransportCommand(conversationId, command, message, localAddress, remoteAddress, port,
                                      response);
    const TPluginCommandHook hook = PluginCommand();
    if (!hook)
        return false;
    return hook(conversationId, command, message, localAddress, remoteAddress, port, requester, response);
}

bool HandleTransportCommand(const std::string& conversationId, const std::string& command,
                            const std::string& message, const std::string& localAddress,
                            const std::string& remoteAddress, std::int32_t port, std::string& response) {
    return Guarded("HandleTransportCommand", [&] {
        if (SameText(command, kCmdAddMe))
            return HandleAddMeToConversation(conversationId, message, localAddress, remoteAddress, port,
                                             response);
        if (SameText(command, kCmdRemoveMe))
            return HandleRemoveFromConversation(conversationId, message, localAddress, remoteAddress, port,
                                                response);
        return false;
    });
}

bool IsRelayedRequest(const std::string& remoteAddress) {
    // The peer server gives the connection's numeric address; the relay receivers give the ping
    // URL, which is empty when the URL directory names no such service.
    in6_addr any{};
    return ::inet_pton(AF_INET, remoteAddress.c_str(), &any) != 1 &&
           ::inet_pton(AF_INET6, remoteAddress.c_str(), &any) != 1;
}

bool ComesFromNode(const std::string& remoteAddress, const std::string& ip, bool passive) {
    // A friend sends through the relay when he is passive, and also when this side is: then the
    // relay is every friend's only road here (and the opening still waits for his confirmation).
    if (IsRelayedRequest(remoteAddress))
        return passive || TTransportSettings::GetPassive();
    return !remoteAddress.empty() && remoteAddress == ip;
}

namespace {

std::atomic<int> pendingConfirmations{0};

// A slot among kMaxPendingConfirmations, given back when it goes.
class TConfirmationSlot {
  public:
    TConfirmationSlot() {
        int now = pendingConfirmations.load();
        while (now < kMaxPendingConfirmations && !pendingConfirmations.compare_exchange_weak(now, now + 1)) {
        }
        held_ = now < kMaxPendingConfirmations;
    }
    ~TConfirmationSlot() {
        if (held_)
            --pendingConfirmations;
    }
    TConfirmationSlot(const TConfirmationSlot&) = delete;
    TConfirmationSlot& operator=(const TConfirmationSlot&) = delete;
    bool Held() const { return held_; }

  private:
    bool held_ = false;
};

// A name for the log: a user id as the service knows it, cut and kept to one line.
std::string LoggedName(const std::string& name) {
    std::string text = name.substr(0, 80);
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20)
            c = ' ';
    }
    return text;
}

} // namespace

bool ConfirmRelayedOpening(const std::string& conversationId, const std::string& key1,
                           const std::string& key2, const std::string& userName, const std::string& ip,
                           std::int32_t port, std::uint8_t active, std::string& why) {
    why.clear();
    TUnstoredConversation unstored;
    unstored.Key1 = key1;
    unstored.Key2 = key2;
    unstored.Ip = ip;
    unstored.Port = port;
    unstored.Active = active;
    unstored.RelayTimeoutMs = kConfirmTimeoutMs;
    const std::string self = TTransportSettings::GetUserId();
    std::string reply;
    int status = 0;
    try {
        // One attempt: the question is asked once per conversation, and an opener who does not
        // answer it in time has his opening refused, not held for the retries of a request.
        const TSingleAttempt once;
        TConversationHandler handler;
        handler.UseUnstored(unstored);
        // A direct POST waits up to twice its time-out in all (connecting, then answering).
        status = handler.Converse(userName, conversationId, kPageEncrypted,
                                  "<name>" + XmlEscape(self) + "</name><user>" + XmlEscape(self) + "</user>",
                                  CommandCode(TFileCommand::UserCanPush), kConfirmTimeoutMs / 2, reply);
    } catch (const std::exception& e) {
        why = "no answer (" + std::string(e.what()) + ")";
        return false;
    }
    if (status != 200) {
        why = "no answer (status " + std::to_string(status) + ")";
        return false;
    }
    // A fault proves nothing: a program that holds the keys, because someone else opened that
    // conversation there too, still refuses a participant it never opened it to.
    if (reply.find("<fault>") != std::string::npos || reply.rfind("<VXMessageResponse>", 0) != 0 ||
        reply.find("<result>") == std::string::npos) {
        why = "refused or not opened there";
        return false;
    }
    return true;
}

bool HandleAddMeToConversation(const std::string& conversationId, const std::string& message,
                               const std::string& /*localAddress*/, const std::string& remoteAddress,
                               std::int32_t /*port*/, std::string& response) {
    return Guarded("HandleAddMeToConversation", [&] {
        IXmlRecordPtr doc = TXmlDatabase::Create(message);
        IXmlRecordPtr conversation = doc->Find("/VXMessage/conversation", kXmlFindNull);
        // A conversation without a GUID in the envelope cannot be stored or addressed.
        if (conversation->IsNull() || conversationId.empty()) {
            response = kRefuseConversation;
            return false;
        }
        const std::string key1 = conversation->GetString("@symKey1");
        const std::string key2 = conversation->GetString("@symKey2");
        const std::string userName = doc->GetString("/VXMessage/name");
        if (userName.empty()) {
            response = kRefuseName;
            return false;
        }
        std::string status, ip, publicKey;
        std::int32_t port = 0;
        std::int32_t flags = 0;
        const bool found = FindNodeProfile(userName, status, ip, publicKey, port, flags);
        std::uint8_t active = (flags & kNodeFlagPassive) != 0 ? kNodePassive : kNodeActive;
        const bool onLan = ApplyLanAddress(userName, ip, port);
        if (onLan)
            active = kNodeActive;
        if (!onLan && !found) {
            response = kRefuseOffline;
            return false;
        }
        if (!found) {
            response = kRefuseDiscovery;
            return false;
        }
        const std::string purposeText = doc->GetString("/VXMessage/purpose");
        const std::optional<std::int32_t> purpose = ParseDecimal(purposeText);
        if (!purpose || key1.empty() || key2.empty()) {
            response = kRefuseInvalid;
            return false;
        }
        // Anyone can name a user: the opening counts only from where that user's node is. Where
        // this side knows him nowhere yet, or elsewhere (he has just logged on, or moved), the
        // discovery service is asked afresh before the opening is refused; the answer must still
        // place him at the address the opening came from.
        if (!ComesFromNode(remoteAddress, ip, active == kNodePassive) && !IsRelayedRequest(remoteAddress)) {
            std::string freshStatus, freshIp, freshKey;
            std::int32_t freshPort = 0;
            std::int32_t freshFlags = 0;
            if (FindFreshNodeProfile(userName, freshStatus, freshIp, freshKey, freshPort, freshFlags)) {
                status = freshStatus;
                ip = freshIp;
                publicKey = freshKey;
                port = freshPort;
                active = (freshFlags & kNodeFlagPassive) != 0 ? kNodePassive : kNodeActive;
                if (ApplyLanAddress(userName, ip, port))
                    active = kNodeActive;
            }
        }
        if (!ComesFromNode(remoteAddress, ip, active == kNodePassive)) {
            response = kRefuseAddress;
            return false;
        }
        // Through the relay, nobody's address vouches for the opening: its named user confirms it
        // first. Nothing is stored, bound or shown before that.
        if (IsRelayedRequest(remoteAddress)) {
            const TConfirmationSlot slot;
            if (!slot.Held()) {
                WriteLog(
                    "Conversation opening through the relay refused : too many waiting for confirmation, "
                    "named user " +
                    LoggedName(userName));
                response = kRefuseBusy;
                return false;
            }
            std::string why;
            bool confirmed =
                ConfirmRelayedOpening(conversationId, key1, key2, userName, ip, port, active, why);
            // Asked where this side knew him: where the service places him now, when that is
            // somewhere else, once more.
            std::string freshStatus, freshIp, freshKey;
            std::int32_t freshPort = 0;
            std::int32_t freshFlags = 0;
            if (!confirmed &&
                FindFreshNodeProfile(userName, freshStatus, freshIp, freshKey, freshPort, freshFlags)) {
                std::uint8_t freshActive = (freshFlags & kNodeFlagPassive) != 0 ? kNodePassive : kNodeActive;
                if (ApplyLanAddress(userName, freshIp, freshPort))
                    freshActive = kNodeActive;
                if (freshIp != ip || freshPort != port || freshActive != active) {
                    status = freshStatus;
                    ip = freshIp;
                    publicKey = freshKey;
                    port = freshPort;
                    active = freshActive;
                    confirmed =
                        ConfirmRelayedOpening(conversationId, key1, key2, userName, ip, port, active, why);
                }
            }
            if (!confirmed) {
                WriteLog("Conversation opening through the relay refused : not confirmed by " +
                         LoggedName(userName) + ", " + why);
                response = kRefuseUnconfirmed;
                return false;
            }
        }
        const std::int32_t stored = MapIncomingPurpose(*purpose);
        TNodeInformation nodes;
        // A conversation id that is in use here is taken again only by its bound peer (his program
        // started afresh and sends new keys); anyone else who learnt the id would otherwise become
        // one of its nodes, bound, and be served what was offered in it.
        std::string heldKey1, heldKey2;
        if (nodes.FindSymmetricKeys(conversationId, heldKey1, heldKey2)) {
            if (!nodes.RenewBoundNode(conversationId, userName, key1, key2, ip, publicKey, status, port,
                                      active)) {
                response = kRefuseInUse;
                return false;
            }
            IncomingConversations().Touch(conversationId);
            response = kTransportOk;
            FireNewConversation(conversationId, userName, purposeText);
            return true;
        }
        // Each friend holds a bounded number of conversations here; idle ones end on their own.
        const TIncomingConversations::TAdmission admission =
            IncomingConversations().Admit(conversationId, userName);
        if (admission == TIncomingConversations::TAdmission::Refused) {
            response = kRefuseTooMany;
            return false;
        }
        try {
            // Made by another opening since the look above: his, not this sender's.
            if (!nodes.InsertConversation(conversationId, key1, key2, stored)) {
                if (admission == TIncomingConversations::TAdmission::New)
                    IncomingConversations().Forget(conversationId);
                response = kRefuseInUse;
                return false;
            }
            nodes.InsertNode(conversationId, ip, userName, publicKey, status, port, active);
            nodes.SetNodeBound(conversationId, userName);
        } catch (const std::exception&) {
            if (admission == TIncomingConversations::TAdmission::New)
                IncomingConversations().Forget(conversationId);
            throw; // logged by Guarded
        }
        response = kTransportOk;
        FireNewConversation(conversationId, userName, purposeText);
        return true;
    });
}

bool HandleRemoveFromConversation(const std::string& conversationId, const std::string& message,
                                  const std::string& /*localAddress*/, const std::string& remoteAddress,
                                  std::int32_t /*port*/, std::string& response) {
    return Guarded("HandleRemoveFromConversation", [&] {
        IXmlRecordPtr doc = TXmlDatabase::Create(message);
        if (doc->Find("/VXMessage/conversation", kXmlFindNull)->IsNull()) {
            response = kRefuseConversation;
            return false;
        }
        const std::string userName = doc->GetString("/VXMessage/name");
        if (userName.empty()) {
            response = kRefuseName;
            return false;
        }
        TNodeInformation nodes;
        // Only the node himself leaves: the request must come from where his node is reached.
        // A user who is no node of the conversation has nothing to remove.
        std::string ip;
        std::int32_t nodePort = 80;
        std::uint8_t active = kNodeActive;
        nodes.FetchPortAndIp(conversationId, userName, ip, nodePort, active);
        if (nodes.NodeExists(conversationId, userName) &&
            !ComesFromNode(remoteAddress, ip, active == kNodePassive)) {
            response = kRefuseAddress;
            return false;
        }
        nodes.RemoveNameFromConversation(conversationId, userName);
        std::string key1, key2;
        if (!nodes.FindSymmetricKeys(conversationId, key1, key2))
            IncomingConversations().Forget(conversationId);
        response = kTransportOk;
        FireConversationRemoved(conversationId, userName);
        return true;
    });
}

void FireNewConversation(const std::string& conversationId, const std::string& userName,
                         const std::string& purpose) {
    // The values come from a peer: escaped, so the event text stays one well-formed element.
    FireEvent(TGeneralEvent::NewConversation, "<newConversation id =\"" + XmlEscape(conversationId) +
                                                  "\" purpose=\"" + XmlEscape(purpose) + "\" from=\"" +
                                                  XmlEscape(userName) + "\"/>");
}

void FireConversationRemoved(const std::string& conversationId, const std::string& userName) {
    FireEvent(TGeneralEvent::ConversationRemoved, "<Conversation id =\"" + XmlEscape(conversationId) +
                                                      "\" user=\"" + XmlEscape(userName) + "\"/>");
}
