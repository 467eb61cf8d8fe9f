#include "network/conversationhandler.h"

#include "common/base/debuglog.h"
#include "common/settings/lockbox.h"
#include "common/base/namedmutex.h"
#include "common/services/qvproxy.h"
#include "common/db/sqlitedatabase.h"
#include "common/base/textutils.h"
#include "common/settings/transportsettings.h"
#include "common/crypto/vxsecurity.h"
#include "common/xml/xmlrecord.h"
#include "common/xml/xmlutils.h"
#include "network/connectionpointif.h"
#include "network/ipinfotable.h"
#include "network/nodeinformation.h"
#include "network/qvcorelog.h"

#include <algorithm>
#include <curl/curl.h>

#include <cctype>
#include <chrono>
#include <mutex>

namespace {

const char kWhere[] = "TDmVexaline.";

void InitCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            throw EPeerHttpError("HTTP transport could not be initialised");
    });
}

struct TBody {
    std::string text;
    bool tooLarge = false;
};

size_t WriteBody(char* data, size_t size, size_t count, void* context) {
    auto* body = static_cast<TBody*>(context);
    const size_t bytes = size * count;
    if (body->text.size() + bytes > kMaxPeerReply) {
        body->tooLarge = true;
        return 0;
    }
    body->text.append(data, bytes);
    return bytes;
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
    InitCurlOnce();
    CURL* curl = curl_easy_init();
    if (!curl)
        throw EPeerHttpError("HTTP transport could not be created");
    struct TCleanup {
        CURL* curl;
        curl_slist* headers = nullptr;
        ~TCleanup() {
            curl_slist_free_all(headers);
            curl_easy_cleanup(curl);
        }
    } cleanup{curl};
    const std::string header = std::string(kPageTypeHeader) + ": " + pageType;
    cleanup.headers = curl_slist_append(cleanup.headers, header.c_str());
    cleanup.headers = curl_slist_append(cleanup.headers, "Content-Type: text/xml");
    // The whole envelope goes at once; no wait for a "100 Continue" the peer never sends.
    cleanup.headers = curl_slist_append(cleanup.headers, "Expect:");
    TBody body;
    std::string proxyText;
    if (!proxy.host.empty())
        proxyText = proxy.port != 0 ? proxy.host + ":" + std::to_string(proxy.port) : proxy.host;

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, envelope.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(envelope.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, cleanup.headers);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeoutMs));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeoutMs) * 2);
    curl_easy_setopt(curl, CURLOPT_PROXY, proxyText.c_str());
    if (!proxyText.empty()) {
        curl_easy_setopt(curl, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
        if (!proxy.user.empty()) {
            curl_easy_setopt(curl, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
            curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, proxy.user.c_str());
            curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, proxy.password.c_str());
        }
    }
    const CURLcode code = curl_easy_perform(curl);
    if (body.tooLarge)
        throw EPeerHttpError("Peer answer too large");
    if (code == CURLE_OPERATION_TIMEDOUT)
        throw EPeerReadTimeout("Read timed out");
    if (code != CURLE_OK)
        throw EPeerHttpError(curl_easy_strerror(code));
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    answer = std::move(body.text);
    return status;
}

// Replaces every occurrence of what (compared without regard to ASCII case) by with.
std::string ReplaceNoCase(const std::string& text, const std::string& what, const std::string& with) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        bool match = i + what.size() <= text.size();
        for (std::size_t k = 0; match && k < what.size(); ++k)
            match = std::toupper(static_cast<unsigned char>(text[i + k])) ==
                    std::toupper(static_cast<unsigned char>(what[k]));
        if (match) {
            out += with;
            i += what.size();
        } else {
            out += text[i++];
        }
    }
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

int RequestServer(const std::string& node, const std::string& conversationId, const std::string& message,
                  const std::string& command, std::string& reply) {
    return RequestServer(node, conversationId, kPageEncrypted, message, command, kRequestTimeoutMs, reply);
}

int RequestServer(const std::string& node, const std::string& conversationId, const std::string& pageType,
                  const std::string& message, const std::string& command, int timeoutMs, std::string& reply) {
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
        if (!ip.empty())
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
        if (!IsLanAddress(ip) && HasProxy()) {
            proxy.host = GetProxyServer();
            proxy.port = GetProxyPort();
            if (HasProxyCredentials()) {
                proxy.user = GetProxyUsername();
                proxy.password = GetProxyPassword();
            }
        }
        const int attempts = nodes_->GetPollsMissed(conversationId, node) > 0 ? 1 : kRequestAttempts;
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
        const int attempts = nodes_->GetPollsMissed(conversationId, node) > 0 ? 1 : kRequestAttempts;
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
        const std::string withIp = ReplaceNoCase(message, "REAL_IP", TTransportSettings::GetLocalIp());
        return ReplaceNoCase(withIp, "LOCAL_PORT", std::to_string(TTransportSettings::GetPort()));
    });
}

bool IsLanAddress(const std::string& ip) {
    TMutexLock lock(LocalBroadcastMutex());
    if (!lock.Held())
        throw Exception(std::string("The mutex ") + kLocalBroadcastMutex + " could not be taken");
    auto table = OpenTable<TIPInfoTable>();
    auto t = table->RunQuery("select ipinfo_name from ipinfo where ipaddress like " + SQLString(ip + "%"));
    return !t->Eof();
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
    return "<Envelope><Body><conversationId>" + conversationId + "</conversationId>" + part +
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
    if (names.empty() ||
        (!sender.empty() && std::find(names.begin(), names.end(), sender) == names.end())) {
        refusal = kFaultUnknownSender;
        return false;
    }
    requester = names.size() == 1 ? names.front() : sender;
    return true;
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
    try {
        TraceLog("TdmVexaline.IdHTTPServer1CommandGet in");
        const TIncomingEnvelope envelope = ReadIncomingEnvelope(body);
        const std::string& guid = envelope.ConversationId;
        const std::string& command = envelope.Command;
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
        TReplyKeys keys;
        std::string answer;
        out.Status = 200;
        out.PageType = pageType;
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
        if (logReply)
            logReply(command, out.SenderName, answer);
        std::string part;
        try {
            bool stillMissing = false;
            part = ProtectAnswer(pageType, guid, out.SenderName, answer, keys, stillMissing);
            if (stillMissing) {
                out.PageType = kPagePlain;
                if (pageType == kPageEncrypted)
                    logIn(command, out.SenderName, "Unable to encrypt as keys not found");
            }
        } catch (const std::exception& e) {
            LogException(std::string(kWhere) + "IdHttpServer1CommandGet.EncryptReply", e);
            throw;
        }
        if (!answer.empty())
            out.Body = BuildReplyEnvelope(guid, part);
        TraceLog("TdmVexaline.IdHTTPServer1CommandGet out");
    } catch (const std::exception& e) {
        LogException(std::string(kWhere) + "IdHttpServer1CommandGet", e);
    }
    return out;
}

TRelayReply ServeRelayRequest(const std::string& data, const TPeerCommandHandler& handler,
                              const TPeerLogEvent& logMessage, const TPeerLogEvent& logReply) {
    TRelayReply out;
    try {
        TraceLog("TPassiveConversation.ProcessCommand in");
        TIncomingEnvelope envelope;
        if (!data.empty()) {
            try {
                envelope = ReadIncomingEnvelope(data);
            } catch (const std::exception&) {
                WriteLog("TPassiveConversation.ProcessCommand: Problem loading Message Data to the DOM : " +
                         data);
                throw;
            }
        }
        const std::string& pageType = envelope.PageType;
        const std::string& guid = envelope.ConversationId;
        const std::string& command = envelope.Command;
        bool keysMissing = false;
        std::string plain;
        try {
            plain = OpenIncomingMessage(envelope, pageType, keysMissing);
        } catch (const std::exception& e) {
            LogException("TPassiveConversation.ProcessCommand.Decrypt", e);
            plain.clear();
        }
        TReplyKeys keys;
        std::string reply;
        std::string requester, refusal;
        if (!plain.empty()) {
            std::string messageXml;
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
            std::string messageXml;
            SenderOf(plain, messageXml);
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
        if (logReply)
            logReply(command, out.SenderName, reply);
        std::string part;
        try {
            bool stillMissing = false;
            part = ProtectAnswer(pageType, guid, out.SenderName, reply, keys, stillMissing);
            if (stillMissing)
                part.clear();
        } catch (const std::exception&) {
            WriteLog("TPassiveConversation.ProcessCommand : Unable to encrypt Response");
            throw;
        }
        out.Reply = XmlEscape(BuildReplyEnvelope(guid, part));
        TraceLog("TPassiveConversation.ProcessCommand out");
    } catch (const std::exception& e) {
        LogException("TPassiveConversation.ProcessCommand", e);
        throw;
    }
    return out;
}
