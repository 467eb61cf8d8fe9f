#pragma once

// Holds the first thread that reads the lock box's usage counter between its read and its write
// (the lock box's counter-read hook), and meanwhile runs another change of the counter on a thread
// of its own. When the read and the write are one step under "LockboxMutex", the other change
// cannot end while the reader is held: it waits, and runs after. When they are not, it ends at
// once and the held reader then writes a value made before it: a count is lost.

#include "common/settings/lockbox.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace testsupport {

class TCounterHold {
  public:
    // How long the held reader waits for the other change to end: far longer than a change takes
    // when nothing holds it back, even on a loaded machine.
    static constexpr std::chrono::milliseconds kOtherChangeBound{1500};

    explicit TCounterHold(std::function<void()> other) : other_(std::move(other)) {
        Current() = this;
        TLockbox::SetCounterReadHook(&Hook);
    }
    ~TCounterHold() {
        TLockbox::SetCounterReadHook(nullptr);
        if (thread_.joinable())
            thread_.join();
        Current() = nullptr;
    }
    TCounterHold(const TCounterHold&) = delete;
    TCounterHold& operator=(const TCounterHold&) = delete;

    // Waits for the other change to end (after the held reader let go).
    void Join() {
        if (thread_.joinable())
            thread_.join();
    }
    // Whether a reader was held at all.
    bool Held() {
        std::lock_guard guard(lock_);
        return held_;
    }
    // Whether the other change ended while the reader was held between its read and its write.
    bool OtherEndedWhileHeld() {
        std::lock_guard guard(lock_);
        return endedWhileHeld_;
    }

  private:
    static TCounterHold*& Current() {
        static TCounterHold* current = nullptr;
        return current;
    }
    static void Hook() {
        TCounterHold* self = Current();
        if (self != nullptr)
            self->Hold();
    }
    void Hold() {
        std::unique_lock guard(lock_);
        if (held_)
            return; // only the first reader is held; the other change passes
        held_ = true;
        thread_ = std::thread([this] {
            other_();
            {
                std::lock_guard inner(lock_);
                ended_ = true;
            }
            changed_.notify_all();
        });
        changed_.wait_for(guard, kOtherChangeBound, [this] { return ended_; });
        endedWhileHeld_ = ended_;
    }

    std::function<void()> other_;
    std::mutex lock_;
    std::condition_variable changed_;
    bool held_ = false;
    bool ended_ = false;
    bool endedWhileHeld_ = false;
    std::thread thread_;
};

} // namespace testsupport
