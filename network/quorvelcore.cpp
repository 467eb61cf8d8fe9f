#include "network/quorvelcore.h"

#include "common/base/debuglog.h"
#include "common/settings/transportsettings.h"
#include "common/settings/usersettings.h"
#include "network/checkconnection.h"
#include "network/conversationcommands.h"
#include "network/discoverylink.h"
#include "network/dmvexaline.h"
#include "network/friendreach.h"
#include "network/nodeinformation.h"
#include "network/pingmodule.h"
#include "network/pluginwiring.h"
#include "network/quorvelcoreobj.h"
#include "network/quorvelcoreservices.h"
#include "network/registeredmessages.h"
#include "network/tessalypool.h"
#include "platform/com.h"
#include "platform/exception.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <utility>

namespace {

std::atomic<TQuorvelCore*> g_core{nullptr};

void LogFailure(const std::string& operation, const std::exception& e) {
    LogException("TQuorvelCore." + operation, e);
}

// The IPv4 addresses of the machine's interfaces, in the order the socket stack gives them.
std::vector<std::string> MachineAddresses() {
    std::vector<std::string> addresses;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        throw Exception("The addresses of this machine cannot be read");
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text))
            addresses.emplace_back(text);
    }
    ::freeifaddrs(list);
    return addresses;
}

} // namespace

// The COM side: the services object handed to the plug-ins and the automation object.
struct TQuorvelCore::TComParts {
    TComPtr<TQuorvelCoreServices> services;
    TComPtr<TQuorvelCoreObj> object;
    bool hooksInstalled = false;
    bool registered = false;
};

TQuorvelCore::TQuorvelCore(const TQuorvelCoreOptions& options) : options_(options) {
    TraceLog("TQuorvelCore.FormCreate in");
    try {
        passiveThreads_.Timings = options_.Relay;
        if (options_.ReceiverClients)
            passiveThreads_.ClientFactory = options_.ReceiverClients;
        passiveThreads_.OnHandleCommand = [this](std::uintptr_t handle, const std::string& conversationId,
                                                 const std::string& command, const std::string& message,
                                                 const std::string& localAddress,
                                                 const std::string& remoteAddress, int port,
                                                 const std::string& requester, std::string& response) {
            return Vexaline1HandleCommand(handle, conversationId, command, message, localAddress,
                                          remoteAddress, port, requester, response);
        };
        passiveThreads_.OnLogMessage = [this](const std::string& c, const std::string& a,
                                              const std::string& u, const std::string& k,
                                              const std::string& m) { Vexaline1LogMessage(c, a, u, k, m); };
        passiveThreads_.OnLogReply = [this](const std::string& c, const std::string& a, const std::string& u,
                                            const std::string& k,
                                            const std::string& m) { Vexaline1LogReply(c, a, u, k, m); };

        // The local-address timer runs from now on; its first tick comes after one period.
        timerThread_ = std::thread([this] { TimerLoop(); });

        TTransportSettings::ClearNodeCache();

        // Plug-ins first, with the services object they keep; then the automation object, which
        // the services object notifies and the receiving side's hooks reach.
        com_ = std::make_unique<TComParts>();
        com_->services = MakeComObject<TQuorvelCoreServices>(PeerCoreServicesHooks());
        LoadPlugins(com_->services.Get());

        TAutomationHooks hooks;
        // The automation object's codes: 6 detection failed, 7 no external address.
        hooks.networkLogon = [this] { return NetworkLogOn(6, 7); };
        hooks.networkLogOff = [this] {
            detection_->LogOff();
            StopServer();
            TDiscoveryLink().LogOff();
        };
        com_->object = MakeComObject<TQuorvelCoreObj>(std::move(hooks));
        com_->object->RegisterActive();
        com_->registered = true;
        com_->services->SetNotify(com_->object.Get());
        InstallPluginHooks(com_->object.Get());
        com_->hooksInstalled = true;

        // Nodes and conversations of an earlier run mean nothing any more, nor their record.
        ClearConversationTables();
        IncomingConversations().Reset();
        IncomingConversations().SetLimits(options_.Conversations);

        broadcast_ = std::make_unique<TBroadcastModule>(options_.Broadcast);

        detection_ = std::make_unique<TPassiveDetection>(*this, passiveThreads_);
        detection_->SetTimings(options_.Detection);
    } catch (const std::exception& e) {
        LogFailure("FormCreate", e);
        // Nothing of a failed construction keeps running.
        detection_.reset();
        broadcast_.reset();
        ReleaseAutomation();
        StopTimer();
        throw;
    }
    g_core.store(this);
    TraceLog("TQuorvelCore.FormCreate out");
}

TQuorvelCore::~TQuorvelCore() {
    TraceLog("TQuorvelCore.FormDestroy in");
    TQuorvelCore* self = this;
    g_core.compare_exchange_strong(self, nullptr);
    try {
        // Detection first: once it is shut down no watchdog or restart thread can start a server
        // or relay receivers behind our back, and none of them calls this object any more.
        detection_->Shutdown();
        // The relay receivers call the request handler, which needs the plug-ins: stopped before
        // them. Stop also covers receivers that ended after a loss.
        passiveThreads_.Stop();
        broadcast_.reset();
        StopServer();
        StopTimer();
        ReleaseAutomation();
        PingModuleInstance().StopPingConnection();
    } catch (const std::exception& e) {
        // A destructor cannot raise: the line is the caller's only news of it.
        LogFailure("FormDestroy", e);
    }
    detection_.reset();
    TraceLog("TQuorvelCore.FormDestroy out");
}

void TQuorvelCore::ReleaseAutomation() {
    if (!com_)
        return;
    // The reverse of the construction: no peer command or event reaches the object any more,
    // then it leaves the running-object table and its clients, then the plug-ins go.
    if (com_->hooksInstalled)
        RemovePluginHooks();
    if (com_->services)
        com_->services->SetNotify(nullptr);
    if (com_->object)
        com_->object->RevokeActive();
    FreeRegisteredMessages();
    com_->object.Reset();
    com_->services.Reset();
    com_.reset();
}

// ---- the local-address timer --------------------------------------------------------------------

void TQuorvelCore::TimerLoop() {
    // Two periodic tasks share the thread: the local addresses and the end of conversations that
    // friends opened and left idle.
    using TClock = std::chrono::steady_clock;
    const auto addressPeriod = std::chrono::milliseconds(options_.AddressPeriodMs);
    const auto sweepPeriod =
        std::chrono::milliseconds(std::max<std::int64_t>(options_.ConversationSweepMs, 1));
    TClock::time_point nextAddresses = TClock::now() + addressPeriod;
    TClock::time_point nextSweep = TClock::now() + sweepPeriod;
    std::unique_lock<std::mutex> lock(timerLock_);
    while (!timerStopping_) {
        if (timerCv_.wait_until(lock, std::min(nextAddresses, nextSweep), [this] { return timerStopping_; }))
            break;
        lock.unlock();
        const TClock::time_point now = TClock::now();
        if (now >= nextAddresses) {
            Timer1Timer();
            nextAddresses = now + addressPeriod;
        }
        if (now >= nextSweep) {
            try {
                IncomingConversations().EndIdle();
            } catch (const std::exception& e) {
                LogFailure("EndIdleConversations", e);
            }
            nextSweep = now + sweepPeriod;
        }
        lock.lock();
    }
}

void TQuorvelCore::StopTimer() {
    {
        std::lock_guard<std::mutex> guard(timerLock_);
        timerStopping_ = true;
    }
    timerCv_.notify_all();
    if (timerThread_.joinable())
        timerThread_.join();
}

void TQuorvelCore::Timer1Timer() {
    try {
        // Read outside the lock: the socket stack is asked without holding the list.
        const std::vector<std::string> found = MachineAddresses();
        std::lock_guard<std::mutex> guard(addressLock_);
        auto add = [this](const std::string& address) {
            if (std::find(localAddresses_.begin(), localAddresses_.end(), address) == localAddresses_.end())
                localAddresses_.push_back(address);
        };
        add("127.0.0.1");
        for (const std::string& address : found)
            add(address);
    } catch (const std::exception& e) {
        LogFailure("Timer1Timer", e);
    }
}

std::vector<std::string> TQuorvelCore::LocalAddresses() const {
    std::lock_guard<std::mutex> guard(addressLock_);
    return localAddresses_;
}

// ---- log-on and log-off -------------------------------------------------------------------------

int TQuorvelCore::LogOn(const std::string& userName, const std::string& password) {
    TraceLog("TQuorvelCore.LogOn in");
    int result = kLogOnNoConnection;
    try {
        TCheckConnection check;
        check.SetTimeouts(options_.CheckTimeoutMs, options_.CheckTimeoutMs);
        if (!check.IsConnected()) {
            result = kLogOnNoConnection;
        } else {
            const int local = FPUserInfo().Logon(userName, password);
            result = local != arOk ? local : NetworkLogOn(kLogOnNoConnection, 0);
        }
    } catch (const std::exception& e) {
        LogFailure("LogOn", e);
        throw;
    }
    TraceLog("TQuorvelCore.LogOn out");
    return result;
}

int TQuorvelCore::NetworkLogOn(int failed, int noAddress) {
    // A log-on never keeps the server of an earlier one: detection starts a new one on the ports
    // it chooses now.
    StopServer();
    if (!detection_->RunDetermineIfPassive())
        return failed;
    const std::string address = detection_->ExternalAddress();
    if (address.empty() && noAddress != 0)
        return noAddress;
    TDiscoveryLink link;
    // The configured port, not the one the port search found.
    return link.Login(address, Status(), detection_->LoginPort(), detection_->Passive()) ? kLogOnOk
                                                                                         : kLogOnRefused;
}

void TQuorvelCore::LogOff() {
    TraceLog("TQuorvelCore.LogOff in");
    try {
        FPUserInfo().LogOff();
        // The relay receivers, the watchdog and any reconnect end first: none of them may start
        // the server again or keep polling the relay for a user who has logged off.
        detection_->LogOff();
        StopServer();
        TDiscoveryLink().LogOff();
    } catch (const std::exception& e) {
        LogFailure("LogOff", e);
        throw;
    }
    TraceLog("TQuorvelCore.LogOff out");
}

// ---- the peer server ----------------------------------------------------------------------------

bool TQuorvelCore::StartServer() {
    {
        std::lock_guard<std::mutex> guard(serverLock_);
        if (server_)
            return server_->Active();
    }
    Timer1Timer();
    auto server = std::make_unique<TdmVexaline>();
    server->OnLogMessage = [this](const std::string& c, const std::string& a, const std::string& u,
                                  const std::string& k,
                                  const std::string& m) { Vexaline1LogMessage(c, a, u, k, m); };
    server->OnLogReply = [this](const std::string& c, const std::string& a, const std::string& u,
                                const std::string& k,
                                const std::string& m) { Vexaline1LogReply(c, a, u, k, m); };
    server->OnHandleCommand = [this](std::uintptr_t handle, const std::string& conversationId,
                                     const std::string& command, const std::string& message,
                                     const std::string& localAddress, const std::string& remoteAddress,
                                     int port, const std::string& requester, std::string& response) {
        return Vexaline1HandleCommand(handle, conversationId, command, message, localAddress, remoteAddress,
                                      port, requester, response);
    };
    // Friends' files streamed to a program of this machine are read through the file-share pool.
    server->OnOpenFriendFile = TessalyFileOpener();
    server->ExternalPort = detection_->ExternalPort();
    server->InternalPort = detection_->InternalPort();
    server->Limits = options_.Server;
    server->SetActive(true);
    const bool active = server->Active();
    std::unique_ptr<TdmVexaline> spare;
    {
        std::lock_guard<std::mutex> guard(serverLock_);
        if (server_)
            spare = std::move(server); // another start came first; ours goes unused
        else
            server_ = std::move(server);
    }
    return spare ? ServerRunning() : active;
}

void TQuorvelCore::StopServer() {
    std::unique_ptr<TdmVexaline> server;
    {
        std::lock_guard<std::mutex> guard(serverLock_);
        server = std::move(server_);
    }
    // Freed outside the lock: its destructor joins the connection threads.
    server.reset();
}

bool TQuorvelCore::ServerRunning() const {
    std::lock_guard<std::mutex> guard(serverLock_);
    return server_ && server_->Active();
}

std::vector<std::uint16_t> TQuorvelCore::ServerPorts() const {
    std::lock_guard<std::mutex> guard(serverLock_);
    return server_ ? server_->Ports() : std::vector<std::uint16_t>{};
}

// ---- requests and log entries -------------------------------------------------------------------

bool TQuorvelCore::Vexaline1HandleCommand(std::uintptr_t threadHandle, const std::string& conversationId,
                                          const std::string& command, const std::string& message,
                                          const std::string& localAddress, const std::string& remoteAddress,
                                          int port, const std::string& requester, std::string& response) {
    TraceLog("TQuorvelCore.Vexaline1HandleCommand in");
    bool handled = false;
    try {
        // Only an upper-case "TR" marks the core's own commands; "tr..." or "Tr..." go to the
        // plug-ins.
        if (command.compare(0, 2, "TR") == 0)
            handled = HandleTransportCommand(conversationId, command, message, localAddress, remoteAddress,
                                             port, response);
        else {
            // An authenticated request of his: his program runs.
            friendreach::NoteReached(requester);
            handled = HandlePluginCommand(static_cast<std::int32_t>(threadHandle), conversationId, command,
                                          message, localAddress, remoteAddress, port, requester, response);
        }
    } catch (const std::exception& e) {
        LogFailure("Vexaline1HandleCommand", e);
        throw;
    }
    TraceLog("TQuorvelCore.Vexaline1HandleCommand out");
    return handled;
}

void TQuorvelCore::Vexaline1LogMessage(const std::string& command, const std::string& address,
                                       const std::string& userName, const std::string& kind,
                                       const std::string& message) {
    WriteServiceLog("Vexaline1.LogMessage", command, address, userName, kind, message);
}

void TQuorvelCore::Vexaline1LogReply(const std::string& command, const std::string& address,
                                     const std::string& userName, const std::string& kind,
                                     const std::string& message) {
    WriteServiceLog("Vexaline1.LogReply", command, address, userName, kind, message);
}

void TQuorvelCore::WriteServiceLog(const char* logName, const std::string& command,
                                   const std::string& address, const std::string& userName,
                                   const std::string& kind, const std::string& message) {
    try {
        TQuorvelCoreServices* services = CoreServices();
        if (services) {
            const HRESULT hr = services->LogMessage(command, address, userName, kind, message);
            if (Failed(hr))
                throw Exception(HResultText(hr));
        }
    } catch (const std::exception& e) {
        LogFailure(logName, e);
        throw;
    }
}

// ---- state --------------------------------------------------------------------------------------

std::string TQuorvelCore::Status() const {
    std::lock_guard<std::mutex> guard(statusLock_);
    return status_;
}

void TQuorvelCore::SetStatus(const std::string& status) {
    std::lock_guard<std::mutex> guard(statusLock_);
    status_ = status;
}

bool TQuorvelCore::Passive() const {
    return detection_->Passive();
}
std::string TQuorvelCore::ExternalAddress() const {
    return detection_->ExternalAddress();
}
int TQuorvelCore::ExternalPort() const {
    return detection_->ExternalPort();
}
int TQuorvelCore::InternalPort() const {
    return detection_->InternalPort();
}
int TQuorvelCore::LoginPort() const {
    return detection_->LoginPort();
}
bool TQuorvelCore::DisconnectNoticeGiven() const {
    return detection_->DisconnectNoticeGiven();
}
void TQuorvelCore::SetDisconnectNoticeGiven(bool value) {
    detection_->SetDisconnectNoticeGiven(value);
}

TQuorvelCoreObj* TQuorvelCore::AutomationObject() const {
    return com_ ? com_->object.Get() : nullptr;
}
TQuorvelCoreServices* TQuorvelCore::CoreServices() const {
    return com_ ? com_->services.Get() : nullptr;
}

// ---- what detection asks of the core ------------------------------------------------------------

void TQuorvelCore::StartPingConnection() {
    PingModuleInstance().StartPingConnection();
}

void TQuorvelCore::StartBroadcast() {
    if (broadcast_)
        broadcast_->StartBroadcast();
}

void TQuorvelCore::Disconnected(bool cannotLogIn) {
    if (OnDisconnected)
        OnDisconnected(*this, cannotLogIn);
}

void TQuorvelCore::Reconnected() {
    if (OnReconnected)
        OnReconnected(*this);
}

void TQuorvelCore::ExternalPortChanged(const std::string& port) {
    if (OnExternalPortChanged)
        OnExternalPortChanged(*this, port);
}

TQuorvelCore* QuorvelCore() {
    return g_core.load();
}
