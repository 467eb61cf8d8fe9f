#include "network/peerreceiver.h"

#include "common/base/debuglog.h"
#include "common/base/textutils.h"
#include "common/crypto/vxsecurity.h"
#include "common/xml/xmlutils.h"
#include "network/incomingconversations.h"
#include "network/nodeinformation.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <string_view>
#include <vector>

namespace {

const char kWhere[] = "TDmVexaline.";

// What one request reads of the conversation model, read once: the node object (made when first
// needed, one for the whole request) and the keys the message is opened with, which protect the
// answer too.
struct TReplyKeys {
    std::unique_ptr<TNodeInformation> nodes;
    std::string publicKey;
    bool symmetricFound = false;
    std::string key1;
    std::string key2;

    TNodeInformation& Nodes() {
        if (!nodes)
            nodes = std::make_unique<TNodeInformation>();
        return *nodes;
    }
    void FetchSymmetric(const std::string& conversationId) {
        symmetricFound = Nodes().FindSymmetricKeys(conversationId, key1, key2);
    }
    void Fetch(const std::string& pageType, const std::string& conversationId, const std::string& sender) {
        if (pageType == kPageDiscovery)
            Nodes().FetchPuk(conversationId, sender, publicKey);
        else if (pageType == kPageEncrypted && !symmetricFound)
            FetchSymmetric(conversationId);
    }
};

// The plain message of an incoming envelope (as OpenIncomingMessage), the conversation keys taken
// from keys: the answer is protected with the same ones, so they are read once.
std::string OpenMessage(const TIncomingEnvelope& envelope, const std::string& pageType, TReplyKeys& keys,
                        bool& keysMissing) {
    keysMissing = false;
    if (!envelope.HasEncryptedData || pageType == kPageDiscovery)
        return OpenIncomingMessage(envelope, pageType, keysMissing);
    keys.FetchSymmetric(envelope.ConversationId);
    if (!keys.symmetricFound) {
        keysMissing = true;
        return {};
    }
    return VXConversationDecodeString(envelope.EncryptedData, keys.key1, keys.key2);
}

// The protected answer, appended to out: DISCOVERY under the sender's public key, ENCRYPTED under
// the conversation keys (fetched again when not found before: the command may just have made the
// conversation); keysMissing when ENCRYPTED found none (the answer is then left plain). A file
// block's cipher text is written straight into out (the envelope), never copied there.
void ProtectAnswer(const std::string& pageType, const std::string& conversationId, const std::string& sender,
                   const std::string& answer, TReplyKeys& keys, bool& keysMissing, std::string& out) {
    keysMissing = false;
    if (pageType == kPageDiscovery) {
        if (keys.publicKey.empty())
            keys.Fetch(pageType, conversationId, sender);
        // A refusal to a sender whose key is unknown here (a "TRAnc" that was turned down) goes
        // back plain: an empty reply would count as accepted.
        if (keys.publicKey.empty() && answer.rfind("<fault>", 0) == 0) {
            keysMissing = true;
            out += answer;
            return;
        }
        out.append("<EncryptedData>")
            .append(VXSSLEncodeString(answer, keys.publicKey))
            .append("</EncryptedData>");
        return;
    }
    if (pageType == kPageEncrypted) {
        if (!keys.symmetricFound)
            keys.Fetch(pageType, conversationId, sender);
        if (!keys.symmetricFound) {
            keysMissing = true;
            out += answer;
            return;
        }
        out += "<EncryptedData>";
        VXConversationEncodeInto(answer, keys.key1, keys.key2, out);
        out += "</EncryptedData>";
        return;
    }
    out += answer;
}

std::string SenderOf(const std::string& plain, std::string& messageXml) {
    TPlainMessage message = ReadPlainMessage(plain);
    messageXml = std::move(message.Xml);
    return std::move(message.Sender);
}

// The answer to a request no handler took: the fault a handler refused it with, as it stands (a
// plug-in refuses with a whole fault: wrapped again, the friend would read its markup as the
// reason); a bare reason made a fault; "Invalid Command" when nothing took the command.
std::string RefusalOf(const std::string& response) {
    if (response.empty())
        return BuildError(1, kFaultInvalidCommand);
    if (response.starts_with("<fault>") && response.ends_with("</fault>"))
        return response;
    return BuildError(1, response);
}

} // namespace

bool IsRequestPageType(const std::string& pageType) {
    return pageType == kPageDiscovery || pageType == kPageEncrypted;
}

bool AuthenticateRequest(const std::string& pageType, bool encrypted, const std::string& conversationId,
                         const std::string& command, const std::string& sender, std::string& requester,
                         std::string& refusal) {
    TNodeInformation nodes;
    return AuthenticateRequest(nodes, pageType, encrypted, conversationId, command, sender, requester,
                               refusal);
}

bool AuthenticateRequest(TNodeInformation& nodes, const std::string& pageType, bool encrypted,
                         const std::string& conversationId, const std::string& command,
                         const std::string& sender, std::string& requester, std::string& refusal) {
    requester.clear();
    if (!encrypted || !IsRequestPageType(pageType)) {
        refusal = kFaultNotProtected;
        return false;
    }
    if (command.compare(0, 2, "TR") == 0) {
        requester = sender;
        return true;
    }
    // "DISCOVERY" is protected with this side's public key, which anyone may hold: it proves
    // nothing of the sender.
    if (pageType != kPageEncrypted) {
        refusal = kFaultNotProtected;
        return false;
    }
    const std::vector<std::string> names = nodes.NodeNames(conversationId);
    if (names.empty() || (!sender.empty() && std::find(names.begin(), names.end(), sender) == names.end())) {
        refusal = kFaultUnknownSender;
        return false;
    }
    requester = names.size() == 1 ? names.front() : sender;
    return true;
}

namespace {

// The protected part of an answer, appended to out. Where no key is found it stays plain (plain
// set); where protecting it fails, the answer becomes fault 1 and goes back plain.
void ProtectOrPlain(const std::string& pageType, const std::string& conversationId, const std::string& sender,
                    std::string& answer, TReplyKeys& keys, bool& plain, const char* where, std::string& out) {
    plain = false;
    const std::size_t mark = out.size();
    try {
        ProtectAnswer(pageType, conversationId, sender, answer, keys, plain, out);
    } catch (const std::exception& e) {
        LogException(std::string(kWhere) + where, e);
        plain = true;
        answer = BuildError(1, kFaultRequestFailed);
        out.resize(mark);
        out += answer;
    }
}

} // namespace

TDirectReply ServeDirectRequest(const std::string& pageType, const std::string& body,
                                const TPeerCommandHandler& handler, const TPeerLogEvent& logMessage,
                                const TPeerLogEvent& logReply,
                                const std::function<void(const std::string&)>& onSender) {
    TDirectReply out;
    if (pageType.empty())
        return out;
    auto logIn = [&](const std::string& command, const std::string& sender, const std::string& text) {
        if (logMessage)
            logMessage(command, sender, text);
    };
    TraceLog("TdmVexaline.IdHTTPServer1CommandGet in");
    out.Status = 200;
    out.PageType = pageType;
    std::string guid;
    std::string command;
    TReplyKeys keys;
    std::string answer;
    try {
        const TIncomingEnvelope envelope = ReadIncomingEnvelope(body);
        guid = envelope.ConversationId;
        command = envelope.Command;
        bool keysMissing = false;
        std::string plain;
        try {
            plain = OpenMessage(envelope, pageType, keys, keysMissing);
        } catch (const std::exception& e) {
            // A message part that does not decrypt is no data.
            LogException(std::string(kWhere) + "IdHttpServer1CommandGet.Decrypt", e);
            plain.clear();
        }
        if (keysMissing)
            logIn(command, "", "Keys are invalid");
        if (!plain.empty()) {
            std::string messageXml;
            out.SenderName = SenderOf(plain, messageXml);
            keys.Fetch(pageType, guid, out.SenderName);
            std::string requester, refusal;
            if (!AuthenticateRequest(keys.Nodes(), pageType, envelope.HasEncryptedData, guid, command,
                                     out.SenderName, requester, refusal)) {
                logIn(command, "", refusal);
                answer = BuildError(1, refusal);
            } else {
                // Only an authenticated sender's address is remembered, and only his requests
                // keep a conversation alive.
                if (onSender)
                    onSender(out.SenderName);
                if (pageType == kPageEncrypted)
                    IncomingConversations().Touch(guid);
                logIn(command, out.SenderName, plain);
                std::string response;
                bool handled = false;
                try {
                    handled = handler && handler(guid, command, messageXml, requester, response);
                } catch (const std::exception& e) {
                    // A failure is a fault, protected like the request: never silence nor HTTP 500.
                    LogException(std::string(kWhere) + "IdHttpServer1CommandGet", e);
                    response = kFaultRequestFailed;
                }
                if (handled)
                    answer = std::move(response);
                else
                    answer = RefusalOf(response);
            }
        } else {
            // The request's body is never echoed back nor logged.
            logIn(command, "", kFaultNoData);
            answer = BuildError(1, kFaultNoData);
        }
    } catch (const std::exception& e) {
        // The envelope could not be read or routed (not XML, a message that is no XML inside, a
        // store that failed): the sender still gets a fault, never an empty answer or HTTP 500.
        LogException(std::string(kWhere) + "IdHttpServer1CommandGet", e);
        out.SenderName.clear();
        answer = BuildError(1, kFaultRequestFailed);
    }
    if (logReply)
        logReply(command, out.SenderName, answer);
    bool plainReply = false;
    std::string envelope = ReplyEnvelopeHead(guid);
    ProtectOrPlain(pageType, guid, out.SenderName, answer, keys, plainReply,
                   "IdHttpServer1CommandGet.EncryptReply", envelope);
    if (plainReply) {
        out.PageType = kPagePlain;
        if (pageType == kPageEncrypted)
            logIn(command, out.SenderName, "Unable to encrypt as keys not found");
    }
    if (!answer.empty()) {
        envelope += kReplyEnvelopeTail;
        out.Body = std::move(envelope);
    }
    TraceLog("TdmVexaline.IdHTTPServer1CommandGet out");
    return out;
}

TRelayReply ServeRelayRequest(const std::string& data, const TPeerCommandHandler& handler,
                              const TPeerLogEvent& logMessage, const TPeerLogEvent& logReply) {
    TRelayReply out;
    TraceLog("TPassiveConversation.ProcessCommand in");
    std::string pageType;
    std::string guid;
    std::string command;
    TReplyKeys keys;
    std::string reply;
    try {
        TIncomingEnvelope envelope;
        if (!data.empty()) {
            try {
                envelope = ReadIncomingEnvelope(data);
            } catch (const std::exception&) {
                // Never the data itself: it is the peer's.
                WriteLog("TPassiveConversation.ProcessCommand: Problem loading Message Data to the DOM");
                throw;
            }
        }
        pageType = envelope.PageType;
        guid = envelope.ConversationId;
        command = envelope.Command;
        bool keysMissing = false;
        std::string plain;
        try {
            plain = OpenMessage(envelope, pageType, keys, keysMissing);
        } catch (const std::exception& e) {
            LogException("TPassiveConversation.ProcessCommand.Decrypt", e);
            plain.clear();
        }
        std::string requester, refusal;
        std::string messageXml;
        if (!plain.empty()) {
            out.SenderName = SenderOf(plain, messageXml);
            keys.Fetch(pageType, guid, out.SenderName);
        }
        if (!plain.empty() && !AuthenticateRequest(keys.Nodes(), pageType, envelope.HasEncryptedData, guid,
                                                   command, out.SenderName, requester, refusal)) {
            if (logMessage)
                logMessage(command, "", refusal);
            out.Code = 200;
            reply = BuildError(1, refusal);
        } else if (!plain.empty()) {
            if (pageType == kPageEncrypted)
                IncomingConversations().Touch(guid);
            if (logMessage)
                logMessage(command, out.SenderName, plain);
            std::string response;
            bool handled = false;
            try {
                handled = handler && handler(guid, command, messageXml, requester, response);
            } catch (const std::exception&) {
                // The sender gets a fault, not a dropped request that he would send again.
                WriteLog("TPassiveConversation.ProcessCommand : Problem in HandleCommand ConvId = " + guid);
                handled = false;
                response = kFaultRequestFailed;
            }
            if (handled) {
                out.Code = 200;
                reply = std::move(response);
            } else {
                // A command that a handler took and refused with its reason is answered (the
                // sender must hear "Access denied", not wait for his time-out); 0 only when no
                // handler took it.
                out.Code = response.empty() ? 0 : 200;
                reply = RefusalOf(response);
            }
        } else {
            // A message this side cannot open (a conversation it does not hold, as after its
            // program started again) is answered as the peer server answers it: the sender opens
            // a new conversation for it.
            if (logMessage)
                logMessage(command, "", kFaultNoData);
            out.Code = 200;
            reply = BuildError(1, kFaultNoData);
        }
    } catch (const std::exception& e) {
        // The envelope could not be read or routed: a fault goes back, so the sender neither waits
        // for an answer that never comes nor sends the command again.
        LogException("TPassiveConversation.ProcessCommand", e);
        out.SenderName.clear();
        out.Code = 200;
        reply = BuildError(1, kFaultRequestFailed);
    }
    if (logReply)
        logReply(command, out.SenderName, reply);
    bool plainReply = false;
    std::string part;
    ProtectOrPlain(pageType, guid, out.SenderName, reply, keys, plainReply,
                   "TPassiveConversation.ProcessCommand.Encrypt", part);
    // An answer without keys goes back with an empty body part (the sender takes it for a reply
    // it cannot open, a fault).
    if (plainReply)
        part.clear();
    out.Reply = XmlEscape(BuildReplyEnvelope(guid, part));
    TraceLog("TPassiveConversation.ProcessCommand out");
    return out;
}
