/*
 * Wraps the ads service's SOAP call and turns the answer into an AdsType of length-limited texts.
 * GetAds sets the address on the client and moves it into the Ads object, through which
 * GetAdConfig then makes the call.
 */
#include "desktop/adsif.h"

#include <utility>
#include <vector>

namespace {

std::string BoundedField(const TSoapValue& value, const char* name) {
    const std::string& text = value.Field(name).AsText();
    // A text of exactly kMaxAdsText bytes passes; a longer one fails the whole answer instead of
    // being cut into a different address.
    if (text.size() > kMaxAdsText)
        throw ESoapError(std::string("AdsType field too long: ") + name);
    return text;
}

} // namespace

Ads::Ads(std::unique_ptr<TSoapClient> client) : client_(std::move(client)) {}

Ads::~Ads() = default;

AdsType Ads::GetAdConfig() {
    std::vector<TSoapParam> params;
    return ReadAdsType(client_->Call(kAdsService, kGetAdConfig, params, true));
}

std::unique_ptr<Ads> GetAds(bool useWsdl, const std::string& address, std::unique_ptr<TSoapClient> client) {
    if (useWsdl)
        throw ESoapError("Binding through a WSDL document is not supported");
    if (!client)
        client = std::make_unique<TSoapClient>();
    client->SetUrl(address.empty() ? std::string(kDefaultAdsUrl) : address);
    return std::make_unique<Ads>(std::move(client));
}

AdsType ReadAdsType(const TSoapValue& value) {
    AdsType ads;
    // The count stays text here; TAdsManager::Advance parses it.
    ads.numAds = BoundedField(value, "numAds");
    ads.baseUrl = BoundedField(value, "baseUrl");
    ads.fileSuffix = BoundedField(value, "fileSuffix");
    return ads;
}
