#pragma once

#include "network/enginetimings.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QTimer;
class TUpdateUser;

// The one-second timer of the GUI thread that paces the presence poller and the chat windows'
// typing notices. It starts a poll cycle when the discovery countdown runs out and re-arms the
// countdown only once that cycle has ended (the poller's OnPollDone), so cycles never overlap and
// the next one comes a fixed time after the previous one ended. Every typing period it calls the
// typing listeners. GUI thread only, except DiscoveryArmed, which the cycle's end sets.
class TUniversalTimer {
  public:
    // The periods in milliseconds; tests shorten them.
    using TPeriods = TPollerTimings;
    using TTypingListener = std::function<void()>;

    // Takes the poller's OnPollDone and enables the timer; the poller must outlive the timer.
    explicit TUniversalTimer(TUpdateUser& poller);
    TUniversalTimer(TUpdateUser& poller, const TPeriods& periods);
    // Stops the timer, then stops and joins a running poll cycle.
    ~TUniversalTimer();
    TUniversalTimer(const TUniversalTimer&) = delete;
    TUniversalTimer& operator=(const TUniversalTimer&) = delete;

    void SetEnabled(bool enabled);
    bool Enabled() const { return enabled_; }
    // DiscoveryDelay := ms; DiscoveryTicks := ms div interval.
    void SetDiscoveryDelay(int milliseconds);
    void SetTypingDelay(int milliseconds);
    int AddTypingListener(TTypingListener listener);
    // True when found; the first entry with that id is removed.
    bool RemoveTypingListener(int id);

    // Set by the main window at log-in and after a reconnection, and by the end of each cycle.
    std::atomic<bool> DiscoveryArmed{false};
    bool TypingArmed = true;

    int DiscoveryTicks() const { return discoveryTicks_; }
    // One tick, as the timer runs it (tests drive it directly too).
    void Tick();

  private:
    void CallTypingListeners();

    struct TTypingEntry {
        int Id;
        TTypingListener Method;
    };

    TUpdateUser& poller_;
    TPeriods periods_;
    std::unique_ptr<QTimer> timer_;
    bool enabled_ = false;
    int discoveryDelay_ = 0;
    int discoveryTicks_ = 0;
    int typingDelay_ = 0;
    int typingTicks_ = 0;
    std::vector<TTypingEntry> typingListeners_;
    int nextTypingId_ = 1;
};

// The process's timer, made on first use (the main window's construction) over UpdateUserInstance,
// with the running core's poller timings.
TUniversalTimer& UniversalTimerInstance();
// Frees it (program end, before the poller; tests).
void FreeUniversalTimer();
