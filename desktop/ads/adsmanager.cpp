/*
 * Rotates through the ad pages: a fetch asks the ads service for its configuration on a worker
 * thread, steps the page index and builds the next address, then hands it to the handler through
 * Synchronize. The process-wide slot and each running fetch share ownership of the manager, so it
 * lives until the last of them lets go. The released flag, tested just before the handler call,
 * drops late answers. The link functions near the end are plain text tests without state.
 */
#include "desktop/ads/adsmanager.h"

#include "common/base/debuglog.h"
#include "common/services/qvproxy.h"
#include "common/settings/transportsettings.h"
#include "network/adsif.h"
#include "platform/services.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>

namespace {

// The service's own time-out, as for every operator service.
constexpr long kAdsTimeoutMs = 30000;
constexpr char kScheme[] = "qvint://";

std::shared_ptr<TAdsManager>& Instance() {
    static std::shared_ptr<TAdsManager> instance;
    return instance;
}

// A decimal number in the range of int32 (blanks around it allowed, as the number reader does).
bool ToNumber(const std::string& text, std::int32_t& value) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])))
        ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    // std::from_chars takes a minus sign but no leading plus, so one plus is skipped by hand: " +7
    // " gives 7.
    if (begin < end && text[begin] == '+')
        ++begin;
    if (begin == end)
        return false;
    const auto result = std::from_chars(text.data() + begin, text.data() + end, value);
    // Both tests are needed: "12x" yields 12 but stops before the end, and "3000000000" is
    // reported as out of range.
    return result.ec == std::errc() && result.ptr == text.data() + end;
}

} // namespace

std::int32_t NextAdIndex(std::int32_t index, std::int32_t numAds) {
    // A count that shrank between two answers restarts the rotation: index 5 with 3 pages gives 1.
    return index < numAds ? index + 1 : 1;
}

void TAdsManager::Fetch() {
    auto* thread = new TFetchAdsThread(shared_from_this());
    thread->Resume();
}

void TAdsManager::Release() {
    released_ = true;
    OnAdUrl = nullptr;
}

std::int32_t TAdsManager::Index() const {
    std::lock_guard<std::mutex> guard(lock_);
    return index_;
}

std::string TAdsManager::Advance(const AdsType& ads) {
    std::int32_t n = 0;
    if (!ToNumber(ads.numAds, n)) {
        LogException("TFetchAdsThread.Execute", "numAds is not a number");
        return {};
    }
    std::lock_guard<std::mutex> guard(lock_);
    index_ = NextAdIndex(index_, n);
    // With index 2 and numAds "3" the address is baseUrl, "3", fileSuffix; the next call wraps to
    // "1".
    return ads.baseUrl + std::to_string(index_) + ads.fileSuffix;
}

TAdsManager& AdsManagerInstance() {
    if (!Instance())
        Instance() = std::make_shared<TAdsManager>();
    return *Instance();
}

void FreeAdsManager() {
    if (Instance())
        Instance()->Release();
    Instance().reset();
}

void TFetchAdsThread::Execute() {
    url_.clear();
    try {
        const std::string address = TTransportSettings::GetAdsUrl();
        const AdsType ads = GetAds(false, address, CreateSoapClient(kAdsTimeoutMs))->GetAdConfig();
        url_ = manager_->Advance(ads);
    } catch (const std::exception& e) {
        LogException("TFetchAdsThread.Execute", e);
        url_.clear();
    }
    // Reached after a failure too: the empty address tells the handler that there is no page.
    Synchronize([this] {
        if (!manager_->Released() && manager_->OnAdUrl)
            manager_->OnAdUrl(manager_.get(), url_);
    });
}

bool AdLinkMayOpen(const std::string& address) {
    const auto colon = address.find(':');
    if (colon == std::string::npos)
        return false;
    std::string scheme = address.substr(0, colon);
    // The unsigned char parameter matters, as std::tolower is undefined for negative values other
    // than EOF.
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return scheme == "http" || scheme == "https" || scheme == "mailto";
}

TAdLinkAction ClassifyAdLink(const std::string& address) {
    if (address.find(kScheme) == std::string::npos)
        return TAdLinkAction::Browser;
    std::string rest = address.size() > 8 ? address.substr(8) : std::string();
    std::transform(rest.begin(), rest.end(), rest.begin(), [](unsigned char c) { return std::tolower(c); });
    if (!rest.empty() && rest.back() == '/')
        rest.pop_back();
    return rest == "invite" ? TAdLinkAction::Invite : TAdLinkAction::Nothing;
}

// Closed with the other process-wide services, in their written order (platform/services.h).
namespace {
const platform::TServiceEntry closeAdsManager(platform::TService::AdsManager, "AdsManager", &FreeAdsManager);
} // namespace
