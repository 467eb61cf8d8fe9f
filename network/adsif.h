#pragma once

#include "common/services/soapclient.h"
#include "common/services/soapenvelope.h"

#include <cstddef>
#include <memory>
#include <string>

// The operator's ads service: one operation, GetAdConfig, whose answer says how many ad pages
// there are and how their addresses are made (baseUrl + page number + fileSuffix). The wire
// names are kept here, header-only, so the stand-in of the service speaks the same ones.

// The service's namespace (also the namespace of AdsType); the action is it + "/" + operation.
inline const TSoapService kAdsService{"urn:QuorvelAds", "/"};
inline constexpr const char kAdsTypeName[] = "AdsType";
inline constexpr const char kGetAdConfig[] = "GetAdConfig";
// The endpoint used when the transport block names none.
inline constexpr const char kDefaultAdsUrl[] = "http://ads.quorvel.invalid/soap/Ads";
// The stand-in's path of the service.
inline constexpr const char kAdsPath[] = "/ads/soap/Ads";

// Each text of the answer is bounded: a longer one is an unreadable answer.
inline constexpr std::size_t kMaxAdsText = 2048;

// The answer of GetAdConfig, three texts in this order on the wire.
struct AdsType {
    std::string numAds;     // the number of ad pages, a decimal text
    std::string baseUrl;    // the address before the page number
    std::string fileSuffix; // the text after it
};

// The ads interface bound to a SOAP client; used by one thread.
class Ads {
  public:
    explicit Ads(std::unique_ptr<TSoapClient> client);
    ~Ads();
    Ads(const Ads&) = delete;
    Ads& operator=(const Ads&) = delete;

    // Throws ESoapError (ESoapFault for a Fault) and for an answer without the three fields or
    // with a field longer than kMaxAdsText.
    AdsType GetAdConfig();

    TSoapClient& Client() { return *client_; }

  private:
    std::unique_ptr<TSoapClient> client_;
};

// The ads interface at address (empty: kDefaultAdsUrl) on client (a new one when null). Binding
// through a WSDL document is not supported here: useWsdl raises ESoapError.
std::unique_ptr<Ads> GetAds(bool useWsdl, const std::string& address, std::unique_ptr<TSoapClient> client);

// The reader of GetAdConfig's "return" element (inline, so the fuzz target reads it alone).
inline AdsType ReadAdsType(const TSoapValue& value) {
    auto bounded = [&value](const char* name) {
        const std::string& text = value.Field(name).AsText();
        if (text.size() > kMaxAdsText)
            throw ESoapError(std::string("AdsType field too long: ") + name);
        return text;
    };
    AdsType ads;
    ads.numAds = bounded("numAds");
    ads.baseUrl = bounded("baseUrl");
    ads.fileSuffix = bounded("fileSuffix");
    return ads;
}
// The value the service sends (inline: the stand-in builds it without this library).
inline TSoapValue WriteAdsType(const AdsType& ads) {
    return TSoapValue::Struct(kAdsTypeName, {{"numAds", TSoapValue::Text(ads.numAds)},
                                             {"baseUrl", TSoapValue::Text(ads.baseUrl)},
                                             {"fileSuffix", TSoapValue::Text(ads.fileSuffix)}});
}
