/*
 * Turns a POST with a SOAP envelope into a call of the handler registered for its operation, and
 * the handler's results back into an envelope. Handle reads the request, counts it, checks
 * namespace, Content-Type and SOAPAction in that order, and then runs the handler. A standard
 * exception on the way becomes a Fault with status 500. The lock covers only the counters, so
 * handlers may run at the same time on several connections.
 */
#include "tools/standin/standinsoap.h"

std::string TStandinRequest::Header(const std::string& lowerName) const {
    auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
}

std::string TStandinSoapService::TCall::Text(const std::string& name) const {
    const TSoapValue* value = request.Find(name);
    return value ? value->AsText() : std::string();
}

TStandinSoapService::TStandinSoapService(std::string path, TSoapService service)
    : path_(std::move(path)), service_(std::move(service)) {}

// A second handler for the same operation replaces the first. Handle reads the map without the
// lock, so register handlers before the service is served.
void TStandinSoapService::On(const std::string& operation, THandler handler) {
    handlers_[operation] = std::move(handler);
}

int TStandinSoapService::CallCount(const std::string& operation) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = counts_.find(operation);
    return it == counts_.end() ? 0 : it->second;
}

TStandinResponse TStandinSoapService::Handle(const TStandinRequest& request) {
    TStandinResponse response;
    if (request.method != "POST") {
        response.status = 405;
        response.contentType = "text/plain";
        response.body = "POST only";
        return response;
    }
    std::string operation;
    try {
        TSoapRequest soap = ReadSoapRequest(request.body);
        operation = soap.operation;
        {
            std::lock_guard<std::mutex> guard(lock_);
            // Counted as soon as the name is known: a call that fails a check below counts, an
            // unreadable body does not.
            ++counts_[operation];
        }
        if (soap.ns != service_.ns)
            throw ESoapError("Unknown namespace " + soap.ns);
        if (request.Header("content-type") != "text/xml; charset=utf-8")
            throw ESoapError("Wrong Content-Type " + request.Header("content-type"));
        const std::string action = request.Header("soapaction");
        // The header must match exactly, double quotes included; the bare action is refused.
        if (action != std::string("\"").append(service_.SoapAction(operation)).append("\""))
            throw ESoapError("Wrong SOAPAction " + action);
        auto it = handlers_.find(operation);
        if (it == handlers_.end())
            throw ESoapError("Unknown operation " + operation);
        // The call refers to the local soap, so a handler must not keep it.
        TCall call{soap, TSoapValue(), true, {}, request.clientGone};
        it->second(call);
        response.body = BuildSoapResponse(service_, operation, call.hasResult, call.result, call.outParams);
    } catch (const std::exception& e) {
        response.status = 500;
        response.body = BuildSoapFault("SOAP-ENV:Server", e.what());
    }
    return response;
}
