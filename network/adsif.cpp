/*
 * Binds a SOAP client to the ads endpoint and reads the answer of its one operation: GetAds
 * settles client and address, and Ads owns the client and calls through it.
 */
#include "network/adsif.h"

#include <utility>
#include <vector>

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
    // Set on a client the caller passed in as well.
    client->SetUrl(address.empty() ? std::string(kDefaultAdsUrl) : address);
    return std::make_unique<Ads>(std::move(client));
}
