#pragma once

#include "common/base/fpthread.h"

#include <atomic>
#include <thread>

class TPassiveDetection;

// The connection watchdog: checks the connection (TPassiveDetection::CheckConnection), then waits
// the watchdog period, until a check fails; then, unless it was ended meanwhile, it hands the loss
// to the detection (the relay receivers end, or the restart thread starts) and ends.
// Not self-freeing: the detection owns it and joins it.
class TCheckConnectionThread : public TSuspendedThread {
  public:
    explicit TCheckConnectionThread(TPassiveDetection& owner);
    // Whether Execute has finished.
    bool Done() const { return done_.load(); }
    bool IsCurrentThread() const { return threadId_.load() == std::this_thread::get_id(); }

  protected:
    void Execute() override;

  private:
    // The period between checks; false when the thread was ended meanwhile.
    bool Wait();

    TPassiveDetection& owner_;
    std::atomic<bool> done_{false};
    std::atomic<std::thread::id> threadId_{};
};
