#pragma once

#include "common/base/fpthread.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

struct AdsType;

// The rotation of the ad pages. Fetch asks the ads service (on a worker) which pages exist and
// moves Index on by one (1, 2, ..., n, 1, ...); OnAdUrl then gets the page's address on the GUI
// thread, or an empty one when no page could be had. Overlapping fetches each move Index on once,
// under the manager's lock, in the order their answers arrive.
class TAdsManager : public std::enable_shared_from_this<TAdsManager> {
  public:
    using TAdUrlEvent = std::function<void(TAdsManager* sender, const std::string& url)>;

    TAdsManager() = default;
    TAdsManager(const TAdsManager&) = delete;
    TAdsManager& operator=(const TAdsManager&) = delete;

    // Starts a TFetchAdsThread. The thread holds the manager until it is done, so freeing the
    // process's manager under a running fetch leaves the fetch its own (a manager made apart
    // from AdsManagerInstance must be held by a shared_ptr too).
    void Fetch();

    // The number of the page last shown (0 at creation).
    std::int32_t Index() const;
    // The address of the next page after an answer of the service, with Index moved on; empty
    // (Index unchanged) when numAds is not a number.
    std::string Advance(const AdsType& ads);

    // Set by the main window; called on the GUI thread.
    TAdUrlEvent OnAdUrl;
    // Set when the process lets the manager go: answers still arriving are dropped.
    void Release();
    bool Released() const { return released_; }

  private:
    bool released_ = false; // GUI thread only
    mutable std::mutex lock_;
    std::int32_t index_ = 0;
};

// The process's manager, made on first use; FreeAdsManager lets it go (module end and tests): a
// fetch still running keeps it until its answer has been handled, and no answer reaches the
// handler after FreeAdsManager.
TAdsManager& AdsManagerInstance();
void FreeAdsManager();

// The page after index when there are numAds pages: index + 1 while index < numAds, else 1.
std::int32_t NextAdIndex(std::int32_t index, std::int32_t numAds);

// The one service call of a fetch; it shares the ownership of its manager.
class TFetchAdsThread : public TSuspendedThread {
  public:
    explicit TFetchAdsThread(std::shared_ptr<TAdsManager> manager) : manager_(std::move(manager)) {}
    const std::string& Url() const { return url_; }

  protected:
    void Execute() override;

  private:
    std::shared_ptr<TAdsManager> manager_;
    std::string url_;
};

// What an address clicked on an ad page asks for. An address holding "qvint://" is the program's
// own: from its ninth character on, lower-cased and without one trailing "/", "invite" opens the
// invite window and any other text does nothing. Every other address opens in the browser.
enum class TAdLinkAction { Browser, Invite, Nothing };
TAdLinkAction ClassifyAdLink(const std::string& address);
// Whether an (absolute) address of an ad page may go to the browser: http, https and mailto only;
// a file, a program's own scheme or a script never leaves the panel.
bool AdLinkMayOpen(const std::string& address);
