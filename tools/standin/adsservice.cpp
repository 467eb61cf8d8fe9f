/*
 * Answers the ad configuration call over SOAP and serves ad pages over plain GET. Handle passes a
 * path the SOAP base knows to that base and treats the rest as a page lookup. One mutex guards the
 * set configuration, the queued answers, the pages and the page counter, so they can be changed
 * while requests are served.
 */
#include "tools/standin/adsservice.h"

#include "platform/exception.h"

#include <cstring>

TStandinAds::TStandinAds(std::string path) : TStandinSoapService(std::move(path), kAdsService) {
    On(kGetAdConfig, [this](TCall& call) {
        TScripted answer;
        {
            std::lock_guard<std::mutex> guard(lock_);
            answer.config = config_;
            // A queued answer stands in for config_ for one call: after one Script, the first call
            // gets the scripted configuration and the second gets config_ again.
            if (!scripts_.empty()) {
                answer = scripts_.front();
                scripts_.pop_front();
            }
        }
        if (answer.fault)
            throw Exception(answer.faultString);
        call.result = WriteAdsType(answer.config);
    });
}

bool TStandinAds::Handles(const std::string& path) const {
    return TStandinSoapService::Handles(path) || path.rfind(kAdsPagePrefix, 0) == 0;
}

TStandinResponse TStandinAds::Handle(const TStandinRequest& request) {
    if (TStandinSoapService::Handles(request.path))
        return TStandinSoapService::Handle(request);
    TStandinResponse response;
    response.contentType = "text/html; charset=utf-8";
    std::lock_guard<std::mutex> guard(lock_);
    // Counted before the lookup, so a 404 counts too.
    ++pageRequests_;
    // Expects a path that Handles accepted, as substr throws on one shorter than the prefix.
    // "/ads/pages/a.html" looks up "a.html".
    const auto page = pages_.find(request.path.substr(std::strlen(kAdsPagePrefix)));
    if (request.method != "GET" || page == pages_.end()) {
        response.status = 404;
        response.body = "not found";
        return response;
    }
    response.body = page->second;
    return response;
}

void TStandinAds::SetConfig(const AdsType& config) {
    std::lock_guard<std::mutex> guard(lock_);
    config_ = config;
}

void TStandinAds::Script(const AdsType& config) {
    std::lock_guard<std::mutex> guard(lock_);
    scripts_.push_back({false, "", config});
}

void TStandinAds::ScriptFault(const std::string& faultString) {
    std::lock_guard<std::mutex> guard(lock_);
    scripts_.push_back({true, faultString, {}});
}

void TStandinAds::SetPage(const std::string& name, const std::string& html) {
    std::lock_guard<std::mutex> guard(lock_);
    pages_[name] = html;
}

int TStandinAds::PageRequests() const {
    std::lock_guard<std::mutex> guard(lock_);
    return pageRequests_;
}
