#pragma once

#include <cstdint>
#include <functional>

// Whether the internet answers at all: a GET of the operator's connect-test URL, asked before
// the log-on and before every call of the discovery service, and offered to other programs by
// the automation object. IsConnected blocks its caller, but a caller on the GUI thread keeps
// serving its window messages (platform::PumpMessages) while the attempts run on a worker.
//
// Up to kAttempts attempts, each with connect and read time-outs of kTimeoutMs; the attempts
// end at the first success, or after the first failure that took more than 5 whole seconds
// (a time-out: trying again would only keep the caller waiting). Nothing is raised.
class TCheckConnection {
  public:
    static constexpr int kAttempts = 6;
    static constexpr long kTimeoutMs = 5000;
    // A failed attempt that took more whole seconds than this ends the check.
    static constexpr std::int64_t kGiveUpSeconds = 5;

    // A monotonic clock in milliseconds; the default is the steady clock.
    using TClock = std::function<std::int64_t()>;

    bool IsConnected();
    // The result of the last check (false before any).
    bool Connected() const { return connected_; }

    // For tests: shorter time-outs, and a clock of their own to decide the give-up rule.
    void SetTimeouts(long connectMs, long readMs);
    void SetClock(TClock clock) { clock_ = std::move(clock); }

  private:
    // The attempts; runs on the wait thread.
    void Check();
    std::int64_t Now() const;

    bool connected_ = false;
    long connectMs_ = kTimeoutMs;
    long readMs_ = kTimeoutMs;
    TClock clock_;
};
