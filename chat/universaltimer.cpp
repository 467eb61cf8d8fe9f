#include "chat/universaltimer.h"

#include "chat/updateuser.h"
#include "common/base/debuglog.h"
#include "network/quorvelcore.h"
#include "platform/services.h"

#include <QTimer>

TUniversalTimer::TUniversalTimer(TUpdateUser& poller) : TUniversalTimer(poller, TPeriods{}) {}

TUniversalTimer::TUniversalTimer(TUpdateUser& poller, const TPeriods& periods)
    : poller_(poller), periods_(periods), timer_(std::make_unique<QTimer>()) {
    timer_->setInterval(periods_.Interval);
    QObject::connect(timer_.get(), &QTimer::timeout, timer_.get(), [this] { Tick(); });
    // Runs on the cycle's worker: only the atomic flag is touched there.
    poller_.SetOnPollDone([this](TUpdateUser&) { DiscoveryArmed = true; });
    SetDiscoveryDelay(periods_.FirstPoll);
    SetTypingDelay(periods_.Typing);
    TypingArmed = true;
    DiscoveryArmed = false;
    SetEnabled(true);
}

TUniversalTimer::~TUniversalTimer() {
    timer_->stop();
    // The running cycle calls back into this object when it ends: it is joined before the
    // callback is taken away.
    poller_.Stop();
    poller_.SetOnPollDone(nullptr);
}

void TUniversalTimer::SetEnabled(bool enabled) {
    enabled_ = enabled;
    if (enabled)
        timer_->start();
    else
        timer_->stop();
}

void TUniversalTimer::SetDiscoveryDelay(int milliseconds) {
    discoveryDelay_ = milliseconds;
    discoveryTicks_ = periods_.Interval > 0 ? milliseconds / periods_.Interval : 0;
}

void TUniversalTimer::SetTypingDelay(int milliseconds) {
    typingDelay_ = milliseconds;
    typingTicks_ = periods_.Interval > 0 ? milliseconds / periods_.Interval : 0;
}

int TUniversalTimer::AddTypingListener(TTypingListener listener) {
    const int id = nextTypingId_++;
    typingListeners_.push_back(TTypingEntry{id, std::move(listener)});
    return id;
}

bool TUniversalTimer::RemoveTypingListener(int id) {
    for (auto it = typingListeners_.begin(); it != typingListeners_.end(); ++it) {
        if (it->Id == id) {
            typingListeners_.erase(it);
            return true;
        }
    }
    return false;
}

void TUniversalTimer::Tick() {
    // Stopped while the tick runs: a listener that serves events must not see the next tick.
    timer_->stop();
    if (DiscoveryArmed && discoveryDelay_ >= periods_.Interval && discoveryTicks_ > 0) {
        if (--discoveryTicks_ == 0) {
            DiscoveryArmed = false;
            if (!poller_.StartCycle() && !poller_.CycleRunning())
                DiscoveryArmed = true; // not started (the poller is stopping): try after the next delay
            SetDiscoveryDelay(periods_.NextPoll);
        }
    }
    if (TypingArmed && typingDelay_ >= periods_.Interval && typingTicks_ > 0) {
        if (--typingTicks_ == 0) {
            CallTypingListeners();
            SetTypingDelay(periods_.Typing);
        }
    }
    if (enabled_)
        timer_->start();
}

void TUniversalTimer::CallTypingListeners() {
    // A listener may remove listeners (a chat window closing): each is looked up before its call.
    std::vector<int> ids;
    for (const TTypingEntry& entry : typingListeners_)
        ids.push_back(entry.Id);
    for (int id : ids) {
        TTypingListener method;
        for (const TTypingEntry& entry : typingListeners_) {
            if (entry.Id == id) {
                method = entry.Method;
                break;
            }
        }
        if (!method)
            continue;
        try {
            method();
        } catch (const std::exception& e) {
            LogException("TUniversalTimer.Timer1Timer", e);
        }
    }
}

namespace {
std::unique_ptr<TUniversalTimer> g_timer;
} // namespace

TUniversalTimer& UniversalTimerInstance() {
    if (!g_timer) {
        const TQuorvelCore* core = QuorvelCore();
        g_timer = std::make_unique<TUniversalTimer>(UpdateUserInstance(), core ? core->Options().Poller
                                                                               : TUniversalTimer::TPeriods{});
    }
    return *g_timer;
}

void FreeUniversalTimer() {
    g_timer.reset();
}

// Closed with the other process-wide services, in their written order (platform/services.h).
namespace {
const platform::TServiceEntry closeUniversalTimer(platform::TService::UniversalTimer, "UniversalTimer",
                                                  &FreeUniversalTimer);
} // namespace
