#include "network/pingmodule.h"

#include "common/base/debuglog.h"
#include "common/base/fpthread.h"
#include "common/services/qvproxy.h"
#include "common/settings/transportsettings.h"
#include "network/connectionpointif.h"
#include "network/quorvelcore.h"
#include "platform/pump.h"
#include "platform/services.h"

#include <algorithm>
#include <climits>
#include <condition_variable>

const char kSpeedTextGood[] = "Internet Speed : Good";
const char kSpeedTextVeryGood[] = "Internet Speed : Very Good";

std::int32_t BlockSizeForPingTime(std::int32_t pingMs) {
    return pingMs > kSlowPingMs ? kSmallBlockSize : kLargeBlockSize;
}

std::string SpeedTextForPingTime(std::int32_t pingMs) {
    return BlockSizeForPingTime(pingMs) == kSmallBlockSize ? kSpeedTextGood : kSpeedTextVeryGood;
}

// What the module shares with its threads. The message threads free themselves and may outlive
// the module, so they hold this rather than the module.
struct TPingState {
    std::mutex m;
    std::condition_variable wake;
    bool stopping = false;   // the ping loop is to end
    bool destroying = false; // the module is gone: message threads end without calling out
    int messages = 0;        // message threads still running
    bool lastPingSucceeded = false;
    std::string lastSpeedText; // the speed text last shown
    bool changed = false;
    TPingModule::TConnectionSpeedEvent onSpeed;
    TPingModule::TConnectionSpeedDoneEvent onDone;
    TPingTimings timings;
    TPingModule::TClock clock;
};

// How soon the ping thread notices a Terminate that did not come through Stop.
constexpr auto kTerminateSlice = std::chrono::milliseconds(200);

// The loop of pings; owned and joined by the module.
class TPingThread : public TSuspendedThread {
  public:
    TPingThread(TPingModule* module, std::shared_ptr<TPingState> state)
        : module_(module), state_(std::move(state)) {
        FreeOnTerminate = false;
    }
    void Stop() {
        Terminate();
        std::lock_guard<std::mutex> guard(state_->m);
        state_->stopping = true;
        state_->wake.notify_all();
    }

  protected:
    void Execute() override {
        while (!Terminated()) {
            module_->PingTurn();
            // Woken by Stop; the slices also notice a Terminate from elsewhere (program end).
            std::unique_lock<std::mutex> lock(state_->m);
            const auto until =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(state_->timings.PeriodMs);
            while (!state_->stopping && !Terminated() && std::chrono::steady_clock::now() < until)
                state_->wake.wait_until(lock,
                                        std::min(until, std::chrono::steady_clock::now() + kTerminateSlice));
        }
    }

  private:
    TPingModule* module_;
    std::shared_ptr<TPingState> state_;
};

namespace {

// Shows the speed text for a while: OnConnectionSpeed, the hold, OnConnectionSpeedDone, both on
// the GUI thread. Frees itself.
class TDoMessageThread : public TSuspendedThread {
  public:
    explicit TDoMessageThread(std::shared_ptr<TPingState> state) : state_(std::move(state)) {
        std::lock_guard<std::mutex> guard(state_->m);
        ++state_->messages;
    }
    ~TDoMessageThread() override {
        std::lock_guard<std::mutex> guard(state_->m);
        --state_->messages;
        state_->wake.notify_all();
    }

  protected:
    void Execute() override {
        std::string text;
        TPingModule::TConnectionSpeedEvent onSpeed;
        TPingModule::TConnectionSpeedDoneEvent onDone;
        std::int64_t holdMs = 0;
        {
            std::lock_guard<std::mutex> guard(state_->m);
            if (!state_->lastPingSucceeded || state_->destroying)
                return;
            text = SpeedTextForPingTime(TTransportSettings::GetPingTime());
            state_->lastSpeedText = text;
            onSpeed = state_->onSpeed;
            onDone = state_->onDone;
            holdMs = state_->timings.MessageHoldMs;
        }
        if (onSpeed)
            Synchronize([&] { onSpeed(text); });
        {
            std::unique_lock<std::mutex> lock(state_->m);
            state_->wake.wait_for(lock, std::chrono::milliseconds(holdMs),
                                  [this] { return state_->destroying; });
            if (state_->destroying)
                return;
        }
        if (onDone)
            Synchronize([&] { onDone(); });
    }

  private:
    std::shared_ptr<TPingState> state_;
};

// How long the module's end waits for balloons still on their way.
constexpr auto kMessageDrainLimit = std::chrono::milliseconds(2000);

} // namespace

TPingModule::TPingModule(const TPingTimings& timings) : state_(std::make_shared<TPingState>()) {
    state_->timings = timings;
}

TPingModule::~TPingModule() {
    StopPingConnection();
    std::unique_ptr<TPingThread> thread;
    {
        std::lock_guard<std::mutex> guard(threadLock_);
        thread = std::move(thread_);
    }
    if (thread)
        thread->WaitFor();
    // Message threads hold the state, not the module; they are woken and, on the GUI thread,
    // served while they end, so none still calls the window's handlers afterwards.
    std::unique_lock<std::mutex> lock(state_->m);
    state_->destroying = true;
    state_->wake.notify_all();
    platform::WaitPumping(
        lock, state_->wake, [this] { return state_->messages == 0; }, kMessageDrainLimit);
}

void TPingModule::SetOnConnectionSpeed(TConnectionSpeedEvent handler) {
    std::lock_guard<std::mutex> guard(state_->m);
    state_->onSpeed = std::move(handler);
}

void TPingModule::SetOnConnectionSpeedDone(TConnectionSpeedDoneEvent handler) {
    std::lock_guard<std::mutex> guard(state_->m);
    state_->onDone = std::move(handler);
}

void TPingModule::SetTimings(const TPingTimings& timings) {
    std::lock_guard<std::mutex> guard(state_->m);
    state_->timings = timings;
    // A thread waiting out the old period starts its next ping by the new one.
    state_->wake.notify_all();
}

TPingTimings TPingModule::Timings() const {
    std::lock_guard<std::mutex> guard(state_->m);
    return state_->timings;
}

void TPingModule::SetClock(TClock clock) {
    std::lock_guard<std::mutex> guard(state_->m);
    state_->clock = std::move(clock);
}

std::int64_t TPingModule::Now() const {
    TClock clock;
    {
        std::lock_guard<std::mutex> guard(state_->m);
        clock = state_->clock;
    }
    if (clock)
        return clock();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool TPingModule::LastPingSucceeded() const {
    std::lock_guard<std::mutex> guard(state_->m);
    return state_->lastPingSucceeded;
}

std::string TPingModule::LastSpeedTextShown() const {
    std::lock_guard<std::mutex> guard(state_->m);
    return state_->lastSpeedText;
}

bool TPingModule::RedirectInForce() const {
    std::lock_guard<std::mutex> guard(pingLock_);
    return redirect_;
}

bool TPingModule::PingThreadRunning() const {
    std::lock_guard<std::mutex> guard(threadLock_);
    return thread_ && !thread_->Terminated();
}

std::uint32_t TPingModule::Ping() {
    std::lock_guard<std::mutex> guard(pingLock_);
    // The flag tells how the last finished ping went: it changes when this one ends, so a speed
    // balloon asked for while a ping is under way still shows the last known speed.
    const auto failed = [this] {
        std::lock_guard<std::mutex> stateGuard(state_->m);
        state_->lastPingSucceeded = false;
        return 0u;
    };
    const TPingTimings timings = Timings();
    try {
        defaultClient_ = BindConnectionPointQos(false, TTransportSettings::GetQosUrl(),
                                                CreateSoapClient(timings.TimeoutMs));
        const std::int64_t start = Now();
        std::string answer;
        if (redirect_) {
            // The redirect ends after its time whether or not its host answered: a redirect to
            // a host that is down must not keep every later ping failing.
            try {
                answer = redirectClient_->ProcessPing(kHello);
            } catch (...) {
                if (Now() - redirectReceived_ > timings.RedirectHoldMs)
                    redirect_ = false;
                throw;
            }
            if (Now() - redirectReceived_ > timings.RedirectHoldMs)
                redirect_ = false;
        } else {
            answer = defaultClient_->ProcessPing(kHello);
        }

        if (answer == kHello) {
            // A round trip quicker than the clock's step still counts as a success.
            const std::int64_t elapsed = std::clamp<std::int64_t>(Now() - start, 1, UINT32_MAX);
            std::lock_guard<std::mutex> stateGuard(state_->m);
            state_->lastPingSucceeded = true;
            return static_cast<std::uint32_t>(elapsed);
        }
        const std::size_t marker = answer.find(kRedirectMarker);
        if (marker != std::string::npos) {
            const std::string host = answer.substr(marker + sizeof(kRedirectMarker) - 1);
            if (IsRedirectHost(host)) {
                redirectClient_ = BindConnectionPointQos(false, RedirectUrl(host, kQosPath),
                                                         CreateSoapClient(timings.TimeoutMs));
                redirect_ = true;
                redirectHost_ = host;
                redirectReceived_ = Now();
                WriteLog("Qos Redirect to " + host);
            }
        }
        return failed();
    } catch (const std::exception& e) {
        LogException("TPingModule.Ping", e);
        return failed();
    }
}

void TPingModule::PingTurn() {
    try {
        const std::uint32_t ms = Ping();
        if (ms > 1000)
            WriteLog("Qos Roundtrip : " + std::to_string(ms));
        if (ms == 0)
            return;
        TTransportSettings::SetPingTime(static_cast<std::int32_t>(std::min<std::uint32_t>(ms, INT32_MAX)));
        const std::string text = SpeedTextForPingTime(TTransportSettings::GetPingTime());
        bool show = false;
        {
            std::lock_guard<std::mutex> guard(state_->m);
            if (!state_->lastSpeedText.empty() && state_->lastSpeedText != text)
                state_->changed = true;
            if (state_->changed) {
                state_->changed = false;
                show = true;
            }
        }
        if (show)
            StartMessage();
    } catch (const std::exception& e) {
        LogException("TPingModule.StartPingConnection - Ping Connection", e);
    }
}

void TPingModule::StartMessage() {
    auto* thread = new TDoMessageThread(state_);
    thread->Resume(); // frees itself
}

void TPingModule::StartPingConnection() {
    TraceLog("TPingModule.StartPingConnection in");
    std::lock_guard<std::mutex> guard(threadLock_);
    if (thread_ && !thread_->Terminated()) {
        StartMessage();
        TraceLog("TPingModule.StartPingConnection out");
        return;
    }
    if (thread_) {
        // Stopped, perhaps still finishing its last ping.
        thread_->WaitFor();
        thread_.reset();
    }
    {
        std::lock_guard<std::mutex> stateGuard(state_->m);
        state_->stopping = false;
        state_->changed = false;
    }
    thread_ = std::make_unique<TPingThread>(this, state_);
    thread_->Resume();
    TraceLog("TPingModule.StartPingConnection out");
}

void TPingModule::StopPingConnection() {
    std::lock_guard<std::mutex> guard(threadLock_);
    if (thread_)
        thread_->Stop();
}

namespace {
std::mutex g_instanceLock;
std::unique_ptr<TPingModule> g_instance;
} // namespace

TPingModule& PingModuleInstance() {
    std::lock_guard<std::mutex> guard(g_instanceLock);
    if (!g_instance) {
        const TQuorvelCore* core = QuorvelCore();
        g_instance = std::make_unique<TPingModule>(core ? core->Options().Ping : TPingTimings{});
    }
    return *g_instance;
}

void FreePingModule() {
    std::unique_ptr<TPingModule> module;
    {
        std::lock_guard<std::mutex> guard(g_instanceLock);
        module = std::move(g_instance);
    }
    module.reset();
}

// Closed with the other process-wide services, in their written order (platform/services.h).
namespace {
const platform::TServiceEntry closePingModule(platform::TService::PingModule, "PingModule", &FreePingModule);
} // namespace
