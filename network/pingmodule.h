#pragma once

#include "network/enginetimings.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class IConnectionPointQos;
class TPingThread;
struct TPingState;

// What the last quality-ping round trip means for file transfers: blocks of 10240 bytes when it
// took more than 10000 ms, else 102400; and the connection-speed text the main window shows.
// The remote file-share pool's GetBlockSize and GetSpeedText are these of
// TTransportSettings::GetPingTime() (10000 ms until the first successful ping).
constexpr std::int32_t kSlowPingMs = 10000;
constexpr std::int32_t kSmallBlockSize = 10240;
constexpr std::int32_t kLargeBlockSize = 102400;
extern const char kSpeedTextGood[];     // "Internet Speed : Good" (small blocks)
extern const char kSpeedTextVeryGood[]; // "Internet Speed : Very Good" (large blocks)
std::int32_t BlockSizeForPingTime(std::int32_t pingMs);
std::string SpeedTextForPingTime(std::int32_t pingMs);

// The quality ping: while a user is logged on, a round trip to the operator's quality service
// every 30 seconds. Each success stores the round trip in the transport block (SetPingTime);
// the speed text is shown (OnConnectionSpeed, then OnConnectionSpeedDone 5 s later, both on the
// GUI thread) at the first StartPingConnection after the thread runs, and afterwards whenever
// it changes. The quality service may send the pings elsewhere for 300000 ms with an answer
// "REDIRECT:" + host.
//
// One per process behind PingModuleInstance. Threads: the ping thread (owned, joined when the
// module is freed) and a short message thread per balloon (self-freeing; it shares only the
// module's small state, so it may outlive the module).
class TPingModule {
  public:
    using TConnectionSpeedEvent = std::function<void(const std::string& text)>;
    using TConnectionSpeedDoneEvent = std::function<void()>;
    // A monotonic clock in milliseconds (the steady clock unless a test gives its own).
    using TClock = std::function<std::int64_t()>;

    static constexpr char kHello[] = "Hello";
    static constexpr char kRedirectMarker[] = "REDIRECT:";

    explicit TPingModule(const TPingTimings& timings = {});
    ~TPingModule(); // ends the ping thread and waits for it
    TPingModule(const TPingModule&) = delete;
    TPingModule& operator=(const TPingModule&) = delete;

    // Set by the main window; called on the GUI thread.
    void SetOnConnectionSpeed(TConnectionSpeedEvent handler);
    void SetOnConnectionSpeedDone(TConnectionSpeedDoneEvent handler);

    // One round trip in milliseconds (at least 1); 0 when it failed or was redirected.
    std::uint32_t Ping();
    // Starts the ping thread, or, when it runs already, shows the speed text.
    void StartPingConnection();
    // Ends the ping thread's loop (at once, or after the ping under way).
    void StopPingConnection();

    bool LastPingSucceeded() const;
    std::string LastSpeedTextShown() const;
    bool RedirectInForce() const;
    bool PingThreadRunning() const;

    // The period, the time-outs and the holds; each ping and each balloon reads them afresh.
    void SetTimings(const TPingTimings& timings);
    TPingTimings Timings() const;
    // For tests: the clock.
    void SetClock(TClock clock);

  private:
    friend class TPingThread;
    // One turn of the ping thread: ping, store, show the speed text when it changed.
    void PingTurn();
    void StartMessage();
    std::int64_t Now() const;

    std::shared_ptr<TPingState> state_;
    // Ping's clients, used by one ping at a time.
    mutable std::mutex pingLock_;
    std::unique_ptr<IConnectionPointQos> defaultClient_;
    std::unique_ptr<IConnectionPointQos> redirectClient_;
    bool redirect_ = false;
    std::string redirectHost_;
    std::int64_t redirectReceived_ = 0;
    // The ping thread, or none; guarded by threadLock_.
    mutable std::mutex threadLock_;
    std::unique_ptr<TPingThread> thread_;
};

// The process's ping module, made on first use with the running core's ping timings.
TPingModule& PingModuleInstance();
// Frees it (program end, tests).
void FreePingModule();
