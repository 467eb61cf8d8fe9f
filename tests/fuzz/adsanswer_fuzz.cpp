// Answers of the ads service through the envelope reader and the AdsType reader: every failure
// must be an ESoapError, and a configuration read must keep its fields within bounds.
#include "common/services/soapenvelope.h"
#include "network/adsif.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    try {
        std::vector<TSoapParam> params;
        const AdsType ads = ReadAdsType(ReadSoapResponse(body, kGetAdConfig, true, params));
        if (ads.numAds.size() > kMaxAdsText || ads.baseUrl.size() > kMaxAdsText ||
            ads.fileSuffix.size() > kMaxAdsText)
            std::abort();
    } catch (const ESoapError&) {
    }
    return 0;
}
