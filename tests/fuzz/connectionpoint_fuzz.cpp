// Answers of the connection-point services (relay send, relay receive, passive test, quality
// ping) through the envelope reader and the relay answer rules: the first byte picks the
// operation, the rest is the body. Every failure must be an ESoapError; a redirect is followed
// only to a plain host.
#include "common/services/soapenvelope.h"
#include "network/connectionpointif.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void CheckRedirect(const std::string& data) {
    std::string host;
    if (StpRedirectHost(TStpErr::errorRefresh, data, host)) {
        if (host.find_first_of("/?#@{ ") != std::string::npos)
            std::abort();
        (void)RedirectUrl(host, kStpPath);
    }
    (void)StpRetrySessionId(data);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
    (void)ConnectionPointErrorText(static_cast<std::int32_t>(data[0]) - 64, "CP");
    try {
        switch (data[0] % 4) {
        case 0: {
            std::vector<TSoapParam> params = {{"returnCodeForStp", TSoapValue::Integer(0), true},
                                              {"returnDataForStp", TSoapValue::Text(""), true},
                                              {"err", TSoapValue::Text(""), true}};
            (void)ReadSoapResponse(body, "ProcessStp", true, params).AsBoolean();
            (void)params[0].value.AsInteger();
            std::int32_t err = 0;
            (void)FindRelayErrorName(params[2].value.AsText(), 11, err);
            CheckRedirect(params[1].value.AsText());
            break;
        }
        case 1: {
            std::vector<TSoapParam> params = {{"requestIdForApc", TSoapValue::Text(""), true},
                                              {"requestDataForApc", TSoapValue::Text(""), true},
                                              {"err", TSoapValue::Text(""), true}};
            (void)ReadSoapResponse(body, "ProcessApc", true, params).AsBoolean();
            std::int32_t err = 0;
            (void)FindRelayErrorName(params[2].value.AsText(), 10, err);
            (void)IsRedirectHost(params[1].value.AsText());
            break;
        }
        case 2: {
            std::vector<TSoapParam> params = {{"mode", TSoapValue::Boolean(true), true}};
            (void)ReadSoapResponse(body, "ProcessAip", true, params).AsText();
            (void)params[0].value.AsBoolean();
            break;
        }
        default: {
            std::vector<TSoapParam> none;
            const std::string answer = ReadSoapResponse(body, "ProcessPing", true, none).AsText();
            const std::size_t marker = answer.find("REDIRECT:");
            if (marker != std::string::npos)
                (void)IsRedirectHost(answer.substr(marker + 9));
            break;
        }
        }
    } catch (const ESoapError&) {
        // the expected outcome of a malformed body
    }
    return 0;
}
