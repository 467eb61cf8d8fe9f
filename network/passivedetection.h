#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

class TPassiveReceivers;
class TCheckConnectionThread;
class TRestartThread;

// What passive detection needs of the core controller that owns it. The core implements it; every
// method may be called on a worker thread (the log-on wait thread, the restart thread).
class IPassiveDetectionHost {
  public:
    virtual ~IPassiveDetectionHost() = default;
    // The peer HTTP server: stopped before detection, started with the ports detection chose
    // (ExternalPort, InternalPort of the detection). StartServer says whether it listens.
    virtual void StopServer() = 0;
    virtual bool StartServer() = 0;
    // The quality ping: starts its thread, or shows the speed text when it runs already.
    virtual void StartPingConnection() = 0;
    // The LAN module's broadcast timer.
    virtual void StartBroadcast() = 0;
    // The core's events (raised only when the core has a handler). Disconnected and Reconnected are
    // raised on the restart thread: a handler that touches windows must hand the work to the GUI
    // thread.
    virtual void Disconnected(bool cannotLogIn) = 0;
    virtual void Reconnected() = 0;
    virtual void ExternalPortChanged(const std::string& port) = 0;
};

// The port search runs from the start port to max(kLastSearchPort, start + kSearchSpan), never
// past kHighestPort.
constexpr int kLastSearchPort = 4999;
constexpr int kSearchSpan = 100;
constexpr int kHighestPort = 65535;

// The first port from startPort upward, up to max(4999, startPort + 100) and at most 65535, that a
// server can bind on address; 0 when none can. A start port outside 1-65535 gives 0.
int FindFreePort(const std::string& address, int startPort);

// One step of the reconnect back-off: the round counter and the delay move on, and the wait of this
// round (delay + 15000 ms) is returned. Rounds 1-5 wait 15000 ms, the next six 30000 ms, the next six
// 45000 ms, and so on, never more than 1815000 ms.
std::int64_t NextRestartWait(int& restartRounds, std::int64_t& restartDelay);

// Passive detection, port choice and reconnection of the core controller: which local address
// this machine uses, whether friends can reach it directly or only through the relay (passive),
// which ports the peer server listens on, the connection watchdog (every 15 s) and the restart
// thread that runs detection again, with a growing delay, after the connection was lost.
//
// The core controller owns one and implements its host. The relay receivers are the core's
// (PassiveThreads); detection starts them when passive, and the last one to end after a loss
// starts the restart thread through their OnRestart, which this object sets.
//
// Threads: detection runs on the caller's thread (RunDetermineIfPassive: on a wait thread while
// a GUI caller keeps serving its messages) or on the restart thread; the watchdogs and restart
// threads are owned here and joined by Shutdown (the core's destructor calls it first, before it
// frees anything the host gives). Detection runs one at a time.
class TPassiveDetection {
  public:
    // Periods, injectable for tests.
    struct TTimings {
        std::int64_t WatchdogPeriodMs = 15000;
        long CheckTimeoutMs = 5000; // connect and read time-out of each check attempt
        int CheckAttempts = 6;
        long ProbeReadTimeoutMs = 10000; // the local-address probe
        long AipTimeoutMs = 90000;       // the passive test's SOAP client
    };
    // Waits ms milliseconds; returns false at once when the wait was cut short because detection
    // is being shut down. The default waits on a condition that Shutdown signals.
    using TSleep = std::function<bool(std::int64_t ms)>;
    // A monotonic clock in milliseconds (the steady clock unless a test gives its own).
    using TClock = std::function<std::int64_t()>;

    TPassiveDetection(IPassiveDetectionHost& host, TPassiveReceivers& passiveThreads);
    ~TPassiveDetection(); // Shutdown
    TPassiveDetection(const TPassiveDetection&) = delete;
    TPassiveDetection& operator=(const TPassiveDetection&) = delete;

    void SetTimings(const TTimings& timings);
    const TTimings& Timings() const { return timings_; }
    // The sleep of the restart thread's waits (the watchdog's period is in the timings).
    void SetSleep(TSleep sleep);
    void SetClock(TClock clock);

    // The detection: local address, passive test, ports, server, relay receivers when passive, LAN
    // broadcast; true when all of it stands and a watchdog runs. False without a local address,
    // without free ports, or when a step failed (the peer server did not listen).
    bool DetermineIfPassive();
    // DetermineIfPassive on a wait thread; a GUI caller keeps serving its messages meanwhile.
    bool RunDetermineIfPassive();
    // The local-address probe: the address this machine uses towards the operator's connect test
    // (or ping address when HKCU "Software\Quorvel\LocalOnly" exists) goes to the transport block.
    bool GetLocalIp();
    // The passive test with the echo server on the configured port.
    void SendAip();
    void CallAip();
    void StartPassiveThreads();
    void StartConnectionCheck();
    void StartRestartThread(bool notify);

    // Program end: no restart starts any more; the watchdogs and restart threads are told to end,
    // woken from their waits and joined; the relay receivers are stopped without restart.
    void Shutdown();
    // Log-off: as Shutdown (nothing that serves peers or reconnects keeps running, and no restart
    // can start a server afterwards), after which the next log-on detects afresh.
    void LogOff();
    bool ShuttingDown() const { return shuttingDown_.load(); }

    // The detection's results (the core's fields). Written by detection only.
    bool Passive() const { return passive_.load(); }
    std::string ExternalAddress() const;
    int LoginPort() const { return loginPort_.load(); }
    int StartPort() const { return startPort_.load(); }
    int InternalPort() const { return internalPort_.load(); }
    int ExternalPort() const { return externalPort_.load(); }
    // Set by the main window once it has shown the disconnection notice; cleared by every detection.
    bool DisconnectNoticeGiven() const { return disconnectNoticeGiven_.load(); }
    void SetDisconnectNoticeGiven(bool value) { disconnectNoticeGiven_.store(value); }
    // The back-off state, kept for the life of the object (used by the restart thread only).
    int RestartRounds() const { return restartRounds_; }
    std::int64_t RestartDelay() const { return restartDelay_; }

    // For tests: watchdogs and restart threads still running.
    int RunningWatchdogs() const;
    int RunningRestarts() const;
    // The connection check of the watchdog: up to CheckAttempts GETs of the connect-test URL.
    bool CheckConnection();

  private:
    friend class TCheckConnectionThread;
    friend class TRestartThread;

    // The watchdog's work after a failed check.
    void ConnectionLost();
    // The restart thread's work.
    void RestartLoop(bool notify);
    void MarkFriendsOffline();
    bool Sleep(std::int64_t ms);
    std::int64_t Now() const;
    // Joins the watchdogs and restart threads that have ended (never the calling thread).
    void ReapThreads();

    IPassiveDetectionHost& host_;
    TPassiveReceivers& passiveThreads_;
    TTimings timings_;
    TSleep sleep_;
    TClock clock_;

    std::atomic<bool> passive_{false};
    mutable std::mutex addressLock_;
    std::string externalAddress_;
    std::atomic<int> loginPort_{0};
    std::atomic<int> startPort_{0};
    std::atomic<int> internalPort_{0};
    std::atomic<int> externalPort_{0};
    std::atomic<bool> disconnectNoticeGiven_{false};
    int restartRounds_ = 0;
    std::int64_t restartDelay_ = 0;

    // One detection at a time (log-on and the restart thread may overlap).
    std::mutex detectionLock_;
    // The owned threads and the stop signal of their waits.
    mutable std::mutex threadsLock_;
    std::condition_variable wakeCv_;
    std::atomic<bool> shuttingDown_{false};
    std::list<std::unique_ptr<TCheckConnectionThread>> watchdogs_;
    std::list<std::unique_ptr<TRestartThread>> restarts_;
};
