/*
 * Turns each registration operation into one SOAP call and its answer into a C++ type. The
 * operation methods pack their arguments as text parameters and hand them to Invoke, which adds
 * the error parameter, makes the call and returns the raw result for conversion.
 * BindRegistrationServer prepares the client that the proxy object then owns.
 */
#include "common/services/registrationserverif.h"

#include <climits>

const TSoapService kRegistrationService{"urn:RegistrationServerIntf-IRegistrationServer", "#"};
const char kDefaultRegistrationUrl[] =
    "http://registration.quorvel.invalid/registration/soap/IRegistrationServer";

IRegistrationServer::IRegistrationServer(std::unique_ptr<TSoapClient> client) : client_(std::move(client)) {}

TSoapValue IRegistrationServer::Invoke(const std::string& operation, std::vector<TSoapParam> params,
                                       std::string& err) {
    // Err is appended last so that params.back() finds it after the call. It is sent with the
    // caller's current text and marked to be read back.
    params.push_back(TSoapParam{"Err", TSoapValue::Text(err), true});
    TSoapValue result = client_->Call(kRegistrationService, operation, params);
    // Not reached when Call throws, so err then keeps the text it came in with.
    err = params.back().value.AsText();
    return result;
}

std::string IRegistrationServer::GetKey(std::string& err) {
    return Invoke("GetKey", {}, err).AsText();
}

bool IRegistrationServer::ReserveName(const std::string& p1, std::string& err) {
    return Invoke("ReserveName", {{"P1", TSoapValue::Text(p1)}}, err).AsBoolean();
}

int IRegistrationServer::LeaseName(const std::string& p1, const std::string& p2, std::string& err) {
    const std::int64_t number =
        Invoke("LeaseName", {{"P1", TSoapValue::Text(p1)}, {"P2", TSoapValue::Text(p2)}}, err).AsInteger();
    // AsInteger gives 64 bits; with a 32-bit int an answer of 3000000000 is refused here, not cut
    // to a wrong number.
    if (number < INT_MIN || number > INT_MAX)
        throw ESoapError("LeaseName answer out of range");
    return static_cast<int>(number);
}

bool IRegistrationServer::CheckHash(const std::string& p1, std::string& err) {
    return Invoke("CheckHash", {{"P1", TSoapValue::Text(p1)}}, err).AsBoolean();
}

std::string IRegistrationServer::GetId(const std::string& p1, std::string& err) {
    return Invoke("GetId", {{"P1", TSoapValue::Text(p1)}}, err).AsText();
}

bool IRegistrationServer::Register(const std::string& p1, const std::string& p2, const std::string& p3,
                                   std::string& err) {
    return Invoke("Register",
                  {{"P1", TSoapValue::Text(p1)}, {"P2", TSoapValue::Text(p2)}, {"P3", TSoapValue::Text(p3)}},
                  err)
        .AsBoolean();
}

bool IRegistrationServer::SetProgress(const std::string& p1, const std::string& p2, std::string& err) {
    return Invoke("SetProgress", {{"P1", TSoapValue::Text(p1)}, {"P2", TSoapValue::Text(p2)}}, err)
        .AsBoolean();
}

std::unique_ptr<IRegistrationServer> BindRegistrationServer(bool useWsdl, const std::string& address,
                                                            std::unique_ptr<TSoapClient> client) {
    if (useWsdl)
        throw ESoapError("Binding through a WSDL document is not supported");
    // A client made here has the default time-outs of 30000 ms and no proxy.
    if (!client)
        client = std::make_unique<TSoapClient>();
    client->SetUrl(address.empty() ? std::string(kDefaultRegistrationUrl) : address);
    return std::make_unique<IRegistrationServer>(std::move(client));
}
