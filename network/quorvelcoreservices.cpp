/*
 * Answers the calls plug-ins make into the program and spreads events to both the connected sinks
 * and the plug-ins. The interface methods run their work inside Guarded, which turns a thrown
 * std::exception into a debug log entry and E_FAIL. Data comes from the hooks, the user
 * information or the audit log. Events from plug-ins (FireEvent) and from the program (RaiseEvent)
 * meet in DeliverEvent. The one field that changes after construction is the notify pointer, which
 * notifyLock_ guards while it is read or swapped.
 */
#include "network/quorvelcoreservices.h"

#include "common/base/debuglog.h"
#include "common/base/traceswitch.h"
#include "common/settings/usersettings.h"
#include "network/quorvelcoreobj.h"
#include "network/qvcorelog.h"
#include "network/registeredmessages.h"
#include "platform/exception.h"

#include <unistd.h>

namespace {

// Runs one services method: the entry and exit traces, and no exception out of it.
template <class F> HRESULT Guarded(const char* method, F&& body) noexcept {
    const std::string name = std::string("TQuorvelCoreServices.") + method;
    if (TraceEnabled())
        TraceLog(name + " in");
    HRESULT hr = S_OK;
    try {
        // When the body throws, an out parameter it has not yet assigned keeps what the caller put
        // there.
        body();
    } catch (const std::exception& e) {
        LogException(name, e);
        hr = E_FAIL;
    }
    if (TraceEnabled())
        TraceLog(name + " out");
    return hr;
}

} // namespace

// The hooks are const from here on, so methods on different threads read them without a lock.
TQuorvelCoreServices::TQuorvelCoreServices(TCoreServicesHooks hooks) : hooks_(std::move(hooks)) {}

TQuorvelCoreServices::~TQuorvelCoreServices() {
    if (notify_)
        notify_->Release();
}

void TQuorvelCoreServices::SetNotify(IQuorvelCoreNotify* notify) {
    // The new reference is taken before the old one is dropped, so setting the same object again
    // cannot free it: a count of 1 goes to 2 and back to 1.
    if (notify)
        notify->AddRef();
    IQuorvelCoreNotify* old = nullptr;
    {
        std::lock_guard guard(notifyLock_);
        old = notify_;
        notify_ = notify;
    }
    if (old)
        old->Release(); // outside the lock: the automation object may be freed here
}

void TQuorvelCoreServices::DeliverEvent(std::int32_t eventGroup, std::int32_t event, const TVariant& data) {
    TComPtr<IQuorvelCoreNotify> notify;
    {
        std::lock_guard guard(notifyLock_);
        // The copy takes its own reference under the lock, so a SetNotify(nullptr) on another
        // thread cannot free the object during the call below. The call runs unlocked, since a
        // sink that raises another event comes back here and the mutex is not recursive.
        notify = notify_;
    }
    // The plug-ins hear the event even when the program's sinks failed it; that failure is
    // raised afterwards.
    HRESULT hr = S_OK;
    if (notify)
        hr = notify->Notify(eventGroup, event, data);
    FireEventToPlugins(eventGroup, event, data);
    if (Failed(hr))
        throw Exception(HResultText(hr));
}

void TQuorvelCoreServices::RaiseEvent(std::int32_t eventGroup, std::int32_t event, const std::string& data) {
    // Not guarded: a failed delivery reaches the caller as an Exception, where FireEvent answers
    // E_FAIL.
    DeliverEvent(eventGroup, event, TVariant(data));
}

HRESULT TQuorvelCoreServices::Get_BaseRegistryKey(std::string& key) noexcept {
    return Guarded("Get_BaseRegistryKey", [&] { key = kBaseRegistryKey; });
}

HRESULT TQuorvelCoreServices::Get_ProductIdentifier(std::string& product) noexcept {
    return Guarded("Get_ProductIdentifier", [&] { product = kProductIdentifier; });
}

std::int32_t TQuorvelCoreServices::Get_ParentHandle() noexcept {
    // The HRESULT of Guarded is dropped here, so a hook that throws shows only as 0.
    std::int32_t handle = 0;
    Guarded("Get_ParentHandle", [&] {
        handle = hooks_.parentHandle ? hooks_.parentHandle() : static_cast<std::int32_t>(getpid());
    });
    return handle;
}

HRESULT TQuorvelCoreServices::AddAuditEntry(const std::string& line) noexcept {
    // AddToLog keeps its own failures in the debug log, so S_OK does not prove that the line was
    // written.
    return Guarded("AddAuditEntry", [&] { QVCoreLog().AddToLog(line); });
}

HRESULT TQuorvelCoreServices::LogMessage(const std::string& command, const std::string& address,
                                         const std::string& userName, const std::string& kind,
                                         const std::string& message) noexcept {
    return Guarded("LogMessage", [&] { QVCoreLog().LogMessage(command, address, userName, kind, message); });
}

WordBool TQuorvelCoreServices::Get_Locked() noexcept {
    bool loggedOn = false;
    Guarded("Get_Locked", [&] { loggedOn = FPUserInfo().GetLoggedOn(); });
    return ToWordBool(loggedOn);
}

HRESULT TQuorvelCoreServices::FireEvent(std::int32_t eventGroup, std::int32_t event,
                                        const TVariant& data) noexcept {
    return Guarded("FireEvent", [&] { DeliverEvent(eventGroup, event, data); });
}

HRESULT TQuorvelCoreServices::FindNode(const std::string& conversationId, const std::string& nodeName,
                                       std::string& nodeText) noexcept {
    return Guarded("FindNode", [&] {
        // An unknown node is no error: the caller gets S_OK and must test for an empty text.
        nodeText = hooks_.findNodeText ? hooks_.findNodeText(conversationId, nodeName) : std::string();
    });
}

HRESULT TQuorvelCoreServices::Get_ActiveNodeNames(const std::string& conversationId,
                                                  std::string& names) noexcept {
    return Guarded("Get_ActiveNodeNames", [&] {
        names = hooks_.activeNodeNames ? hooks_.activeNodeNames(conversationId) : std::string("<active/>");
    });
}

HRESULT TQuorvelCoreServices::Get_PassiveNodeNames(const std::string& conversationId,
                                                   std::string& names) noexcept {
    return Guarded("Get_PassiveNodeNames", [&] {
        names = hooks_.passiveNodeNames ? hooks_.passiveNodeNames(conversationId) : std::string("<passive/>");
    });
}

HRESULT TQuorvelCoreServices::Get_UserType(std::string& userType) noexcept {
    return Guarded("Get_UserType", [&] { userType = FPUserInfo().GetUserType(); });
}

HRESULT TQuorvelCoreServices::Get_UserHash(std::string& hash) noexcept {
    // The hash of the log-on in force only: after a log-off a plug-in gets nothing.
    return Guarded("Get_UserHash", [&] {
        TFPUserInfo& user = FPUserInfo();
        hash = user.GetLoggedOn() ? user.GetUserHash() : std::string();
    });
}

std::int32_t TQuorvelCoreServices::Get_UserPort() noexcept {
    std::int32_t port = 0;
    Guarded("Get_UserPort", [&] { port = FPUserInfo().GetPort(); });
    return port;
}

HRESULT TQuorvelCoreServices::RequestServer(const TVariant& node, const TVariant& conversationId,
                                            const TVariant& message, const TVariant& command, TVariant& reply,
                                            WordBool& sent) noexcept {
    // Set before the body runs, so a throwing hook leaves a definite false; reply is then
    // untouched.
    sent = kWordFalse;
    return Guarded("RequestServer", [&] {
        std::string text;
        int status = 0;
        if (hooks_.requestServer)
            status = hooks_.requestServer(node.ToString(), conversationId.ToString(), message.ToString(),
                                          command.ToString(), text);
        reply = TVariant(text);
        // S_OK only means that nothing threw. A status of 404 gives S_OK with the reply text
        // filled in and sent false; without a hook the status stays 0, so reply is empty and sent
        // false.
        sent = ToWordBool(status == 200);
    });
}
