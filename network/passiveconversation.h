#pragma once

#include "network/enginetimings.h"
#include "network/peerrequest.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class IConnectionPointServerApc;
class TPassiveReceivers;

// The relay session id: a GUID text in braces, made once per process; every receiver sends it.
std::string RelaySessionId();

// One relay receiver: a thread that keeps one long poll (ProcessApc) open on the relay receive
// service, handles the request it brings like the HTTP server does, and carries the answer back
// with its next call. The relay's hold paces the polls; where the relay answers at once without a
// request, the receiver pauses between polls (TRelayTimings), so no relay can make it spin. Made
// and owned by TPassiveReceivers.
class TPassiveConversation {
  public:
    TPassiveConversation(TPassiveReceivers& owner, int threadNo);
    ~TPassiveConversation(); // joins the thread
    TPassiveConversation(const TPassiveConversation&) = delete;
    TPassiveConversation& operator=(const TPassiveConversation&) = delete;

    void Start();
    // Ends the loop after the call under way (a call may take the client's whole time-out); a
    // pause between polls ends at once.
    void Terminate();
    bool Terminated() const { return terminated_.load(); }
    void SetRestart(bool value) { restart_.store(value); }
    bool Restart() const { return restart_.load(); }
    int ThreadNo() const { return threadNo_; }
    void Join();
    // Whether the caller runs on this receiver's thread (it cannot join itself).
    bool IsCurrentThread() const { return thread_.get_id() == std::this_thread::get_id(); }

    // Handles one relayed request: code and reply are what goes back with the next call (the
    // reply envelope escaped as a whole). Nothing happens for an empty requestId. Throws on a
    // request that cannot be read.
    void ProcessCommand(const std::string& data, std::int32_t& code, const std::string& requestId,
                        std::string& reply);

  private:
    void Execute();
    // The pause before the next poll after one that took tookMs; brought: it brought a request.
    std::int64_t NextPause(bool brought, std::int64_t tookMs);
    // The termination handler: counts this receiver as ended; the last one with its restart
    // flag set starts the reconnect loop.
    void PassiveThreadTerminated();

    TPassiveReceivers& owner_;
    const int threadNo_;
    std::atomic<bool> terminated_{false};
    std::atomic<bool> restart_{false};
    std::thread thread_;
    int quickAnswers_ = 0; // answers in a row that came at once without a request (this thread's)
};

// The five relay receivers of a passive node and what they share: the count of ended receivers
// and the stop flag (under one lock, as the core controller keeps them), the request handler and
// the reconnect hook. The core controller owns one.
//
// Threads: the receivers call OnRequest, OnLogMessage/OnLogReply and OnRestart on their own
// threads. OnRestart must only start the reconnect loop (a thread of its own), never wait for it.
class TPassiveReceivers {
  public:
    using TClientFactory = std::function<std::unique_ptr<IConnectionPointServerApc>(const std::string& url)>;
    using TLogEvent =
        std::function<void(const std::string& command, const std::string& address,
                           const std::string& userName, const std::string& kind, const std::string& message)>;
    using TClock = std::function<std::int64_t()>; // milliseconds, monotonic

    static constexpr int kReceivers = 5;

    TPassiveReceivers();
    ~TPassiveReceivers(); // Stop
    TPassiveReceivers(const TPassiveReceivers&) = delete;
    TPassiveReceivers& operator=(const TPassiveReceivers&) = delete;

    // Set before Start; read by the receivers without a lock.
    // The core controller's request handler: a relayed request is opened, handled and answered
    // as network/conversationhandler.h says (ServeRelayRequest), with the external address as the
    // local address, the ping URL as the remote one and port 80.
    TCoreHandleCommandEvent OnHandleCommand;
    // Replaces all of that when set: the receiver only escapes the reply envelope it gives.
    TPeerPostHandler OnRequest;
    // Entries of kind "PASSIVE" (the sender's name as the address, the own user id as the user
    // name) and "REPLY" (the ping URL as the address, the sender's name as the user name).
    TLogEvent OnLogMessage;
    TLogEvent OnLogReply;
    std::function<void()> OnRestart;
    // The long poll's time-out, the redirect's hold, the quick refresh that is logged, the pauses
    // after answers that came at once.
    TRelayTimings Timings;
    // The client of each receiver and of each redirect (default: CreateSoapClient with the
    // timings' ClientTimeoutMs, bound to the URL); tests give clients with shorter time-outs.
    TClientFactory ClientFactory;
    void SetClock(TClock clock);
    std::int64_t Now() const;
    // This node's address as the passive test saw it (the local address of relayed requests).
    std::string ExternalAddress;

    // A new run: the ended count and the stop flag cleared, count receivers numbered from 0
    // started (receivers of an earlier run are joined first).
    void Start(int count = kReceivers);
    // The watchdog: every receiver gets its restart flag and is told to end; the last one to end
    // starts the reconnect loop.
    void Terminate();
    // Program end: the receivers end without any restart, and are joined.
    void Stop();
    // Waits until every receiver of the run has ended (its termination handler done); false on
    // time-out.
    bool WaitEnded(int timeoutMs);

    // Called by an ending receiver: the stop flag set and the receiver counted; true for the last
    // of the run to end (the fifth of five) or a later one.
    bool PassiveThreadEnded();
    bool PassiveStopping() const;
    int EndedReceivers() const;
    bool ShuttingDown() const { return shuttingDown_.load(); }
    int Count() const;

  private:
    friend class TPassiveConversation;
    // A receiver's thread is about to return.
    void ReceiverFinished();
    // A receiver's pause between polls: up to ms, ended early when the receiver is told to end,
    // the run stops or the program ends.
    void WaitBeforePoll(const TPassiveConversation& receiver, std::int64_t ms);
    // Wakes the pauses, to look at their receivers' flags again.
    void WakePauses();

    mutable std::mutex lock_; // RestartLock: the ended count and the stop flag
    std::condition_variable endedCv_;
    std::condition_variable pauseCv_; // with lock_
    int endedReceivers_ = 0;
    int finishedReceivers_ = 0;
    bool passiveStopping_ = false;
    int runCount_ = 0;
    std::atomic<bool> shuttingDown_{false};
    TClock clock_;

    // Guards the list of receivers (Start, Terminate, Stop may come from different threads).
    mutable std::mutex threadsLock_;
    std::vector<std::unique_ptr<TPassiveConversation>> threads_;
    // Receivers of earlier runs that could not be joined yet (a new run started on one of them).
    std::vector<std::unique_ptr<TPassiveConversation>> leftovers_;
    void JoinAll(std::vector<std::unique_ptr<TPassiveConversation>>& list);
};
