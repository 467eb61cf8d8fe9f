#include "platform/pump.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace platform {

namespace {

std::atomic<PumpHook> g_hook{nullptr};
std::atomic<std::thread::id> g_guiThread{};

// How long the GUI thread waits between two runs of the pump: short enough that windows and a
// worker waiting for the GUI thread notice no delay.
constexpr std::chrono::milliseconds kPumpSlice{5};
// The longest sleep between two looks of a wait without a condition variable off the GUI thread.
constexpr std::chrono::milliseconds kMaxSleep{10};

using Clock = std::chrono::steady_clock;

// The end of a wait, or none for kWaitForever.
struct TDeadline {
    explicit TDeadline(std::chrono::milliseconds timeout)
        : forever(timeout < std::chrono::milliseconds::zero()),
          end(Clock::now() + std::max(timeout, std::chrono::milliseconds::zero())) {}
    bool Passed() const { return !forever && Clock::now() >= end; }
    // The next slice, cut to what is left.
    std::chrono::milliseconds Slice(std::chrono::milliseconds slice) const {
        if (forever)
            return slice;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        return std::clamp(left, std::chrono::milliseconds::zero(), slice);
    }
    bool forever;
    Clock::time_point end;
};

} // namespace

PumpHook SetPumpHook(PumpHook hook) {
    return g_hook.exchange(hook);
}

void SetGuiThread() {
    g_guiThread.store(std::this_thread::get_id());
}

bool IsGuiThread() {
    return g_guiThread.load() == std::this_thread::get_id();
}

void PumpMessages(TPumpInput input) {
    PumpHook hook = g_hook.load();
    if (hook != nullptr && IsGuiThread())
        hook(input);
}

bool WaitPumping(const std::function<bool()>& done, std::chrono::milliseconds timeout, TPumpInput input) {
    const TDeadline deadline(timeout);
    const bool gui = IsGuiThread();
    std::chrono::milliseconds sleep{1};
    for (;;) {
        if (done())
            return true;
        if (deadline.Passed())
            return false;
        if (gui) {
            PumpMessages(input);
            if (done())
                return true;
            std::this_thread::sleep_for(deadline.Slice(std::chrono::milliseconds(1)));
        } else {
            // 1 ms, doubling to 10 ms: short waits stay short, long ones cost little.
            std::this_thread::sleep_for(deadline.Slice(sleep));
            sleep = std::min(sleep * 2, kMaxSleep);
        }
    }
}

bool WaitPumping(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                 const std::function<bool()>& done, std::chrono::milliseconds timeout, TPumpInput input) {
    const TDeadline deadline(timeout);
    if (!IsGuiThread()) {
        if (deadline.forever) {
            cv.wait(lock, done);
            return true;
        }
        return cv.wait_until(lock, deadline.end, done);
    }
    for (;;) {
        if (done())
            return true;
        if (deadline.Passed())
            return false;
        // The pump may run handlers that take this very lock: it is let go meanwhile.
        lock.unlock();
        PumpMessages(input);
        lock.lock();
        if (cv.wait_for(lock, deadline.Slice(kPumpSlice), done))
            return true;
    }
}

} // namespace platform
