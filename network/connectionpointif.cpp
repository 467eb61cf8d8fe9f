/*
 * Turns calls on the four connection-point services into SOAP calls and their answers back into
 * C++ values. A Bind function goes through ClientFor, which settles the client and its URL, and
 * wraps the result in an interface object that owns it. The Process methods build a parameter
 * list, have the client call the service and read any in-out parameters back by position. Relay
 * error codes travel as names, looked up in one table shared by the send and receive services. The
 * helpers at the end interpret a send answer: a redirect to another host, or the session id for a
 * retry.
 */
#include "network/connectionpointif.h"

#include <climits>

const TSoapService kConnectionPointStpService{"urn:ConnectionPointServerStpIntf-IConnectionPointServerStp",
                                              "#"};
const TSoapService kConnectionPointApcService{"urn:ConnectionPointServerApcIntf-IConnectionPointServerApc",
                                              "#"};
const TSoapService kConnectionPointAipService{"urn:ConnectionPointServerAipIntf-IConnectionPointServerAip",
                                              "#"};
const TSoapService kConnectionPointQosService{"urn:ConnectionPointQosIntf-IConnectionPointQos", "#"};
const char kStpErrTypeNs[] = "urn:ConnectionPointServerStpIntf";
const char kApcErrTypeNs[] = "urn:ConnectionPointServerApcIntf";

const char kStpPath[] = "/ConnectionPointStp/soap/IConnectionPointServerStp";
const char kApcPath[] = "/ConnectionPointApc/soap/IConnectionPointServerApc";
const char kAipPath[] = "/ConnectionPointAip/soap/IConnectionPointServerAip";
const char kQosPath[] = "/ConnectionPointQos/soap/IConnectionPointQos";
// The default URLs spell their paths out instead of using the constants above, so a path must be
// changed in both places.
const char kDefaultStpUrl[] =
    "http://relay.quorvel.invalid/ConnectionPointStp/soap/IConnectionPointServerStp";
const char kDefaultApcUrl[] =
    "http://relay.quorvel.invalid/ConnectionPointApc/soap/IConnectionPointServerApc";
const char kDefaultAipUrl[] =
    "http://relay.quorvel.invalid/ConnectionPointAip/soap/IConnectionPointServerAip";
const char kDefaultQosUrl[] = "http://quality.quorvel.invalid/ConnectionPointQos/soap/IConnectionPointQos";

namespace {

// Names and texts of the relay error codes, by value. Both are fixed by the services.
struct TRelayError {
    const char* name;
    const char* text;
};
// The index is the code, so the order must follow TStpErr: entry 8 is errorExceptionStp, entry 10
// errorRefresh. An entry inserted in the middle would shift the later codes, both as sent and as
// read.
const TRelayError kRelayErrors[] = {
    {"errorApcOk", "Apc Ok"},
    {"errorCouldNotCreateApc", "Could Not Create Apc"},
    {"errorCouldNotUnpackApc", "Could Not Unpack Apc"},
    {"errorExceptionApc", "Exception In Apc"},
    {"errorNoApcAvailable", "No Apc Available"},
    {"errorStpOk", "Stp Ok"},
    {"errorCouldNotCreateStp", "Could Not Create Stp"},
    {"errorCouldNotUnpackStp", "Could Not Unpack Stp"},
    {"errorExceptionStp", "Exception In Stp"},
    {"errorNoApcAvailableerrorCouldNotCreateStp", "No Apc Available and Could Not Create Stp"},
    {"errorRefresh", "Refresh Connection"},
    {"errorRemoteFault", "Remote Error"},
};
constexpr std::int32_t kRelayErrorCount =
    static_cast<std::int32_t>(sizeof(kRelayErrors) / sizeof(kRelayErrors[0]));
// Highest code accepted from each service. Both share the table, so this limit is what keeps
// errorRemoteFault (11) out of TApcErr.
constexpr std::int32_t kApcErrMax = 10;
constexpr std::int32_t kStpErrMax = 11;

// An enumeration value as the service answers it: by name; a decimal number is taken too.
std::int32_t ReadRelayError(const TSoapValue& value, std::int32_t maxValue) {
    const std::string& text = value.AsText();
    std::int32_t number = 0;
    if (FindRelayErrorName(text, maxValue, number))
        return number;
    // At most three digits keeps std::stoi within range; leading zeros pass, so "007" is 7.
    if (!text.empty() && text.size() <= 3 && text.find_first_not_of("0123456789") == std::string::npos) {
        number = std::stoi(text);
        if (number <= maxValue)
            return number;
    }
    throw ESoapError("Unknown relay error value " + text.substr(0, 60));
}

std::int32_t ReadInt32(const TSoapValue& value) {
    const std::int64_t number = value.AsInteger();
    // The check is made at 64 bits, before the cast could change the number.
    if (number < INT_MIN || number > INT_MAX)
        throw ESoapError("Integer answer out of range");
    return static_cast<std::int32_t>(number);
}

// Takes ownership of client, so one passed with useWsdl true is destroyed when the exception
// leaves. Otherwise a URL the client already had is replaced.
std::unique_ptr<TSoapClient> ClientFor(bool useWsdl, std::unique_ptr<TSoapClient> client,
                                       const std::string& address, const char* defaultUrl) {
    if (useWsdl)
        throw ESoapError("Binding through a WSDL document is not supported");
    if (!client)
        client = std::make_unique<TSoapClient>();
    client->SetUrl(address.empty() ? std::string(defaultUrl) : address);
    return client;
}

} // namespace

std::string RelayErrorName(std::int32_t value) {
    if (value < 0 || value >= kRelayErrorCount)
        return std::string();
    return kRelayErrors[value].name;
}

// Exact, case-sensitive match over codes 0 to maxValue, stopping at the table's end if that comes
// first. value is left untouched when nothing matches.
bool FindRelayErrorName(const std::string& name, std::int32_t maxValue, std::int32_t& value) {
    for (std::int32_t i = 0; i < kRelayErrorCount && i <= maxValue; ++i) {
        if (name == kRelayErrors[i].name) {
            value = i;
            return true;
        }
    }
    return false;
}

std::string ConnectionPointErrorText(std::int32_t value, const std::string& category) {
    if (category != "CP")
        return std::string();
    // The mask keeps the index non-negative whatever the input: 136 becomes 8, "Exception In Stp";
    // 20 has no entry and gives "Connection Point Error 20"; -1 becomes 127 and gives "Connection
    // Point Error 127".
    const std::int32_t low = value & 0x7F;
    if (low < kRelayErrorCount)
        return kRelayErrors[low].text;
    return "Connection Point Error " + std::to_string(low);
}

// client must not be null: the methods and Client() dereference it unchecked. The Bind functions
// supply one when the caller has none.
IConnectionPointServerStp::IConnectionPointServerStp(std::unique_ptr<TSoapClient> client)
    : client_(std::move(client)) {}

// The last three arguments go both ways: their entry values are sent, then the answer overwrites
// them in order. If the error value cannot be read, the exception leaves returnCodeForStp and
// returnDataForStp already changed and err as it was.
bool IConnectionPointServerStp::ProcessStp(const std::string& sessionId, const std::string& sourceStpId,
                                           const std::string& destinationApcId,
                                           const std::string& requestDataForApc,
                                           std::int32_t& returnCodeForStp, std::string& returnDataForStp,
                                           TStpErr& err) {
    // The reads after the call use positions 4, 5 and 6 of this list, so inserting or moving a
    // parameter means renumbering them.
    std::vector<TSoapParam> params = {
        {"sessionId", TSoapValue::Text(sessionId)},
        {"sourceStpId", TSoapValue::Text(sourceStpId)},
        {"destinationApcId", TSoapValue::Text(destinationApcId)},
        {"requestDataForApc", TSoapValue::Text(requestDataForApc)},
        {"returnCodeForStp", TSoapValue::Integer(returnCodeForStp), true},
        {"returnDataForStp", TSoapValue::Text(returnDataForStp), true},
        {"err", TSoapValue::Text(RelayErrorName(static_cast<std::int32_t>(err))), true},
    };
    const bool result = client_->Call(kConnectionPointStpService, "ProcessStp", params).AsBoolean();
    returnCodeForStp = ReadInt32(params[4].value);
    returnDataForStp = params[5].value.AsText();
    err = static_cast<TStpErr>(ReadRelayError(params[6].value, kStpErrMax));
    return result;
}

void IConnectionPointServerStp::FireStp(const std::string& eventId) {
    std::vector<TSoapParam> params = {{"eventId", TSoapValue::Text(eventId)}};
    client_->Call(kConnectionPointStpService, "FireStp", params, false);
}

IConnectionPointServerApc::IConnectionPointServerApc(std::unique_ptr<TSoapClient> client)
    : client_(std::move(client)) {}

// Unlike in ProcessStp, the return code and data are inputs only; the request to serve comes back
// in requestIdForApc and requestDataForApc. Both are replaced before err is read, so an unreadable
// error value throws with them already set.
bool IConnectionPointServerApc::ProcessApc(const std::string& threadValue, const std::string& sessionId,
                                           const std::string& sourceApcId, const std::string& stpId,
                                           const std::string& returnDataForStp, std::int32_t returnCodeForStp,
                                           std::string& requestIdForApc, std::string& requestDataForApc,
                                           TApcErr& err) {
    std::vector<TSoapParam> params = {
        {"threadValue", TSoapValue::Text(threadValue)},
        {"sessionId", TSoapValue::Text(sessionId)},
        {"sourceApcId", TSoapValue::Text(sourceApcId)},
        {"stpId", TSoapValue::Text(stpId)},
        {"returnDataForStp", TSoapValue::Text(returnDataForStp)},
        {"returnCodeForStp", TSoapValue::Integer(returnCodeForStp)},
        {"requestIdForApc", TSoapValue::Text(requestIdForApc), true},
        {"requestDataForApc", TSoapValue::Text(requestDataForApc), true},
        {"err", TSoapValue::Text(RelayErrorName(static_cast<std::int32_t>(err))), true},
    };
    const bool result = client_->Call(kConnectionPointApcService, "ProcessApc", params).AsBoolean();
    requestIdForApc = params[6].value.AsText();
    requestDataForApc = params[7].value.AsText();
    err = static_cast<TApcErr>(ReadRelayError(params[8].value, kApcErrMax));
    return result;
}

void IConnectionPointServerApc::FireApc(const std::string& eventId) {
    std::vector<TSoapParam> params = {{"eventId", TSoapValue::Text(eventId)}};
    client_->Call(kConnectionPointApcService, "FireApc", params, false);
}

IConnectionPointServerAip::IConnectionPointServerAip(std::unique_ptr<TSoapClient> client)
    : client_(std::move(client)) {}

// The address is the call's own result, while mode returns through the list's first entry, so mode
// keeps its old value if the call throws.
std::string IConnectionPointServerAip::ProcessAip(bool& mode, const std::string& sentIp,
                                                  const std::string& sessionId, const std::string& sourceId,
                                                  bool isPhone) {
    std::vector<TSoapParam> params = {
        {"mode", TSoapValue::Boolean(mode), true},  {"sentIp", TSoapValue::Text(sentIp)},
        {"sessionId", TSoapValue::Text(sessionId)}, {"sourceId", TSoapValue::Text(sourceId)},
        {"isPhone", TSoapValue::Boolean(isPhone)},
    };
    std::string address = client_->Call(kConnectionPointAipService, "ProcessAip", params).AsText();
    mode = params[0].value.AsBoolean();
    return address;
}

IConnectionPointQos::IConnectionPointQos(std::unique_ptr<TSoapClient> client) : client_(std::move(client)) {}

// The reply is returned as it came; recognising a redirect in it is left to the caller.
std::string IConnectionPointQos::ProcessPing(const std::string& p1) {
    std::vector<TSoapParam> params = {{"P1", TSoapValue::Text(p1)}};
    return client_->Call(kConnectionPointQosService, "ProcessPing", params).AsText();
}

// Ownership of client passes through ClientFor into the returned object; afterwards the caller
// reaches it through Client().
std::unique_ptr<IConnectionPointServerStp>
BindConnectionPointServerStp(bool useWsdl, const std::string& address, std::unique_ptr<TSoapClient> client) {
    return std::make_unique<IConnectionPointServerStp>(
        ClientFor(useWsdl, std::move(client), address, kDefaultStpUrl));
}

std::unique_ptr<IConnectionPointServerApc>
BindConnectionPointServerApc(bool useWsdl, const std::string& address, std::unique_ptr<TSoapClient> client) {
    return std::make_unique<IConnectionPointServerApc>(
        ClientFor(useWsdl, std::move(client), address, kDefaultApcUrl));
}

std::unique_ptr<IConnectionPointServerAip>
BindConnectionPointServerAip(bool useWsdl, const std::string& address, std::unique_ptr<TSoapClient> client) {
    return std::make_unique<IConnectionPointServerAip>(
        ClientFor(useWsdl, std::move(client), address, kDefaultAipUrl));
}

std::unique_ptr<IConnectionPointQos> BindConnectionPointQos(bool useWsdl, const std::string& address,
                                                            std::unique_ptr<TSoapClient> client) {
    return std::make_unique<IConnectionPointQos>(
        ClientFor(useWsdl, std::move(client), address, kDefaultQosUrl));
}

// host is written only on success. errorRefresh with "relay2:8080" gives true and that host; the
// same text with errorStpOk, or errorRefresh with "relay2/x", gives false and leaves host alone.
bool StpRedirectHost(TStpErr err, const std::string& returnDataForStp, std::string& host) {
    if (static_cast<std::int32_t>(err) != kRelayRefresh || returnDataForStp.empty() ||
        returnDataForStp.find('{') != std::string::npos || !IsRedirectHost(returnDataForStp))
        return false;
    host = returnDataForStp;
    return true;
}

std::string StpRetrySessionId(const std::string& returnDataForStp) {
    // The search is case-sensitive and matches anywhere: "Stp Error 5" gives an empty id, "abc123"
    // comes back unchanged.
    if (returnDataForStp.empty() || returnDataForStp.find("Error") != std::string::npos)
        return std::string();
    return returnDataForStp;
}

bool IsRedirectHost(const std::string& host) {
    if (host.empty() || host.size() > 255)
        return false;
    for (const char c : host) {
        // Colon and brackets admit ports and IPv6 literals such as "[::1]:8080"; a slash, "@",
        // "?", "#" or blank fails. Characters are tested, not their arrangement.
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                             c == '.' || c == '-' || c == '_' || c == ':' || c == '[' || c == ']';
        if (!allowed)
            return false;
    }
    return true;
}

// Joins the parts without adding a slash or checking them: path must start with "/", as the path
// constants do, and host should have passed IsRedirectHost first.
std::string RedirectUrl(const std::string& host, const char* path) {
    return "http://" + host + path;
}
