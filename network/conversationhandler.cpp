#include "network/conversationhandler.h"

#include "common/base/debuglog.h"
#include "common/services/httptransfer.h"
#include "common/settings/lockbox.h"
#include "common/base/namedmutex.h"
#include "common/services/qvproxy.h"
#include "common/db/sqlitedatabase.h"
#include "common/base/textutils.h"
#include "common/base/traceswitch.h"
#include "common/settings/transportsettings.h"
#include "common/crypto/vxsecurity.h"
#include "common/xml/xmlrecord.h"
#include "common/xml/xmlutils.h"
#include "network/connectionpointif.h"
#include "network/ipinfotable.h"
#include "network/nodeinformation.h"
#include "network/qvcorelog.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <mutex>

namespace {

const char kWhere[] = "TDmVexaline.";

std::mutex& SourceAddressLock() {
    static std::mutex lock;
    return lock;
}

std::string& SourceAddress() {
    static std::string address;
    return address;
}

struct TProxy {
    std::string host;
    int port = 0;
    std::string user;
    std::string password;
};

// One POST of the whole envelope with the header "Page-Type". The HTTP status of the answer (any
// status); EPeerReadTimeout when the answer did not come in time, EPeerHttpError when none came.
long PostEnvelope(const std::string& url, const std::string& pageType, const std::string& envelope,
                  int timeoutMs, const TProxy& proxy, std::string& answer) {
    THttpTransferRequest request;
    request.url = url;
    request.post = true;
    request.body = &envelope;
    // The whole envelope goes at once; no wait for a "100 Continue" the peer never sends.
    request.headers = {std::string(kPageTypeHeader) + ": " + pageType, "Content-Type: text/xml", "Expect:"};
    request.connectTimeoutMs = timeoutMs;
    request.totalTimeoutMs = static_cast<long>(timeoutMs) * 2;
    request.proxy = {proxy.host, proxy.port, proxy.user, proxy.password, !proxy.user.empty()};
    request.maxAnswer = kMaxPeerReply;
    // "host!" takes the text as an address, never as an interface name to look up.
    const std::string source = PeerSourceAddress();
    if (!source.empty())
        request.localInterface = "host!" + source;
    THttpTransferResult result;
    try {
        result = HttpTransfer(request);
    } catch (const EHttpTransferError& e) {
        throw EPeerHttpError(e.what());
    }
    if (result.tooLarge)
        throw EPeerHttpError("Peer answer too large");
    if (result.timedOut)
        throw EPeerReadTimeout("Read timed out");
    if (!result.completed)
        throw EPeerHttpError(result.error);
    answer = std::move(result.answer);
    return result.status;
}

// Replaces every occurrence of what (exactly, letter case included) by with.
std::string ReplaceAll(const std::string& text, const std::string& what, const std::string& with) {
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, from)) {
        out.append(text, from, at - from);
        out += with;
        from = at + what.size();
    }
    out.append(text, from, std::string::npos);
    return out;
}

std::string OwnUserId() {
    return TTransportSettings::GetUserId();
}

// An audit entry; a log that cannot be written never stops a send.
void Audit(const std::string& command, const std::string& address, const std::string& message,
           const std::string& kind) {
    try {
        QVCoreLog().LogMessage(command, address, OwnUserId(), kind, message);
    } catch (const std::exception& e) {
        LogException(std::string(kWhere) + "Audit", e);
    }
}

// Runs a step; an exception is logged with its name and raised.
template <class F> auto Logged(const char* name, F&& body) -> decltype(body()) {
    try {
        return body();
    } catch (const std::exception& e) {
        LogException(std::string(kWhere) + name, e);
        throw;
    }
}

// The keys a reply is protected with, fetched when first needed.
struct TReplyKeys {
    std::string publicKey;
    bool symmetricFound = false;
    std::string key1;
    std::string key2;

    void Fetch(const std::string& pageType, const std::string& conversationId, const std::string& sender) {
        if (pageType == kPageDiscovery) {
            TNodeInformation nodes;
            nodes.FetchPuk(conversationId, sender, publicKey);
        } else if (pageType == kPageEncrypted) {
            TNodeInformation nodes;
            symmetricFound = nodes.FindSymmetricKeys(conversationId, key1, key2);
        }
    }
};

// The protected answer: DISCOVERY under the sender's public key, ENCRYPTED under the conversation
// keys (fetched again when not found before: the command may just have made the conversation);
// keysMissing when ENCRYPTED found none (the answer is then left plain).
std::string ProtectAnswer(const std::string& pageType, const std::string& conversationId,
                          const std::string& sender, const std::string& answer, TReplyKeys& keys,
                          bool& keysMissing) {
    keysMissing = false;
    if (pageType == kPageDiscovery) {
        if (keys.publicKey.empty())
            keys.Fetch(pageType, conversationId, sender);
        // A refusal to a sender whose key is unknown here (a "TRAnc" that was turned down) goes
        // back plain: an empty reply would count as accepted.
        if (keys.publicKey.empty() && answer.rfind("<fault>", 0) == 0) {
            keysMissing = true;
            return answer;
        }
        return "<EncryptedData>" + VXSSLEncodeString(answer, keys.publicKey) + "</EncryptedData>";
    }
    if (pageType == kPageEncrypted) {
        if (!keys.symmetricFound)
            keys.Fetch(pageType, conversationId, sender);
        if (!keys.symmetricFound) {
            keysMissing = true;
            return answer;
        }
        return "<EncryptedData>" + VXConversationEncodeString(answer, keys.key1, keys.key2) +
               "</EncryptedData>";
    }
    return answer;
}

// Whether a built envelope carries its message protected.
bool IsSealedEnvelope(const std::string& envelope) {
    return envelope.find("</command><EncryptedData>") != std::string::npos;
}

// Whether a reply carries its payload protected; a reply that is not XML is not.
bool IsSealedReply(const std::string& response) {
    try {
        return !TXmlDatabase::Create(response)->Find("/Envelope/Body/EncryptedData", kXmlFindNull)->IsNull();
    } catch (const std::exception&) {
        return false;
    }
}

std::string SenderOf(const std::string& plain, std::string& messageXml) {
    IXmlRecordPtr message = TXmlDatabase::Create(plain);
    messageXml = message->GetXml();
    return message->GetString("/VXMessage/name");
}

} // namespace

// Sending side. -----------------------------------------------------------------------------

void SetPeerSourceAddress(const std::string& address) {
    std::lock_guard<std::mutex> guard(SourceAddressLock());
    SourceAddress() = address;
}

std::string PeerSourceAddress() {
    std::lock_guard<std::mutex> guard(SourceAddressLock());
    return SourceAddress();
}

namespace {
thread_local bool singleAttempt = false;
} // namespace

TSingleAttempt::TSingleAttempt() : previous_(singleAttempt) {
    singleAttempt = true;
}

TSingleAttempt::~TSingleAttempt() {
    singleAttempt = previous_;
}

bool TSingleAttempt::Active() {
    return singleAttempt;
}

int RequestServer(const std::string& node, const std::string& conversationId, const std::string& message,
                  const std::string& command, std::string& reply) {
    return RequestServer(node, conversationId, kPageEncrypted, message, command, kRequestTimeoutMs, reply);
}

int RequestServer(const std::string& node, const std::string& conversationId, const std::string& pageType,
                  const std::string& message, const std::string& command, int timeoutMs, std::string& reply) {
    if (TraceEnabled())
        TraceLogData("Request Server", node + "," + conversationId + "," + pageType + "," + message + "," +
                                           command + "," + std::to_string(timeoutMs));
    return Logged("RequestServer", [&] {
        reply.clear();
        TConversationHandler handler;
        // "ANY" stands for the first conversation the friend is a node of, for the whole request.
        std::string guid;
        handler.Nodes().FindFirstConversationId(conversationId, node, guid);
        std::string plain;
        const int result = handler.Converse(node, guid, pageType, message, command, timeoutMs, plain);
        if (result == 200)
            reply = std::move(plain);
        if (TraceEnabled())
            TraceLogData("Request Server Out", std::to_string(result) + "," + reply);
        return result;
    });
}

TConversationHandler::TConversationHandler() : nodes_(std::make_unique<TNodeInformation>()) {}

TConversationHandler::~TConversationHandler() = default;

int TConversationHandler::Converse(const std::string& node, const std::string& conversationId,
                                   const std::string& pageType, const std::string& message,
                                   const std::string& command, int timeoutMs, std::string& reply) {
    try {
        std::string ip;
        std::int32_t port = 80;
        std::uint8_t active = 0;
        nodes_->FetchPortAndIp(conversationId, node, ip, port, active);
        if (active == kNodePassive)
            return ConversePassive(node, conversationId, pageType, message, command, reply);
        // A stored row may hold a port no friend can have: nothing is sent then.
        if (!ip.empty() && port >= 1 && port <= 65535)
            return ConverseActive(ip, port, node, conversationId, pageType, message, command, timeoutMs,
                                  reply);
        reply = BuildError(1, kFaultNoAddress);
        return 200;
    } catch (const EPeerReadTimeout&) {
        reply = BuildError(1, kFaultTimeoutConverse);
        return 200;
    } catch (const std::exception& e) {
        LogException(std::string(kWhere) + "Converse", e);
        throw;
    }
}

int TConversationHandler::ConverseActive(const std::string& ip, std::int32_t port, const std::string& node,
                                         const std::string& conversationId, const std::string& pageType,
                                         const std::string& message, const std::string& command,
                                         int timeoutMs, std::string& reply) {
    try {
        TProxy proxy;
        // The proxy setting first: the LAN look-up is only needed when there is a proxy to avoid.
        if (HasProxy() && !IsLanAddress(ip)) {
            proxy.host = GetProxyServer();
            proxy.port = GetProxyPort();
            if (HasProxyCredentials()) {
                proxy.user = GetProxyUsername();
                proxy.password = GetProxyPassword();
            }
        }
        const int attempts = TSingleAttempt::Active() || nodes_->GetPollsMissed(conversationId, node) > 0
                                 ? 1
                                 : kRequestAttempts;
        const std::string url = "http://" + ip + ":" + std::to_string(port);
        long status = 0;
        Audit(command, node, message, auditkind::kLocal);
        const std::string envelope = BuildSendString(node, conversationId, pageType, message, command);
        for (int attempt = 0; attempt < attempts; ++attempt) {
            std::string answer;
            try {
                status = PostEnvelope(url, pageType, envelope, timeoutMs, proxy, answer);
            } catch (const std::exception& e) {
                // Only this attempt ends; no answer came.
                WriteLog(std::string("Exception in ") + kWhere + "ConverseActive attempt " + e.what());
                status = 0;
                continue;
            }
            if (status < 200 || status > 299)
                continue;
            // The friend answered: the command ran there, so it is never sent again. An answer
            // that cannot be opened is a fault, not a success with an empty reply.
            OpenReply(pageType, IsSealedEnvelope(envelope), answer, reply);
            Audit(command, node, reply, auditkind::kLocalReply);
            break;
        }
        return static_cast<int>(status);
    } catch (const EPeerReadTimeout&) {
        reply = BuildError(1, kFaultTimeoutActive);
        return 200;
    } catch (const std::exception& e) {
        LogException(std::string(kWhere) + "ConverseActive", e);
        throw;
    }
}

int TConversationHandler::ConversePassive(const std::string& node, const std::string& conversationId,
                                          const std::string& pageType, const std::string& message,
                                          const std::string& command, std::string& reply) {
    try {
        const std::string stpUrl = TTransportSettings::GetStpUrl();
        if (stpUrl.empty()) {
            reply = BuildError(1, kFaultNoAddress);
            return 200;
        }
        const std::string envelope = BuildSendStringPassive(node, conversationId, pageType, message, command);
        Audit(command, node, message, auditkind::kLocalPassive);
        auto relay = BindConnectionPointServerStp(false, stpUrl, CreateSoapClient(kRelayTimeoutMs));
        std::unique_ptr<IConnectionPointServerStp> redirect;
        bool redirected = false;
        auto redirectedAt = std::chrono::steady_clock::now();
        const int attempts = TSingleAttempt::Active() || nodes_->GetPollsMissed(conversationId, node) > 0
                                 ? 1
                                 : kRequestAttempts;
        const std::string self = OwnUserId();
        std::string sessionId;
        for (int attempt = 0; attempt < attempts; ++attempt) {
            try {
                std::int32_t code = 0;
                std::string data;
                TStpErr err = TStpErr::errorStpOk;
                const bool onRedirect = redirected;
                IConnectionPointServerStp& service = onRedirect ? *redirect : *relay;
                const bool ok = service.ProcessStp(sessionId, self, node, envelope, code, data, err);
                if (onRedirect && std::chrono::steady_clock::now() - redirectedAt >
                                      std::chrono::milliseconds(kRelayRedirectMs))
                    redirected = false;
                if (ok && code != 0) {
                    OpenReply(pageType, IsSealedEnvelope(envelope), XmlUnescape(data), reply);
                    Audit(command, node, reply, auditkind::kLocalPassiveReply);
                    return static_cast<int>(code);
                }
                const auto errValue = static_cast<std::int32_t>(err);
                if (errValue == kRelayRefresh) {
                    std::string host;
                    if (StpRedirectHost(err, data, host)) {
                        redirect = BindConnectionPointServerStp(false, RedirectUrl(host, kStpPath),
                                                                CreateSoapClient(kRelayTimeoutMs));
                        redirected = true;
                        redirectedAt = std::chrono::steady_clock::now();
                        WriteLog("Redirect Stp to " + data);
                        data.clear();
                    }
                } else if (err == TStpErr::errorExceptionStp) {
                    WriteLog(ConnectionPointErrorText(errValue, "CP") + " " + data);
                } else {
                    WriteLog(ConnectionPointErrorText(errValue, "CP"));
                }
                sessionId = StpRetrySessionId(data);
            } catch (const std::exception&) {
                WriteLog("Exception in QVConverse.ConversePassive - retrying");
                sessionId.clear();
            }
        }
        reply = BuildError(1, kFaultTimeoutPassive);
        return 200;
    } catch (const EPeerReadTimeout&) {
        reply = BuildError(1, kFaultTimeoutPassive);
        return 200;
    } catch (const std::exception& e) {
        LogException(std::string(kWhere) + "ConversePassive", e);
        throw;
    }
}

void TConversationHandler::Decrypt(const std::string& pageType, const std::string& response,
                                   std::string& plain) {
    Logged("Converse.Decrypt", [&] {
        if (TraceEnabled())
            TraceLogData("Decrypt In", "Message : " + response);
        plain.clear();
        if (response.empty())
            return;
        IXmlRecordPtr doc = TXmlDatabase::Create(response);
        IXmlRecordPtr encrypted = doc->Find("/Envelope/Body/EncryptedData", kXmlFindNull);
        if (encrypted->IsNull()) {
            // The reply payload: the first element of Body after conversationId.
            IXmlRecordPtr payload =
                doc->Find("/Envelope/Body/conversationId/following-sibling::*[1]", kXmlFindNull);
            if (payload->IsNull() && doc->Find("/Envelope/Body/conversationId", kXmlFindNull)->IsNull())
                payload = doc->Find("/Envelope/Body/*[1]", kXmlFindNull);
            plain = payload->GetXml();
        } else if (pageType != kPageDiscovery) {
            const std::string guid = doc->GetString("/Envelope/Body/conversationId");
            std::string key1, key2;
            if (guid.empty())
                plain = BuildError(1, kFaultMissingConversation);
            else if (nodes_->FindSymmetricKeys(guid, key1, key2))
                plain = VXConversationDecodeString(encrypted->GetText(), key1, key2);
            else
                plain = BuildError(1, kFaultNoKeys);
        } else {
            plain = VXSSLDecodeString(encrypted->GetText(), Lockbox().GetPrivateKey());
        }
        if (TraceEnabled())
            TraceLogData("Decrypt Out", "Message : " + plain);
    });
}

void TConversationHandler::OpenReply(const std::string& pageType, bool requestSealed,
                                     const std::string& response, std::string& plain) {
    // A sealed request is answered sealed; only a refusal may come back plain (the other side
    // may have no keys to protect it with). Anything else plain could be written by anyone on
    // the way, so it is never taken as the friend's answer.
    try {
        const bool replySealed = IsSealedReply(response);
        Decrypt(pageType, response, plain);
        if (requestSealed && !replySealed && plain.rfind("<fault>", 0) != 0)
            plain = BuildError(1, kFaultBadReply);
        else if ((requestSealed || replySealed) && plain.empty())
            plain = BuildError(1, kFaultBadReply);
    } catch (const std::exception&) {
        plain = BuildError(1, kFaultBadReply);
    }
}

std::string TConversationHandler::BuildValues(const std::string& node, const std::string& conversationId,
                                              const std::string& pageType, const std::string& message) {
    return Logged("BuildValues", [&] {
        const std::string values = "<VXMessage>" + message + "</VXMessage>";
        if (pageType == kPageDiscovery) {
            std::string key;
            nodes_->FetchPuk(conversationId, node, key);
            return "<EncryptedData>" + XmlEscape(VXSSLEncodeString(values, key)) + "</EncryptedData>";
        }
        std::string key1, key2;
        if (pageType == kPageEncrypted && nodes_->FindSymmetricKeys(conversationId, key1, key2))
            return "<EncryptedData>" + XmlEscape(VXConversationEncodeString(values, key1, key2)) +
                   "</EncryptedData>";
        return values;
    });
}

std::string TConversationHandler::BuildSendString(const std::string& node, const std::string& conversationId,
                                                  const std::string& pageType, const std::string& message,
                                                  const std::string& command) {
    return Logged("BuildSendString", [&] {
        std::string guid;
        nodes_->FindFirstConversationId(conversationId, node, guid);
        const std::string body = "<conversationId>" + guid + "</conversationId><id>" + node +
                                 "</id><command>" + command + "</command>" +
                                 BuildValues(node, guid, pageType, ReplaceMetaSymbols(message));
        return "<?xml version=\"1.0\"?><Envelope><Body>" + body + "</Body></Envelope>\r\n\r\n\r\n\r\n";
    });
}

std::string TConversationHandler::BuildSendStringPassive(const std::string& node,
                                                         const std::string& conversationId,
                                                         const std::string& pageType,
                                                         const std::string& message,
                                                         const std::string& command) {
    return Logged("BuildSendStringPassive", [&] {
        std::string guid;
        nodes_->FindFirstConversationId(conversationId, node, guid);
        const std::string body = "<pagetype>" + pageType + "</pagetype><conversationId>" + guid +
                                 "</conversationId><id>" + node + "</id><command>" + command + "</command>" +
                                 BuildValues(node, guid, pageType, ReplaceMetaSymbols(message));
        return "<?xml version=\"1.0\"?><Envelope><Body>" + body + "</Body></Envelope>\r\n\r\n\r\n\r\n";
    });
}

std::string TConversationHandler::ReplaceMetaSymbols(const std::string& message) {
    return Logged("ReplaceMetaSymbols", [&] {
        const std::string withIp = ReplaceAll(message, "REAL_IP", TTransportSettings::GetLocalIp());
        return ReplaceAll(withIp, "LOCAL_PORT", std::to_string(TTransportSettings::GetPort()));
    });
}

bool IsLanAddress(const std::string& ip) {
    TMutexLock lock(LocalBroadcastMutex());
    if (!lock.Held())
        throw Exception(std::string("The mutex ") + kLocalBroadcastMutex + " could not be taken");
    TDatabaseLease db = TDatabaseLease::Of<TIPInfoTable>();
    auto table = OpenTable<TIPInfoTable>(db.DB());
    // The table holds "address|port": the host part must match whole ("127.0.0.1" is not
    // "127.0.0.10"), and no LIKE pattern is made of it.
    auto t = table->RunQuery("select ipaddress from ipinfo");
    for (; !t->Eof(); t->Next()) {
        const std::string entry = t->FieldAsString(0);
        if (!ip.empty() && entry.substr(0, entry.find('|')) == ip)
            return true;
    }
    return false;
}

// Receiving side. ---------------------------------------------------------------------------

TIncomingEnvelope ReadIncomingEnvelope(const std::string& body) {
    TIncomingEnvelope envelope;
    IXmlRecordPtr doc = TXmlDatabase::Create(body);
    envelope.PageType = doc->GetString("/Envelope/Body/pagetype");
    envelope.ConversationId = doc->GetString("/Envelope/Body/conversationId");
    envelope.Command = doc->GetString("/Envelope/Body/command");
    IXmlRecordPtr encrypted = doc->Find("/Envelope/Body/EncryptedData", kXmlFindNull);
    if (!encrypted->IsNull()) {
        envelope.HasEncryptedData = true;
        envelope.EncryptedData = encrypted->GetText();
    } else {
        envelope.PlainMessage = doc->Find("/Envelope/Body/VXMessage", kXmlFindNull)->GetXml();
    }
    return envelope;
}

std::string OpenIncomingMessage(const TIncomingEnvelope& envelope, const std::string& pageType,
                                bool& keysMissing) {
    keysMissing = false;
    if (!envelope.HasEncryptedData)
        return envelope.PlainMessage;
    if (pageType == kPageDiscovery)
        return VXSSLDecodeString(envelope.EncryptedData, Lockbox().GetPrivateKey());
    TNodeInformation nodes;
    std::string key1, key2;
    if (!nodes.FindSymmetricKeys(envelope.ConversationId, key1, key2)) {
        keysMissing = true;
        return {};
    }
    return VXConversationDecodeString(envelope.EncryptedData, key1, key2);
}

std::string BuildReplyEnvelope(const std::string& conversationId, const std::string& part) {
    return "<Envelope><Body><conversationId>" + XmlEscape(conversationId) + "</conversationId>" + part +
           "</Body></Envelope>";
}

bool IsRequestPageType(const std::string& pageType) {
    return pageType == kPageDiscovery || pageType == kPageEncrypted;
}

bool AuthenticateRequest(const std::string& pageType, bool encrypted, const std::string& conversationId,
                         const std::string& command, const std::string& sender, std::string& requester,
                         std::string& refusal) {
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
    TNodeInformation nodes;
    const std::vector<std::string> names = nodes.NodeNames(conversationId);
    if (names.empty() || (!sender.empty() && std::find(names.begin(), names.end(), sender) == names.end())) {
        refusal = kFaultUnknownSender;
        return false;
    }
    requester = names.size() == 1 ? names.front() : sender;
    return true;
}

namespace {

// The conversation id of a body that may not be an envelope at all; empty when it cannot be read.
std::string ConversationIdOf(const std::string& body) {
    try {
        return TXmlDatabase::Create(body)->GetString("/Envelope/Body/conversationId");
    } catch (const std::exception&) {
        return {};
    }
}

// The protected part of an answer. Where no key is found it stays plain (plain set); where
// protecting it fails, the answer becomes fault 1 and goes back plain.
std::string ProtectOrPlain(const std::string& pageType, const std::string& conversationId,
                           const std::string& sender, std::string& answer, TReplyKeys& keys, bool& plain,
                           const char* where) {
    plain = false;
    try {
        return ProtectAnswer(pageType, conversationId, sender, answer, keys, plain);
    } catch (const std::exception& e) {
        LogException(std::string(kWhere) + where, e);
        plain = true;
        answer = BuildError(1, kFaultRequestFailed);
        return answer;
    }
}

} // namespace

std::string BuildFailureEnvelope(const std::string& body) {
    return BuildReplyEnvelope(ConversationIdOf(body), BuildError(1, kFaultRequestFailed));
}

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
            plain = OpenIncomingMessage(envelope, pageType, keysMissing);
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
            if (!AuthenticateRequest(pageType, envelope.HasEncryptedData, guid, command, out.SenderName,
                                     requester, refusal)) {
                logIn(command, "", refusal);
                answer = BuildError(1, refusal);
            } else {
                // Only an authenticated sender's address is remembered.
                if (onSender)
                    onSender(out.SenderName);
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
                    answer = response;
                else
                    answer = BuildError(1, response.empty() ? kFaultInvalidCommand : response);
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
    const std::string part = ProtectOrPlain(pageType, guid, out.SenderName, answer, keys, plainReply,
                                            "IdHttpServer1CommandGet.EncryptReply");
    if (plainReply) {
        out.PageType = kPagePlain;
        if (pageType == kPageEncrypted)
            logIn(command, out.SenderName, "Unable to encrypt as keys not found");
    }
    if (!answer.empty())
        out.Body = BuildReplyEnvelope(guid, part);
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
            plain = OpenIncomingMessage(envelope, pageType, keysMissing);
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
        if (!plain.empty() && !AuthenticateRequest(pageType, envelope.HasEncryptedData, guid, command,
                                                   out.SenderName, requester, refusal)) {
            if (logMessage)
                logMessage(command, "", refusal);
            out.Code = 200;
            reply = BuildError(1, refusal);
        } else if (!plain.empty()) {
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
                reply = response;
            } else {
                out.Code = 0;
                reply = BuildError(1, response.empty() ? kFaultInvalidCommand : response);
            }
        } else {
            if (logMessage)
                logMessage(command, "", kFaultNoData);
            out.Code = 200;
            reply = BuildError(1, kFaultInvalidCommand);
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
    std::string part = ProtectOrPlain(pageType, guid, out.SenderName, reply, keys, plainReply,
                                      "TPassiveConversation.ProcessCommand.Encrypt");
    // An answer without keys goes back with an empty body part (the sender takes it for a reply
    // it cannot open, a fault).
    if (plainReply)
        part.clear();
    out.Reply = XmlEscape(BuildReplyEnvelope(guid, part));
    TraceLog("TPassiveConversation.ProcessCommand out");
    return out;
}
