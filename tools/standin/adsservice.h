#pragma once

#include "network/adsif.h"
#include "tools/standin/standinsoap.h"

#include <deque>
#include <map>
#include <mutex>
#include <string>

// The ads service (GetAdConfig) and the ad pages it points at. The configuration answered is the
// one set last; Script queues answers for the next calls (one each), given as a configuration or
// as the raw text of the "return" element's three fields, so tests can send hostile answers.
// Pages are served by GET below kAdsPagePrefix from what SetPage stored (404 otherwise).
class TStandinAds : public TStandinSoapService {
  public:
    static constexpr const char* kAdsPagePrefix = "/ads/pages/";

    explicit TStandinAds(std::string path = kAdsPath);

    bool Handles(const std::string& path) const override;
    TStandinResponse Handle(const TStandinRequest& request) override;

    void SetConfig(const AdsType& config);
    // The next call answers config instead of the set one.
    void Script(const AdsType& config);
    // The next call answers a Fault.
    void ScriptFault(const std::string& faultString);

    // A page at kAdsPagePrefix + name.
    void SetPage(const std::string& name, const std::string& html);
    // GETs of pages served so far (found or not).
    int PageRequests() const;
    int Calls() const { return CallCount(kGetAdConfig); }

  private:
    struct TScripted {
        bool fault = false;
        std::string faultString;
        AdsType config;
    };
    mutable std::mutex lock_;
    AdsType config_{"0", "", ""};
    std::deque<TScripted> scripts_;
    std::map<std::string, std::string> pages_;
    int pageRequests_ = 0;
};
