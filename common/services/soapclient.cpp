#include "common/services/soapclient.h"

#include "common/services/httptransfer.h"

TSoapClient::TSoapClient() = default;

TSoapClient::~TSoapClient() = default;

void TSoapClient::SetTimeouts(long connectMs, long totalMs) {
    connectMs_ = connectMs;
    totalMs_ = totalMs;
}

void TSoapClient::SetProxy(const std::string& host, int port, const std::string& user,
                           const std::string& password) {
    proxyHost_ = host;
    proxyPort_ = port;
    proxyUser_ = user;
    proxyPassword_ = password;
}

long TSoapClient::Post(const std::string& soapAction, const std::string& body, std::string& answer) {
    answer.clear();
    THttpTransferRequest request;
    request.url = url_;
    request.protocols = "http,https";
    request.post = true;
    request.body = &body;
    request.headers = {"Content-Type: text/xml; charset=utf-8", "SOAPAction: \"" + soapAction + "\"",
                       "Expect:"}; // no 100-continue round trip before the body
    request.connectTimeoutMs = connectMs_;
    request.totalTimeoutMs = totalMs_;
    request.proxy = {proxyHost_, proxyPort_, proxyUser_, proxyPassword_,
                     !proxyUser_.empty() || !proxyPassword_.empty()};
    request.maxAnswer = kSoapMaxMessage;
    // A connection of its own for each call: when a kept connection dies after the request went
    // out, libcurl sends the request again on a new one, and not every service operation may run
    // twice (an offline message, an invitation accepted). The peer server always answers what it
    // read, so only peer requests keep their connections.
    request.freshConnection = true;
    request.abort = aborted_;
    THttpTransferResult result;
    try {
        result = HttpTransfer(request);
    } catch (const EHttpTransferError& e) {
        throw ESoapError(e.what());
    }
    if (result.tooLarge)
        throw ESoapError("SOAP answer too large");
    if (result.aborted)
        throw ESoapError("SOAP call ended by its owner");
    if (!result.completed)
        throw ESoapError("HTTP transport error: " + result.error);
    answer = std::move(result.answer);
    return result.status;
}

TSoapValue TSoapClient::Call(const TSoapService& service, const std::string& operation,
                             std::vector<TSoapParam>& params, bool hasResult) {
    if (url_.empty())
        throw ESoapError("SOAP client without a service URL");
    const std::string request = BuildSoapRequest(service, operation, params);
    std::string answer;
    const long status = Post(service.SoapAction(operation), request, answer);
    if (status != 200) {
        // A Fault travels with status 500; anything else is reported by its status.
        std::string faultCode;
        std::string faultString;
        if (FindSoapFault(answer, faultCode, faultString))
            throw ESoapFault(faultCode, faultString);
        throw ESoapError("HTTP error " + std::to_string(status));
    }
    return ReadSoapResponse(answer, operation, hasResult, params);
}
