#include "network/conversationhandler.h"

#include "common/base/debuglog.h"
#include "common/base/namedmutex.h"
#include "common/base/textutils.h"
#include "common/base/traceswitch.h"
#include "common/crypto/vxsecurity.h"
#include "common/db/sqlitedatabase.h"
#include "common/services/httptransfer.h"
#include "common/services/qvproxy.h"
#include "common/settings/lockbox.h"
#include "common/settings/transportsettings.h"
#include "common/xml/xmlrecord.h"
#include "common/xml/xmlutils.h"
#include "network/connectionpointif.h"
#include "network/friendreach.h"
#include "network/ipinfotable.h"
#include "network/nodeinformation.h"
#include "network/qvcorelog.h"
#include "platform/requestscope.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>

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
                  long connectMs, long totalMs, const TProxy& proxy, std::string& answer) {
    THttpTransferRequest request;
    request.url = url;
    request.post = true;
    request.body = &envelope;
    // The whole envelope goes at once; no wait for a "100 Continue" the peer never sends.
    request.headers = {std::string(kPageTypeHeader) + ": " + pageType, "Content-Type: text/xml", "Expect:"};
    request.connectTimeoutMs = connectMs;
    request.totalTimeoutMs = totalMs;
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
           const std::string& kind, const std::string& self) {
    try {
        QVCoreLog().LogMessage(command, address, self, kind, message);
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

thread_local std::string lastFailure;

// A fault text of a reply (its faultstring), cut and kept to one line: it may come from a peer.
std::string FaultText(const std::string& reply) {
    const std::size_t open = reply.find("<faultstring>");
    if (open == std::string::npos)
        return {};
    const std::size_t from = open + std::strlen("<faultstring>");
    // The reason as the friend wrote it: his markup's entities read back ("a&amp;b" is "a&b").
    std::string text = XmlUnescape(
        reply.substr(from, std::min<std::size_t>(reply.find("</faultstring>", from) - from, 120)));
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20)
            c = ' ';
    }
    return text;
}

// The road a request to a node takes, as the log names it.
std::string RoadName(std::uint8_t active, const std::string& ip) {
    const std::string own = TTransportSettings::GetPassive() ? " (this side passive)" : "";
    if (active == kNodePassive)
        return "relay" + own;
    if (ip.empty())
        return "none";
    bool lan = false;
    try {
        lan = IsLanAddress(ip);
    } catch (const std::exception&) {
        // Named without the LAN look-up.
    }
    return (lan ? "LAN" : "direct") + own;
}

// Notes the outcome of one request: nothing on success; on failure the reason for the user and
// one debug-log line.
void NoteOutcome(std::uint8_t active, const std::string& ip, const std::string& node,
                 const std::string& command, int status, const std::string& reply) {
    if (status == 200 && reply.find("<fault>") == std::string::npos) {
        lastFailure.clear();
        friendreach::NoteReached(node);
        return;
    }
    const std::string road = RoadName(active, ip);
    std::string why;
    const std::string fault = FaultText(reply);
    // Whether anything answered at his address: a refusal is his program's answer.
    bool answered = true;
    if (status != 200) {
        why = status == 0 ? "could not be reached" : "answered with HTTP status " + std::to_string(status);
        answered = status != 0;
    } else if (fault == kFaultNoAddress) {
        why = "could not be reached: no address is known";
    } else if (fault == kFaultTimeoutPassive || fault == kFaultTimeoutActive ||
               fault == kFaultTimeoutConverse) {
        why = "did not answer in time";
        answered = false;
    } else if (fault == kFaultBadReply) {
        why = "gave an answer that could not be read";
    } else {
        why = "refused the request: " + fault;
    }
    // Only a friend whose own address gave nothing is marked: through the relay, a time-out says
    // as much of the relay as of him, and nothing here could ask him again until the service
    // reports him gone.
    if (!answered && active != kNodePassive)
        friendreach::NoteUnreachable(node);
    else if (fault != kFaultNoAddress)
        friendreach::NoteReached(node);
    lastFailure = node + " " + why + (active == kNodePassive ? " through the relay" : "");
    WriteLog("Peer request failed : road " + road + ", friend " + node + ", command " + command + ", " +
             (fault.empty() ? "status " + std::to_string(status) : "fault " + fault));
}

// Whether a built envelope carries its message protected.
bool IsSealedEnvelope(const std::string& envelope) {
    return envelope.find("</command><EncryptedData>") != std::string::npos;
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

std::string LastPeerFailure() {
    return lastFailure;
}

void ClearLastPeerFailure() {
    lastFailure.clear();
}

void SetLastPeerFailure(const std::string& reason) {
    lastFailure = reason;
}

namespace {
thread_local std::optional<TPeerDeadline::TClock::time_point> peerDeadline;
} // namespace

TPeerDeadline::TPeerDeadline(long ms)
    : TPeerDeadline(
          std::optional<TClock::time_point>(TClock::now() + std::chrono::milliseconds(std::max(ms, 0L)))) {}

TPeerDeadline::TPeerDeadline(std::optional<TClock::time_point> at) : previous_(peerDeadline) {
    if (at && (!peerDeadline || *at < *peerDeadline))
        peerDeadline = at;
}

TPeerDeadline::~TPeerDeadline() {
    peerDeadline = previous_;
}

std::optional<TPeerDeadline::TClock::time_point> TPeerDeadline::Current() {
    return peerDeadline;
}

long TPeerDeadline::RemainingMs(long fallback) {
    if (!peerDeadline)
        return fallback;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*peerDeadline - TClock::now()).count();
    return static_cast<long>(std::clamp<long long>(left, 0, 1L << 30));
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
        // The look-ups before the send and after the reply are one point in time.
        const platform::RequestScope scope;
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
    std::string ip;
    std::uint8_t active = 0;
    // Either road, its attempts included, ends within the request's time-out.
    const TPeerDeadline bound(timeoutMs);
    try {
        std::int32_t port = 80;
        if (unstored_) {
            ip = unstored_->Ip;
            port = unstored_->Port;
            active = unstored_->Active;
        } else {
            nodes_->FetchPortAndIp(conversationId, node, ip, port, active);
        }
        int status = 200;
        if (active == kNodePassive) {
            status = ConversePassive(node, conversationId, pageType, message, command, reply);
        } else if (!ip.empty() && port >= 1 && port <= 65535) {
            // A stored row may hold a port no friend can have: nothing is sent then.
            status =
                ConverseActive(ip, port, node, conversationId, pageType, message, command, timeoutMs, reply);
        } else {
            reply = BuildError(1, kFaultNoAddress);
        }
        NoteOutcome(active, ip, node, command, status, reply);
        return status;
    } catch (const EPeerReadTimeout&) {
        reply = BuildError(1, kFaultTimeoutConverse);
        NoteOutcome(active, ip, node, command, 200, reply);
        return 200;
    } catch (const std::exception& e) {
        lastFailure = node + " could not be reached";
        if (active != kNodePassive)
            friendreach::NoteUnreachable(node);
        WriteLog("Peer request failed : road " + RoadName(active, ip) + ", friend " + node + ", command " +
                 command + ", " + e.what());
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
        // Both entries name this user: asked once.
        const std::string self = OwnUserId();
        Audit(command, node, message, auditkind::kLocal, self);
        const std::string envelope = BuildSendString(node, conversationId, pageType, message, command);
        // The attempts share the request's time-out: a friend whose address drops what is sent
        // to it costs one time-out in all, not one per attempt.
        const TPeerDeadline bound(timeoutMs);
        for (int attempt = 0; attempt < attempts; ++attempt) {
            const long left = TPeerDeadline::RemainingMs(timeoutMs);
            if (left <= 0)
                break;
            std::string answer;
            try {
                status = PostEnvelope(url, pageType, envelope, std::min<long>(timeoutMs, left), left, proxy,
                                      answer);
            } catch (const std::exception& e) {
                // Only this attempt ends; no answer came.
                LogException(std::string(kWhere) + "ConverseActive attempt", e);
                status = 0;
                continue;
            }
            if (status < 200 || status > 299)
                continue;
            // The friend answered: the command ran there, so it is never sent again. An answer
            // that cannot be opened is a fault, not a success with an empty reply.
            OpenReply(pageType, IsSealedEnvelope(envelope), answer, reply);
            Audit(command, node, reply, auditkind::kLocalReply, self);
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
        const std::string self = OwnUserId();
        Audit(command, node, message, auditkind::kLocalPassive, self);
        const int relayTimeoutMs = unstored_ ? unstored_->RelayTimeoutMs : kRelayTimeoutMs;
        auto relay = BindConnectionPointServerStp(false, stpUrl, CreateSoapClient(relayTimeoutMs));
        std::unique_ptr<IConnectionPointServerStp> redirect;
        bool redirected = false;
        auto redirectedAt = std::chrono::steady_clock::now();
        const int attempts = TSingleAttempt::Active() || nodes_->GetPollsMissed(conversationId, node) > 0
                                 ? 1
                                 : kRequestAttempts;
        std::string sessionId;
        for (int attempt = 0; attempt < attempts; ++attempt) {
            // Each call to the relay within what is left of the request's time-out (Converse's).
            const long left = TPeerDeadline::RemainingMs(kRelayTimeoutMs);
            if (left <= 0)
                break;
            try {
                std::int32_t code = 0;
                std::string data;
                TStpErr err = TStpErr::errorStpOk;
                const bool onRedirect = redirected;
                IConnectionPointServerStp& service = onRedirect ? *redirect : *relay;
                const long callMs = std::min<long>(kRelayTimeoutMs, left);
                service.Client().SetTimeouts(callMs, callMs);
                const bool ok = service.ProcessStp(sessionId, self, node, envelope, code, data, err);
                if (onRedirect && std::chrono::steady_clock::now() - redirectedAt >
                                      std::chrono::milliseconds(kRelayRedirectMs))
                    redirected = false;
                if (ok && code != 0) {
                    OpenReply(pageType, IsSealedEnvelope(envelope), XmlUnescape(data), reply);
                    Audit(command, node, reply, auditkind::kLocalPassiveReply, self);
                    return static_cast<int>(code);
                }
                const auto errValue = static_cast<std::int32_t>(err);
                if (errValue == kRelayRefresh) {
                    std::string host;
                    if (StpRedirectHost(err, data, host)) {
                        redirect = BindConnectionPointServerStp(false, RedirectUrl(host, kStpPath),
                                                                CreateSoapClient(relayTimeoutMs));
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
                LogException("QVConverse.ConversePassive", "- retrying");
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
    const std::optional<TSealedReply> flat = ReadFlatSealedReply(response);
    DecryptParsed(pageType, response, nullptr, nullptr, flat ? &*flat : nullptr, plain);
}

void TConversationHandler::DecryptParsed(const std::string& pageType, const std::string& response,
                                         IXmlRecordPtr doc, IXmlRecordPtr encrypted, const TSealedReply* flat,
                                         std::string& plain) {
    Logged("Converse.Decrypt", [&] {
        if (TraceEnabled())
            TraceLogData("Decrypt In", "Message : " + response);
        plain.clear();
        if (response.empty())
            return;
        if (flat) {
            OpenSealed(pageType, flat->ConversationId, flat->EncryptedData, plain);
        } else {
            if (!doc)
                doc = TXmlDatabase::Create(response);
            if (!encrypted)
                encrypted = doc->Find("/Envelope/Body/EncryptedData", kXmlFindNull);
            if (encrypted->IsNull()) {
                // The reply payload: the first element of Body after conversationId.
                IXmlRecordPtr payload =
                    doc->Find("/Envelope/Body/conversationId/following-sibling::*[1]", kXmlFindNull);
                if (payload->IsNull() && doc->Find("/Envelope/Body/conversationId", kXmlFindNull)->IsNull())
                    payload = doc->Find("/Envelope/Body/*[1]", kXmlFindNull);
                plain = payload->GetXml();
            } else {
                OpenSealed(pageType, doc->GetString("/Envelope/Body/conversationId"), encrypted->GetText(),
                           plain);
            }
        }
        if (TraceEnabled())
            TraceLogData("Decrypt Out", "Message : " + plain);
    });
}

void TConversationHandler::OpenSealed(const std::string& pageType, const std::string& conversationId,
                                      std::string_view cipher, std::string& plain) {
    if (pageType == kPageDiscovery) {
        plain = VXSSLDecodeString(std::string(cipher), Lockbox().GetPrivateKey());
        return;
    }
    std::string key1, key2;
    if (conversationId.empty()) {
        plain = BuildError(1, kFaultMissingConversation);
    } else if (sealed_.found && conversationId == sealed_.guid) {
        // The answer to a request sealed here: the keys it went under, read once.
        plain = VXConversationDecodeString(cipher, sealed_.key1, sealed_.key2);
    } else if (nodes_->FindSymmetricKeys(conversationId, key1, key2)) {
        plain = VXConversationDecodeString(cipher, key1, key2);
    } else {
        plain = BuildError(1, kFaultNoKeys);
    }
}

void TConversationHandler::OpenReply(const std::string& pageType, bool requestSealed,
                                     const std::string& response, std::string& plain) {
    // A sealed request is answered sealed; only a refusal may come back plain (the other side
    // may have no keys to protect it with). Anything else plain could be written by anyone on
    // the way, so it is never taken as the friend's answer.
    try {
        // A reply in the form our peers write is read without a DOM; any other with it.
        const std::optional<TSealedReply> flat = ReadFlatSealedReply(response);
        IXmlRecordPtr doc;
        IXmlRecordPtr encrypted;
        if (!flat) {
            try {
                if (!response.empty())
                    doc = TXmlDatabase::Create(response);
            } catch (const std::exception&) {
                // Not XML: below.
            }
            if (doc)
                encrypted = doc->Find("/Envelope/Body/EncryptedData", kXmlFindNull);
        }
        const bool replySealed = flat || (encrypted && !encrypted->IsNull());
        // A reply that is not XML is parsed again there, which logs it and raises.
        DecryptParsed(pageType, response, doc, encrypted, flat ? &*flat : nullptr, plain);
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
        sealed_ = {};
        if (pageType == kPageDiscovery) {
            std::string key;
            nodes_->FetchPuk(conversationId, node, key);
            return "<EncryptedData>" + XmlEscape(VXSSLEncodeString(values, key)) + "</EncryptedData>";
        }
        std::string key1, key2;
        bool found = false;
        if (pageType == kPageEncrypted && unstored_) {
            key1 = unstored_->Key1;
            key2 = unstored_->Key2;
            found = true;
        } else if (pageType == kPageEncrypted) {
            found = nodes_->FindSymmetricKeys(conversationId, key1, key2);
        }
        if (found) {
            sealed_ = {conversationId, key1, key2, true};
            return "<EncryptedData>" + XmlEscape(VXConversationEncodeString(values, key1, key2)) +
                   "</EncryptedData>";
        }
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
