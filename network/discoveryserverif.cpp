/*
 * Carries the discovery service's operations over SOAP. Each method hands its arguments, in order,
 * to Invoke, which numbers them as parameters, makes the call through the owned client and copies
 * the answers into those marked as output. The method then converts the returned value to its own
 * type where it has one, so an exception from that conversion comes after the outputs and err were
 * assigned. Nothing is encrypted, repeated or logged here; TDiscoveryLink does that around these
 * calls.
 */
#include "network/discoveryserverif.h"

#include <climits>
#include <vector>

// Goes with every request that Invoke makes, so a change here affects all operations at once.
const TSoapService kDiscoveryService{"urn:DiscoveryServerIntf-IDiscoveryServer", "#"};
const char kDefaultDiscoveryUrl[] = "http://discovery.quorvel.invalid/discovery/soap/IDiscoveryServer";

// Takes ownership of client, which must not be null since Invoke uses it without a test.
IDiscoveryServer::IDiscoveryServer(std::unique_ptr<TSoapClient> client) : client_(std::move(client)) {}

// A TArg holds an in pointer and, for a var parameter, an out pointer too. Arguments must keep the
// order the service expects, because their names are made from position: GetNodeInfo sends "P1" to
// "P9", with "P3" to "P9" marked as output, and "Err" comes last. If the client's call raises,
// neither the outputs nor err have changed.
TSoapValue IDiscoveryServer::Invoke(const std::string& operation, std::initializer_list<TArg> args,
                                    std::string& err, bool hasResult) {
    std::vector<TSoapParam> params;
    params.reserve(args.size() + 1);
    int index = 1;
    for (const TArg& arg : args) {
        // An output parameter is also sent, with its current text, so callers must set the string
        // before the call; TDiscoveryLink resets such strings on each attempt.
        const std::string& value = arg.out ? *arg.out : *arg.in;
        params.push_back(
            TSoapParam{"P" + std::to_string(index++), TSoapValue::Text(value), arg.out != nullptr});
    }
    params.push_back(TSoapParam{"Err", TSoapValue::Text(err), true});
    TSoapValue result = client_->Call(kDiscoveryService, operation, params, hasResult);
    // Only a complete answer changes the caller's var parameters.
    auto param = params.begin();
    // params and args have the same order, so the iterator must advance for input-only arguments
    // too, or later answers would land in the wrong strings. Err has no TArg and is read
    // separately.
    for (const TArg& arg : args) {
        if (arg.out)
            *arg.out = param->value.AsText();
        ++param;
    }
    err = params.back().value.AsText();
    return result;
}

// The only parameter is Err. TDiscoveryLink makes this call before the others, since they wait for
// the returned key.
std::string IDiscoveryServer::GetKey(std::string& err) {
    return Invoke("GetKey", {}, err).AsText();
}

int IDiscoveryServer::Login(const std::string& p1, const std::string& p2, const std::string& p3,
                            const std::string& p4, const std::string& p5, const std::string& p6,
                            const std::string& p7, const std::string& p8, const std::string& p9,
                            std::string& err) {
    const std::int64_t number = Invoke("Login",
                                       {{&p1, nullptr},
                                        {&p2, nullptr},
                                        {&p3, nullptr},
                                        {&p4, nullptr},
                                        {&p5, nullptr},
                                        {&p6, nullptr},
                                        {&p7, nullptr},
                                        {&p8, nullptr},
                                        {&p9, nullptr}},
                                       err)
                                    .AsInteger();
    // The answer is read as 64 bits, so 2147483648 raises instead of wrapping to a negative
    // session number. -1 passes and is taken as a refusal by TDiscoveryLink::Login.
    if (number < INT_MIN || number > INT_MAX)
        throw ESoapError("Login answer out of range");
    return static_cast<int>(number);
}

bool IDiscoveryServer::PollDiscovery(const std::string& p1, const std::string& p2, const std::string& p3,
                                     const std::string& p4, std::string& p5, std::string& p6, std::string& p7,
                                     std::string& err) {
    return Invoke("PollDiscovery",
                  {{&p1, nullptr},
                   {&p2, nullptr},
                   {&p3, nullptr},
                   {&p4, nullptr},
                   {&p5, &p5},
                   {&p6, &p6},
                   {&p7, &p7}},
                  err)
        .AsBoolean();
}

// Serves two callers in TDiscoveryLink: GetNodeInfo sends an encrypted profile text in p9,
// GetUserProfile sends p9 empty.
bool IDiscoveryServer::GetNodeInfo(const std::string& p1, const std::string& p2, std::string& p3,
                                   std::string& p4, std::string& p5, std::string& p6, std::string& p7,
                                   std::string& p8, std::string& p9, std::string& err) {
    return Invoke("GetNodeInfo",
                  {{&p1, nullptr},
                   {&p2, nullptr},
                   {&p3, &p3},
                   {&p4, &p4},
                   {&p5, &p5},
                   {&p6, &p6},
                   {&p7, &p7},
                   {&p8, &p8},
                   {&p9, &p9}},
                  err)
        .AsBoolean();
}

bool IDiscoveryServer::IsMember(const std::string& p1, const std::string& p2, std::string& p3,
                                std::string& err) {
    return Invoke("IsMember", {{&p1, nullptr}, {&p2, nullptr}, {&p3, &p3}}, err).AsBoolean();
}

// hasResult is false because the operation returns no value, so what Invoke gives back is dropped;
// err is still filled.
void IDiscoveryServer::LogOff(const std::string& p1, const std::string& p2, const std::string& p3,
                              std::string& err) {
    Invoke("LogOff", {{&p1, nullptr}, {&p2, nullptr}, {&p3, nullptr}}, err, false);
}

bool IDiscoveryServer::GetContactStatus(const std::string& p1, const std::string& p2, std::string& p3,
                                        std::string& err) {
    return Invoke("GetContactStatus", {{&p1, nullptr}, {&p2, nullptr}, {&p3, &p3}}, err).AsBoolean();
}

bool IDiscoveryServer::GetMyMessages(const std::string& p1, std::string& p2, std::string& err) {
    return Invoke("GetMyMessages", {{&p1, nullptr}, {&p2, &p2}}, err).AsBoolean();
}

bool IDiscoveryServer::CreateInvitation(const std::string& p1, const std::string& p2, const std::string& p3,
                                        const std::string& p4, const std::string& p5, std::string& p6,
                                        std::string& err) {
    return Invoke(
               "CreateInvitation",
               {{&p1, nullptr}, {&p2, nullptr}, {&p3, nullptr}, {&p4, nullptr}, {&p5, nullptr}, {&p6, &p6}},
               err)
        .AsBoolean();
}

bool IDiscoveryServer::AcceptInvitation(const std::string& p1, const std::string& p2, std::string& err) {
    return Invoke("AcceptInvitation", {{&p1, nullptr}, {&p2, nullptr}}, err).AsBoolean();
}

bool IDiscoveryServer::RejectInvitation(const std::string& p1, const std::string& p2, std::string& err) {
    return Invoke("RejectInvitation", {{&p1, nullptr}, {&p2, nullptr}}, err).AsBoolean();
}

bool IDiscoveryServer::SendMessage(const std::string& p1, const std::string& p2, const std::string& p3,
                                   const std::string& p4, const std::string& p5, std::string& err) {
    return Invoke("SendMessage",
                  {{&p1, nullptr}, {&p2, nullptr}, {&p3, nullptr}, {&p4, nullptr}, {&p5, nullptr}}, err)
        .AsBoolean();
}

bool IDiscoveryServer::UserSearch(const std::string& p1, const std::string& p2, const std::string& p3,
                                  const std::string& p4, const std::string& p5, const std::string& p6,
                                  const std::string& p7, std::string& p8, std::string& err) {
    return Invoke("UserSearch",
                  {{&p1, nullptr},
                   {&p2, nullptr},
                   {&p3, nullptr},
                   {&p4, nullptr},
                   {&p5, nullptr},
                   {&p6, nullptr},
                   {&p7, nullptr},
                   {&p8, &p8}},
                  err)
        .AsBoolean();
}

// p11, p12 and p13 bring back used bytes, allowance and server time, still encrypted;
// TDiscoveryLink::ReportSession decrypts them.
bool IDiscoveryServer::UpdateSession(const std::string& p1, const std::string& p2, const std::string& p3,
                                     const std::string& p4, const std::string& p5, const std::string& p6,
                                     const std::string& p7, const std::string& p8, const std::string& p9,
                                     const std::string& p10, std::string& p11, std::string& p12,
                                     std::string& p13, std::string& err) {
    return Invoke("UpdateSession",
                  {{&p1, nullptr},
                   {&p2, nullptr},
                   {&p3, nullptr},
                   {&p4, nullptr},
                   {&p5, nullptr},
                   {&p6, nullptr},
                   {&p7, nullptr},
                   {&p8, nullptr},
                   {&p9, nullptr},
                   {&p10, nullptr},
                   {&p11, &p11},
                   {&p12, &p12},
                   {&p13, &p13}},
                  err)
        .AsBoolean();
}

std::unique_ptr<IDiscoveryServer> BindDiscoveryServer(bool useWsdl, const std::string& address,
                                                      std::unique_ptr<TSoapClient> client) {
    // Refused before the client or the address is touched; TDiscoveryLink::Bind passes false.
    if (useWsdl)
        throw ESoapError("Binding through a WSDL document is not supported");
    // A null client is replaced by one with default settings, so a caller who wants its own time
    // limit must set it on the client it passes, as TDiscoveryLink::Bind does.
    if (!client)
        client = std::make_unique<TSoapClient>();
    client->SetUrl(address.empty() ? std::string(kDefaultDiscoveryUrl) : address);
    return std::make_unique<IDiscoveryServer>(std::move(client));
}
