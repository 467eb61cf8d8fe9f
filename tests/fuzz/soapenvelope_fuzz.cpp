// Service answers and requests through the SOAP envelope readers: the first byte picks the
// reader, the rest is the body. Every failure must be an ESoapError; nothing may read out of
// range, recurse without bound or fetch anything.
#include "common/services/soapenvelope.h"

#include "common/services/urlif.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
    try {
        switch (data[0] % 4) {
        case 0: {
            std::vector<TSoapParam> none;
            const TSoapValue result = ReadSoapResponse(body, "GetUrls", true, none);
            for (const TSoapValue& item : result.Items()) {
                (void)item.Field("id").AsText();
                (void)item.Field("url").AsText();
            }
            break;
        }
        case 1: {
            std::vector<TSoapParam> params = {{"P1", TSoapValue::Text(""), false},
                                              {"Err", TSoapValue::Text(""), true}};
            const TSoapValue result = ReadSoapResponse(body, "LeaseName", true, params);
            (void)result.AsInteger();
            (void)params[1].value.AsText();
            break;
        }
        case 2: {
            const TSoapRequest request = ReadSoapRequest(body);
            for (const auto& param : request.params)
                (void)param.second.AsBoolean();
            break;
        }
        default: {
            std::string code;
            std::string text;
            FindSoapFault(body, code, text);
            break;
        }
        }
    } catch (const ESoapError&) {
        // the expected outcome of a malformed body
    }
    return 0;
}
