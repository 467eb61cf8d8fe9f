// The discovery client's answer readers: a whole SOAP answer of GetNodeInfo read back, a user
// search answer, a profile XML text, and the number readers. The first byte picks the reader,
// the rest is the input. Readers fail only with EXML (a profile that is not XML), ESoapError (an
// answer that is not the expected envelope) or EConvertError (a number that is none), and the
// decryption of an answer only with the cipher's input errors (EInputError: a cipher text of a
// wrong length, EConvertError: one that is not XX-base64); nothing may read out of range or grow
// without bound.
#include "common/base/binarytext.h"
#include "common/crypto/blowfish.h"
#include "common/crypto/vxsecurity.h"
#include "common/services/soapenvelope.h"
#include "common/xml/xmlrecord.h"
#include "common/xml/xmlutils.h"
#include "network/discoverylink.h"
#include "network/discoveryserverif.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

const char kPhrase[] = "fuzz-phrase-0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOP";
const char kKey[] = "fuzz-key-0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRS";

void ReadNodeAnswer(const std::string& body) {
    std::vector<TSoapParam> params;
    for (int i = 1; i <= 9; ++i)
        params.push_back(TSoapParam{"P" + std::to_string(i), TSoapValue::Text(""), i >= 3});
    params.push_back(TSoapParam{"Err", TSoapValue::Text(""), true});
    const TSoapValue result = ReadSoapResponse(body, "GetNodeInfo", true, params);
    (void)result.AsBoolean();
    (void)discoveryanswer::ToPort(params[3].value.AsText());
    (void)discoveryanswer::ToNumber(params[7].value.AsText(), 0);
    (void)XmlUnescapeWithPipe(params[5].value.AsText());
    TUserSearchResult profile;
    discoveryanswer::ReadProfile(XmlUnescape(params[8].value.AsText()), true, profile);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    try {
        switch (data[0] % 5) {
        case 0:
            ReadNodeAnswer(input);
            break;
        case 1: {
            std::vector<TUserSearchResult> results;
            discoveryanswer::ReadSearchAnswer(input, results, 50);
            if (results.size() > 50)
                __builtin_trap();
            break;
        }
        case 2: {
            TUserSearchResult result;
            discoveryanswer::ReadProfile(input, (data[0] & 0x80) != 0, result);
            break;
        }
        case 3: {
            const int port = discoveryanswer::ToPort(input);
            if (port < 1 || port > 65535)
                __builtin_trap();
            (void)discoveryanswer::ToNumber(input, -1);
            for (const std::string& line : discoveryanswer::SplitLines(input)) {
                if (line.find_first_of("\r\n") != std::string::npos)
                    __builtin_trap();
            }
            break;
        }
        case 4: {
            // A search answer as it arrives: encrypted with the discovery keys.
            std::vector<TUserSearchResult> results;
            discoveryanswer::ReadSearchAnswer(VXDiscoveryDecodeString(input, kPhrase, kKey), results, 50);
            break;
        }
        }
    } catch (const Exception& e) {
        // Only the failures the readers promise may come out; any other is a finding.
        const bool promised = dynamic_cast<const EXML*>(&e) != nullptr ||
                              dynamic_cast<const ESoapError*>(&e) != nullptr ||
                              dynamic_cast<const EConvertError*>(&e) != nullptr ||
                              dynamic_cast<const EInputError*>(&e) != nullptr;
        if (!promised)
            __builtin_trap();
    }
    return 0;
}
