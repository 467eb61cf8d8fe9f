#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// The LAN module: announces the local user on the local network and learns where friends on the
// same network can be reached directly.
//
// Every logged-on program broadcasts its user id, local address and HTTP port (network/
// broadcastdatagram.h) once the timer is started: the first datagram about 1 s later, then every
// 30 s. Every datagram heard from another user starts a short probe of the announced address (an
// HTTP GET of the LAN probe page of that user's server); when the page answers, the address is
// recorded with the time in the ipinfo table (network/ipinfotable.h), where it counts for 60 s.
//
// A program that has just started would otherwise learn the address of a friend on the LAN only
// from the friend's next datagram, up to 30 s later, while the friend, who heard the newcomer at
// once, already opens conversations on the LAN. So a datagram from an instance of a program not
// heard before (its source address and port: the timer's socket keeps its port for the life of
// the program, a restarted program sends from another) is answered with the local announcement at
// once, broadcast from the listening socket. Its source port is then the announcement port, which
// marks it as an answer: handled as an announcement, never answered. One answer goes out at most
// every AnswerIntervalMs; a datagram that asks for one sooner gets it when the interval has run
// (one for all that asked), so forged datagrams cannot make the program broadcast without end.
// Only a broadcasting program answers.
//
// Threads: the timer thread sends; the listener thread reads datagrams and starts the probes, one
// thread each. At most MaxProbes run at once and at most one per sender: a flood of datagrams
// cannot make threads without end. The destructor stops the timer, the listener and every probe
// and joins them all.
struct TBroadcastOptions {
    // Where the datagrams go.
    std::string BroadcastAddress = "255.255.255.255";
    std::uint16_t Port = 58200;
    // Where the listener reads; port 0 lets the kernel choose (ListenPort() tells which).
    std::string ListenAddress = "0.0.0.0";
    std::uint16_t ListenPort = 58200;
    int FirstIntervalMs = 1000;
    int IntervalMs = 30000;
    // Connect and read time-out of a probe.
    int ProbeTimeoutMs = 5000;
    int MaxProbes = 8;
    // The least time between two answers to announcements of new instances.
    int AnswerIntervalMs = 1000;
};

// The LAN probe page every server answers.
extern const char kLanProbePage[]; // "Quorvel_Lan_Test.NotAFile"

// Whether the server at address ("host|port") answers the LAN probe page with a success status
// within timeoutMs. A failure writes "TBroadcastModule.CheckLanAddress - No LAN Connection
// Available" and the reason to the debug log. stop (when given) ends the wait early.
bool CheckLanAddress(const std::string& address, int timeoutMs = 5000,
                     const std::atomic<bool>* stop = nullptr);

class TBroadcastModule {
  public:
    // Opens the sending socket and the listener (raising Exception when the listener's address
    // cannot be bound), starts their threads with the timer off, and empties the ipinfo table.
    explicit TBroadcastModule(const TBroadcastOptions& options = {});
    // Stops the timer, the listener and the probes, and joins them.
    ~TBroadcastModule();
    TBroadcastModule(const TBroadcastModule&) = delete;
    TBroadcastModule& operator=(const TBroadcastModule&) = delete;

    // Switch the timer on and off. Switching on runs it from that moment with its current interval
    // (1 s before the first datagram, 30 s after); switching on a running timer changes nothing.
    void StartBroadcast();
    void StopBroadcast();
    bool Broadcasting() const;

    // Under the mutex "LocalBroadcast": "delete from ipinfo". Logs a failure, never raises.
    static void ClearIpInfo();

    // The timer's work: sends the local announcement once (nothing when there is none to send).
    // A failure is logged, never raised.
    void Timer1Timer();

    std::uint16_t ListenPort() const { return listenPort_; }
    // Probes started, and datagrams whose probe was refused because too many ran.
    int ProbesStarted() const { return probesStarted_.load(); }
    int ProbesRefused() const { return probesRefused_.load(); }
    // Answers sent to announcements of new instances.
    int AnswersSent() const { return answersSent_.load(); }
    // Waits until no probe runs; false on time-out.
    bool WaitForProbes(int timeoutMs);

  private:
    struct TCheckConnectionThread;

    void TimerLoop();
    void ListenLoop();
    // source: the sender's "ip:port"; sourcePort: its port.
    void HandleDatagram(const std::string& datagram, const std::string& source, std::uint16_t sourcePort);
    // Notes the instance that sent an announcement; true when it was not heard before.
    bool NewInstance(const std::string& name, const std::string& source);
    // Sends this program's announcement from the socket; false when there is nothing to announce
    // (raises when the sending fails).
    bool Announce(int socket);
    // Sends the answer when one is due and the interval allows; the listener thread's work.
    void AnswerIfDue();
    // How long the listener may wait before AnswerIfDue has work (-1: no answer waits).
    int AnswerWaitMs() const;
    void StartProbe(const std::string& name, const std::string& address);
    // Joins the probes that have ended; the caller holds probesLock_.
    void ReapProbes();

    TBroadcastOptions options_;
    int sendSocket_ = -1;
    int listenSocket_ = -1;
    int wakeFd_ = -1; // eventfd that wakes the listener to stop
    std::uint16_t listenPort_ = 0;
    std::atomic<bool> stopping_{false};

    // The timer.
    mutable std::mutex timerLock_;
    std::condition_variable timerCv_;
    bool enabled_ = false;
    int intervalMs_ = 0;
    std::chrono::steady_clock::time_point armedAt_{};
    std::uint64_t epoch_ = 0; // changes on every switch, so a wait started before it is void

    std::mutex probesLock_;
    std::condition_variable probesCv_;
    std::list<std::unique_ptr<TCheckConnectionThread>> probes_;
    std::atomic<int> probesStarted_{0};
    std::atomic<int> probesRefused_{0};

    // Used by the listener thread only: the last source of each user's announcements (a bounded
    // map, emptied when full, so forged names cannot grow it), whether an answer is due, and when
    // the last one went out.
    std::map<std::string, std::string> instances_;
    bool answerDue_ = false;
    std::string answerTo_; // the first asker of the due answer, for the log
    int answerAlsoTo_ = 0; // and how many more asked for it
    std::chrono::steady_clock::time_point lastAnswer_{};
    bool answered_ = false;
    std::atomic<int> answersSent_{0};

    // Started last and joined first: they use everything above.
    std::thread timerThread_;
    std::thread listenThread_;
};
