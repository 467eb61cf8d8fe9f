#pragma once

#include "network/broadcastmodule.h"
#include "network/enginetimings.h"
#include "network/incomingconversations.h"
#include "network/passiveconversation.h"
#include "network/passivedetection.h"
#include "network/peerhttpserver.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TdmVexaline;
class TQuorvelCoreObj;
class TQuorvelCoreServices;
template <class T> class TComPtr;

// What the core controller may be given instead of its defaults; tests shorten the periods here,
// in one place (network/enginetimings.h says who reads which).
struct TQuorvelCoreOptions {
    // The local-address timer.
    std::int64_t AddressPeriodMs = 300000;
    // The LAN module's sockets and timer.
    TBroadcastOptions Broadcast;
    // The watchdog's period and the check and probe time-outs of passive detection.
    TPassiveDetection::TTimings Detection;
    // The SOAP clients of the relay receivers; the receivers' default when empty.
    TPassiveReceivers::TClientFactory ReceiverClients;
    // Connect and read time-out of each attempt of the log-on's internet check.
    long CheckTimeoutMs = 5000;
    // The peer server's bounds on connections per address and in all, and its time-outs.
    THttpServerLimits Server;
    // The bounds on conversations friends open here, and how often idle ones are looked for.
    TConversationLimits Conversations;
    std::int64_t ConversationSweepMs = 60000;
    // The relay receivers'; the quality ping's, the file-share pool's and the presence timer's
    // when those are made while this core runs.
    TRelayTimings Relay;
    TPingTimings Ping;
    TPoolTimings Pool;
    TPollerTimings Poller;
};

// The one object that runs the peer network of a Quorvel process: it loads the plug-ins, registers
// the automation object, empties the node and conversation tables, runs the LAN module, logs the
// user on and off, owns the peer HTTP server and routes every peer request that arrives ("TR"
// commands to the conversation commands, all others to the first plug-in that wants them).
// Passive detection, the port choice, the watchdog and the reconnect loop work on it through
// IPassiveDetectionHost.
//
// The main window makes one at start-up and frees it at the end; QuorvelCore() gives it meanwhile.
//
// Threads: LogOn and LogOff run on the caller's thread (a GUI caller keeps serving its messages
// while detection runs on a wait thread); Vexaline1HandleCommand runs on the peer server's
// connection threads and the relay receivers' threads, several at once, and keeps no state; the
// local-address timer has a thread of its own; the events are raised on whatever thread detection
// runs on (the restart thread after a loss). No lock of this object is held across a call into
// another subsystem.
class TQuorvelCore : public IPassiveDetectionHost {
  public:
    using TDisconnectedEvent = std::function<void(TQuorvelCore& sender, bool cannotLogIn)>;
    using TReconnectedEvent = std::function<void(TQuorvelCore& sender)>;
    using TExternalPortChangedEvent = std::function<void(TQuorvelCore& sender, const std::string& port)>;

    // LogOn's answer when the internet cannot be reached or passive detection failed; 0 is logged
    // on, 1-5 the local check's answers (TAuthenticateResult), 5 also a refusal of the discovery
    // service.
    static constexpr int kLogOnOk = 0;
    static constexpr int kLogOnRefused = 5;
    static constexpr int kLogOnNoConnection = 100;
    // The automation object's class id in the running-object table.
    static constexpr char kAutomationClassId[] = "{3BD8705A-1548-4F7F-BC4B-73EA1A067D5A}";
    static constexpr char kAvailable[] = "Available";

    // FormCreate: the local-address timer, the plug-ins, the automation object, the emptied node
    // and conversation tables, the LAN module. Logs "Exception in TQuorvelCore.FormCreate " and
    // raises on a failure (nothing is left running then).
    explicit TQuorvelCore(const TQuorvelCoreOptions& options = {});
    // FormDestroy: detection shut down first (no restart may start a server or receivers any
    // more), then the relay receivers, the LAN module, the peer server, the automation object
    // (revoked and disconnected from its clients) and the ping thread.
    ~TQuorvelCore() override;
    TQuorvelCore(const TQuorvelCore&) = delete;
    TQuorvelCore& operator=(const TQuorvelCore&) = delete;

    // Internet check, local check of the password, passive detection, discovery log-in with the
    // configured port. See the result codes above.
    int LogOn(const std::string& userName, const std::string& password);
    // Local log-off, peer server stopped, discovery log-off. The relay receivers, the LAN module
    // and the ping thread keep running.
    void LogOff();

    // The peer server: made and listening (when none runs), or freed.
    bool StartServer() override;
    void StopServer() override;
    bool ServerRunning() const;
    // The ports the running server listens on (none when it does not run).
    std::vector<std::uint16_t> ServerPorts() const;

    // The request handler of the peer server and the relay receivers.
    bool Vexaline1HandleCommand(std::uintptr_t threadHandle, const std::string& conversationId,
                                const std::string& command, const std::string& message,
                                const std::string& localAddress, const std::string& remoteAddress, int port,
                                const std::string& requester, std::string& response);
    void Vexaline1LogMessage(const std::string& command, const std::string& address,
                             const std::string& userName, const std::string& kind,
                             const std::string& message);
    void Vexaline1LogReply(const std::string& command, const std::string& address,
                           const std::string& userName, const std::string& kind, const std::string& message);
    // Both: the entry goes to the services object's log; a failure is logged under logName and
    // raised again.
    void WriteServiceLog(const char* logName, const std::string& command, const std::string& address,
                         const std::string& userName, const std::string& kind, const std::string& message);

    // The local-address timer's work: "127.0.0.1" first, then every address of the machine that
    // is not in the list yet; addresses are never removed. Logs and swallows a failure.
    void Timer1Timer();
    std::vector<std::string> LocalAddresses() const;

    // The presence text of the discovery log-in ("Available" from creation).
    std::string Status() const;
    void SetStatus(const std::string& status);

    // The detection's results. The presence poller announces ExternalAddress and ExternalPort:
    // the program installs them as its address source (TUpdateUser::SetAddressSource).
    bool Passive() const;
    std::string ExternalAddress() const;
    int ExternalPort() const;
    int InternalPort() const;
    int LoginPort() const;
    bool DisconnectNoticeGiven() const;
    void SetDisconnectNoticeGiven(bool value);
    // What this core was made with (its timings among them); fixed for its life.
    const TQuorvelCoreOptions& Options() const { return options_; }

    // Set by the main window before log-on; raised on the thread of detection.
    TDisconnectedEvent OnDisconnected;
    TReconnectedEvent OnReconnected;
    TExternalPortChangedEvent OnExternalPortChanged;

    TPassiveReceivers& PassiveThreads() { return passiveThreads_; }
    TPassiveDetection& Detection() { return *detection_; }
    TBroadcastModule& Broadcast() { return *broadcast_; }
    TQuorvelCoreObj* AutomationObject() const;
    TQuorvelCoreServices* CoreServices() const;

    // IPassiveDetectionHost
    void StartPingConnection() override;
    void StartBroadcast() override;
    void Disconnected(bool cannotLogIn) override;
    void Reconnected() override;
    void ExternalPortChanged(const std::string& port) override;

  private:
    struct TComParts;

    void TimerLoop();
    void StopTimer();
    // The network half of the log-on (after the local check): 0, 5 refused, failed when detection
    // failed, noAddress (unless 0) when detection left no external address.
    int NetworkLogOn(int failed, int noAddress);
    void ReleaseAutomation();

    const TQuorvelCoreOptions options_;

    // Declared first, freed last: the detection and the server use them.
    TPassiveReceivers passiveThreads_;

    // The local-address timer.
    std::mutex timerLock_;
    std::condition_variable timerCv_;
    bool timerStopping_ = false;
    std::thread timerThread_;

    mutable std::mutex addressLock_; // AddressLock
    std::vector<std::string> localAddresses_;

    mutable std::mutex statusLock_;
    std::string status_ = kAvailable;

    std::unique_ptr<TComParts> com_;
    std::unique_ptr<TBroadcastModule> broadcast_;
    std::unique_ptr<TPassiveDetection> detection_;

    // Guards only the pointer: the server is made and freed outside it.
    mutable std::mutex serverLock_;
    std::unique_ptr<TdmVexaline> server_;
};

// The core controller the main window made (nullptr before it and after its end).
TQuorvelCore* QuorvelCore();
