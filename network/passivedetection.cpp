/*
 * Works out how friends reach this machine, directly or through the relay, and rebuilds that state
 * after a lost connection. A detection runs in a fixed order: local address, passive test, free
 * ports, peer server, relay receivers, then a watchdog. When the watchdog's check fails, a restart
 * thread repeats the detection with growing waits until one succeeds. detectionLock_ lets one
 * detection run at a time, while threadsLock_ guards the owned threads and the shutdown flag.
 * Shutdown sets that flag under the lock, so no thread can be added behind it, and then joins what
 * is there.
 */
#include "network/passivedetection.h"

#include "common/base/debuglog.h"
#include "common/base/fpthread.h"
#include "common/db/userstable.h"
#include "common/services/qvproxy.h"
#include "common/settings/transportsettings.h"
#include "common/settings/usersettings.h"
#include "network/connectionpointif.h"
#include "network/connectionwatchdog.h"
#include "network/echoserver.h"
#include "network/httpprobe.h"
#include "network/ipinfotable.h"
#include "network/passiveconversation.h"
#include "network/peerhttpserver.h"
#include "network/restartthread.h"
#include "platform/exception.h"
#include "platform/registry.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

constexpr char kQuorvelKey[] = "Software\\Quorvel\\LocalOnly";
constexpr char kLoopback[] = "127.0.0.1";
constexpr std::int64_t kRestartStepMs = 15000;
// Caps the stored delay and not the wait: NextRestartWait adds one more step of 15000 to it, so
// the longest wait is 1815000 ms.
constexpr std::int64_t kRestartMaxDelayMs = 1800000;
constexpr int kRestartRoundsPerStep = 5;

std::int64_t SteadyNow() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// Tests each port by really starting a server on it and stopping it again, so the port is free
// when it is returned and is not reserved for the caller. The last port tried depends on the
// start: 80 searches up to 4999, 4950 up to 5050, and 65500 only up to 65535.
int FindFreePort(const std::string& address, int startPort) {
    if (startPort < 1 || startPort > 65535)
        return 0;
    // At least a hundred ports from the configured one, never past the last port there is.
    const int last = std::min(kHighestPort, std::max(kLastSearchPort, startPort + kSearchSpan));
    THttpServer server([](const THttpRequest&, THttpResponse& response) { response.drop = true; });
    for (int port = startPort; port <= last; ++port) {
        server.AddBinding(address, static_cast<std::uint16_t>(port));
        try {
            server.Start();
            server.Stop();
            server.ClearBindings();
            return port;
        } catch (const std::exception&) {
            // The failed binding must go before the next round, or the server would be asked to
            // start on it together with the next port.
            server.Stop();
            server.ClearBindings();
        }
    }
    return 0;
}

// Both arguments are the caller's state and are changed by the call. From 0 and 0, calls one to
// five raise the counter to 5 and return 15000. The sixth resets the counter, sets the delay to
// 15000 and returns 30000. That resetting call already uses the new delay, which is why later
// steps last six calls and the first only five.
std::int64_t NextRestartWait(int& restartRounds, std::int64_t& restartDelay) {
    if (restartRounds < kRestartRoundsPerStep) {
        ++restartRounds;
    } else {
        restartRounds = 0;
        restartDelay = std::min(restartDelay + kRestartStepMs, kRestartMaxDelayMs);
    }
    return restartDelay + kRestartStepMs;
}

// Both arguments are kept as references and must outlive this object. The hook captures this, so
// the receivers have to be stopped before the object goes; the destructor does that through
// Shutdown.
TPassiveDetection::TPassiveDetection(IPassiveDetectionHost& host, TPassiveReceivers& passiveThreads)
    : host_(host), passiveThreads_(passiveThreads) {
    // The last receiver to end after a loss starts the reconnect loop (never while shutting down).
    passiveThreads_.OnRestart = [this] { StartRestartThread(true); };
}

TPassiveDetection::~TPassiveDetection() {
    Shutdown();
}

// The timings, the sleep and the clock are stored without a lock while worker threads read them,
// so they are to be set before the first detection.
void TPassiveDetection::SetTimings(const TTimings& timings) {
    timings_ = timings;
}

void TPassiveDetection::SetSleep(TSleep sleep) {
    sleep_ = std::move(sleep);
}

void TPassiveDetection::SetClock(TClock clock) {
    clock_ = std::move(clock);
}

std::int64_t TPassiveDetection::Now() const {
    return clock_ ? clock_() : SteadyNow();
}

// True means the full wait has passed. Shutdown sets the flag under the same lock that this wait
// uses, so its signal cannot fall between the test and the wait. StartConnectionCheck signals the
// same condition for the watchdogs; the predicate then sends this wait back for the rest of its
// time.
bool TPassiveDetection::Sleep(std::int64_t ms) {
    if (shuttingDown_.load())
        return false;
    if (sleep_)
        return sleep_(ms) && !shuttingDown_.load();
    std::unique_lock<std::mutex> lock(threadsLock_);
    wakeCv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return shuttingDown_.load(); });
    return !shuttingDown_.load();
}

std::string TPassiveDetection::ExternalAddress() const {
    std::lock_guard<std::mutex> guard(addressLock_);
    return externalAddress_;
}

// The detection lock is held to the end, host calls included, so a host method must not call back
// into detection on the same thread. A second caller waits and then runs a full detection of its
// own, which is why the shutdown flag is read only after the lock is taken. The peer server is
// stopped first because its ports would otherwise count as taken in the search below.
bool TPassiveDetection::DetermineIfPassive() {
    std::lock_guard<std::mutex> detection(detectionLock_);
    if (shuttingDown_.load())
        return false;
    disconnectNoticeGiven_.store(false);
    host_.StopServer();
    host_.StartPingConnection();
    {
        std::lock_guard<std::mutex> guard(addressLock_);
        // SendAip swallows its errors, so an address left from an earlier detection would look
        // like a fresh result. Empty means that the passive test gave none, and
        // StartPassiveThreads then chooses direct mode.
        externalAddress_.clear();
    }
    if (!GetLocalIp())
        return false;
    try {
        SendAip();
        // The search comes after SendAip because the echo server there uses the configured port.
        // The two searches are independent: if 4000 is taken on the local address only, the
        // external port becomes 4001 and the internal one stays 4000.
        const int externalPort = FindFreePort(TTransportSettings::GetLocalIp(), startPort_.load());
        const int internalPort = FindFreePort(kLoopback, startPort_.load());
        // A start port that was never set is still 0 and ends here too, since FindFreePort gives 0
        // for it.
        if (externalPort == 0 || internalPort == 0) {
            LogException("TQuorvelCore.DetermineIfPassive", "- Cannot Get Port");
            return false;
        }
        externalPort_.store(externalPort);
        internalPort_.store(internalPort);
        WriteLog("Internal Port : " + std::to_string(internalPort) +
                 " External Port : " + std::to_string(externalPort));
        // Compared before the new port is stored below; after that the two would be equal and the
        // host would not hear of the change.
        if (TTransportSettings::GetExternalPort() != externalPort)
            host_.ExternalPortChanged(std::to_string(externalPort));
        TTransportSettings::SetLocalServerAddress(std::string(kLoopback) + ":" +
                                                  std::to_string(internalPort));
        TTransportSettings::SetExternalPort(externalPort);
        // Shutdown does not wait for the detection lock, so the flag can be set during the probe
        // or the passive test. This test keeps the server from being started after that.
        if (shuttingDown_.load())
            return false;
        if (!host_.StartServer())
            throw Exception("The peer server does not listen");
        // Must come before the user setting is written, because it can still turn passive_ to
        // false when there is no external address.
        StartPassiveThreads();
        TUserSettings::SetPassive(passive_.load());
        host_.StartBroadcast();
    } catch (const std::exception& e) {
        // A detection that could not finish is no success: at log-on that is "no connection", in
        // the reconnect loop the next round tries again.
        LogException("TQuorvelCore.DetermineIfPassive", e);
        return false;
    }
    // Reached only on success. After a failure no new watchdog is started, and trying again is
    // left to the caller, as RestartLoop does.
    StartConnectionCheck();
    return true;
}

bool TPassiveDetection::RunDetermineIfPassive() {
    bool result = false;
    TWaitThread* thread = nullptr;
    // The lambda writes to a local variable by reference, so this relies on RunAndWait returning
    // only once the work has ended. The catch inside is needed because DetermineIfPassive calls
    // the host before its own try block begins.
    RunAndWait(thread, nullptr, [this, &result](void*) {
        try {
            result = DetermineIfPassive();
        } catch (const std::exception& e) {
            LogException("TQuorvelCore.RunDetermineIfPassive", e);
            result = false;
        }
    });
    return result;
}

// The address comes from the connection callback and not from the answer, whose content is
// ignored. A failure after the connection was made still returns false, although the local address
// and start port have then been set.
bool TPassiveDetection::GetLocalIp() {
    try {
        THttpProbe client;
        // The connection is bounded like the answer: an unreachable host must not hold detection.
        client.SetTimeouts(timings_.ProbeReadTimeoutMs, timings_.ProbeReadTimeoutMs);
        client.UseTransportProxy();
        client.OnConnected = [this](const std::string& localIp) {
            TTransportSettings::SetLocalIp(localIp);
            startPort_.store(TTransportSettings::GetPort());
        };
        const bool localOnly = platform::Registry::KeyExists(platform::Hive::CurrentUser, kQuorvelKey);
        const std::string url = "http://" + (localOnly ? TTransportSettings::GetPingUrl()
                                                       : TTransportSettings::GetConnectTestUrl());
        client.Get(url);
    } catch (const std::exception& e) {
        LogException("TQuorvelCore.GetLocalIp", e);
        return false;
    }
    return true;
}

// The passive test is made even when the echo server cannot start, for example because its port is
// in use. No failure reaches the caller: the external address stays empty, and detection goes on
// in direct mode.
void TPassiveDetection::SendAip() {
    try {
        TEchoServer echo(static_cast<std::uint16_t>(TTransportSettings::GetPort()));
        bool active = false;
        try {
            echo.Activate();
            active = true;
        } catch (const std::exception&) {
            active = false;
        }
        if (active) {
            try {
                // Caught here and not by the outer handler, so that the echo server is deactivated
                // after a failed call as well.
                CallAip();
            } catch (const std::exception&) {
                WriteLog("Could not connect to AIP service");
            }
            echo.Deactivate();
        } else {
            CallAip();
        }
    } catch (const std::exception& e) {
        LogException("TQuorvelCore.DetermineIfPassive - Send AIP", e);
    }
}

// passive_ is set to true before the call and takes whatever mode holds after it. If the call
// throws, passive_ stays true with an empty address, which StartPassiveThreads resolves to direct.
void TPassiveDetection::CallAip() {
    passive_.store(true);
    bool mode = true;
    auto service = BindConnectionPointServerAip(false, TTransportSettings::GetAipUrl(),
                                                CreateSoapClient(timings_.AipTimeoutMs));
    // The call can last up to AipTimeoutMs, so the answer goes to a local variable first and the
    // address lock is taken only to store it. Readers of ExternalAddress are not held up
    // meanwhile.
    const std::string address = service->ProcessAip(mode, TTransportSettings::GetLocalIp(), "",
                                                    TTransportSettings::GetUserId(), false);
    passive_.store(mode);
    std::lock_guard<std::mutex> guard(addressLock_);
    externalAddress_ = address;
}

void TPassiveDetection::StartPassiveThreads() {
    const std::string address = ExternalAddress();
    // Without an external address this side cannot be reached through the relay: direct. The
    // transport settings and the log-on port are set in this branch too, so nothing is left from
    // an earlier detection.
    if (address.empty())
        passive_.store(false);
    TTransportSettings::SetPassive(passive_.load());
    WriteLog(passive_.load()
                 ? "Connection mode : passive, friends reach this side through the relay at " + address
                 : std::string("Connection mode : direct, friends reach this side on its own port"));
    // This is the configured port, which can differ from the external port that the search chose.
    loginPort_.store(TTransportSettings::GetPort());
    if (passive_.load()) {
        passiveThreads_.ExternalAddress = address;
        passiveThreads_.Start(TPassiveReceivers::kReceivers);
    }
}

void TPassiveDetection::StartConnectionCheck() {
    // Has to run before the lock is taken, because it locks the same non-recursive mutex itself.
    ReapThreads();
    std::lock_guard<std::mutex> lock(threadsLock_);
    // Tested under the lock that Shutdown sets the flag under: a thread is either in the list
    // before the flag is set, and gets joined, or it is not created.
    if (shuttingDown_.load())
        return;
    // One watchdog is enough: an older one ends at its next wake-up without starting anything.
    for (auto& watchdog : watchdogs_)
        watchdog->Terminate();
    wakeCv_.notify_all();
    watchdogs_.push_back(std::make_unique<TCheckConnectionThread>(*this));
    watchdogs_.back()->Resume();
}

// Only starts the thread and returns, as its callers are threads that are about to end: a watchdog
// or the last relay receiver. With notify, the loop marks friends offline and raises the host's
// events in each round.
void TPassiveDetection::StartRestartThread(bool notify) {
    ReapThreads();
    std::lock_guard<std::mutex> lock(threadsLock_);
    if (shuttingDown_.load())
        return;
    restarts_.push_back(std::make_unique<TRestartThread>(*this, notify));
    restarts_.back()->Resume();
}

// Takes ended threads out of the lists under the lock, then joins and frees them without it. The
// calling thread is left in its list even when it is done, because a thread cannot join itself; a
// later call collects it.
void TPassiveDetection::ReapThreads() {
    std::list<std::unique_ptr<TCheckConnectionThread>> doneWatchdogs;
    std::list<std::unique_ptr<TRestartThread>> doneRestarts;
    {
        std::lock_guard<std::mutex> lock(threadsLock_);
        for (auto it = watchdogs_.begin(); it != watchdogs_.end();) {
            if ((*it)->Done() && !(*it)->IsCurrentThread()) {
                doneWatchdogs.push_back(std::move(*it));
                it = watchdogs_.erase(it);
            } else {
                ++it;
            }
        }
        for (auto it = restarts_.begin(); it != restarts_.end();) {
            if ((*it)->Done() && !(*it)->IsCurrentThread()) {
                doneRestarts.push_back(std::move(*it));
                it = restarts_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Joined outside the lock (their last steps may still take it).
    for (auto& thread : doneWatchdogs)
        thread->WaitFor();
    for (auto& thread : doneRestarts)
        thread->WaitFor();
}

// Sets the flag and signals under the lock, then joins without it, since ending threads may still
// need it. Unlike ReapThreads it does not leave out the calling thread, so it must not be called
// on a watchdog or restart thread. A second call finds empty lists and only stops the receivers
// again.
void TPassiveDetection::Shutdown() {
    {
        std::lock_guard<std::mutex> lock(threadsLock_);
        shuttingDown_.store(true);
        for (auto& watchdog : watchdogs_)
            watchdog->Terminate();
        for (auto& restart : restarts_)
            restart->Terminate();
        wakeCv_.notify_all();
    }
    // No thread is added once the flag is set; a restart thread may still be starting receivers,
    // so they are stopped after it has ended.
    std::list<std::unique_ptr<TCheckConnectionThread>> watchdogs;
    std::list<std::unique_ptr<TRestartThread>> restarts;
    {
        std::lock_guard<std::mutex> lock(threadsLock_);
        watchdogs.swap(watchdogs_);
        restarts.swap(restarts_);
    }
    for (auto& thread : restarts)
        thread->WaitFor();
    for (auto& thread : watchdogs)
        thread->WaitFor();
    passiveThreads_.Stop();
}

void TPassiveDetection::LogOff() {
    Shutdown();
    // Every thread of the session is joined: the flag only kept new ones from starting meanwhile.
    std::lock_guard<std::mutex> lock(threadsLock_);
    // Cleared only after all joins; earlier, a thread still ending could pass the flag test and
    // start a new one. The back-off counter and delay are not reset here.
    shuttingDown_.store(false);
    disconnectNoticeGiven_.store(false);
}

// Ended watchdogs stay in the list until ReapThreads runs, so the size of the list would count too
// many.
int TPassiveDetection::RunningWatchdogs() const {
    std::lock_guard<std::mutex> lock(threadsLock_);
    return static_cast<int>(
        std::count_if(watchdogs_.begin(), watchdogs_.end(), [](const auto& t) { return !t->Done(); }));
}

int TPassiveDetection::RunningRestarts() const {
    std::lock_guard<std::mutex> lock(threadsLock_);
    return static_cast<int>(
        std::count_if(restarts_.begin(), restarts_.end(), [](const auto& t) { return !t->Done(); }));
}

// One successful GET is enough, and a failed attempt is followed by the next without a pause.
// False can also mean that shutdown began; ConnectionLost is then harmless, because
// StartRestartThread refuses while the flag is set.
bool TPassiveDetection::CheckConnection() {
    THttpProbe client;
    client.SetTimeouts(timings_.CheckTimeoutMs, timings_.CheckTimeoutMs);
    client.UseTransportProxy();
    client.OnConnected = [](const std::string&) { WriteLog("Connection Service - Connection OK"); };
    const std::string url = "http://" + TTransportSettings::GetConnectTestUrl();
    for (int attempt = 0; attempt < timings_.CheckAttempts; ++attempt) {
        if (shuttingDown_.load())
            return false;
        const std::int64_t start = Now();
        try {
            client.Get(url);
            return true;
        } catch (const std::exception& e) {
            WriteLog("Connection Service : Retry TimeStamp : " + std::to_string((Now() - start) / 1000) +
                     " " + e.what());
        }
    }
    return false;
}

// Chooses who starts the restart thread. In passive mode the receivers must end first, which may
// take as long as a poll under way, and the last one calls OnRestart. Without receivers nobody
// would make that call, so the thread is started here directly.
void TPassiveDetection::ConnectionLost() {
    WriteLog("Connection Service : Internet Connection Failed - Exiting");
    if (passive_.load() && passiveThreads_.Count() > 0)
        passiveThreads_.Terminate(); // the last receiver to end starts the restart thread
    else
        StartRestartThread(true);
}

void TPassiveDetection::MarkFriendsOffline() {
    auto users = OpenTable<TUsersTable>();
    TEntities list = TEntities::Of<TUser>();
    users->LoadAll(list);
    for (int i = 0; i < list.Count(); ++i) {
        TUser& user = list.Item<TUser>(i);
        // An invited friend has no presence: his row keeps "Pending".
        if (user.Pending)
            continue;
        std::string lanAddress;
        // A friend with a known LAN address can still be reached without the internet connection,
        // so his status and flags stay as they are.
        if (TQueryBroadcast::GetAddress(user.Name, lanAddress) && !lanAddress.empty())
            continue;
        user.Status = kStatusOffline;
        user.Flags = 0;
        users->UpdateEntity(user);
    }
}

// Runs until a detection succeeds or shutdown begins. With notify, each round raises Disconnected,
// waits, raises Reconnected and only then detects, so Reconnected announces an attempt and not a
// success.
void TPassiveDetection::RestartLoop(bool notify) {
    bool firstRound = true;
    while (!shuttingDown_.load()) {
        if (notify) {
            try {
                MarkFriendsOffline();
            } catch (const std::exception& e) {
                LogException("TRestartThread.Execute", e);
            }
            host_.Disconnected(false);
        }
        // Advances the back-off even in a round that does not wait. On a fresh object without
        // notify, round one runs at once, rounds two to five wait 15000 ms and round six waits
        // 30000 ms. The state outlives the loop: after an outage of three rounds, the next one
        // goes on with the fourth.
        const std::int64_t wait = NextRestartWait(restartRounds_, restartDelay_);
        // Without notice the first round runs at once; a later round still waits, or a network that
        // stays down would be asked without pause.
        if (notify || !firstRound) {
            if (!Sleep(wait))
                return;
        }
        if (notify)
            host_.Reconnected();
        firstRound = false;
        if (DetermineIfPassive())
            return;
    }
}
