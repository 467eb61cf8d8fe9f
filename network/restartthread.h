#pragma once

#include "common/base/fpthread.h"

#include <atomic>
#include <thread>

class TPassiveDetection;

// The reconnect loop after a lost connection: with notify, friends without a LAN address are
// marked offline and the core hears of the loss; then the back-off wait, and passive detection,
// round after round until a detection succeeds (TPassiveDetection::RestartLoop).
// Not self-freeing: the detection owns it and joins it.
class TRestartThread : public TSuspendedThread {
  public:
    TRestartThread(TPassiveDetection& owner, bool notify);
    bool Done() const { return done_.load(); }
    bool IsCurrentThread() const { return threadId_.load() == std::this_thread::get_id(); }

  protected:
    void Execute() override;

  private:
    TPassiveDetection& owner_;
    const bool notify_;
    std::atomic<bool> done_{false};
    std::atomic<std::thread::id> threadId_{};
};
