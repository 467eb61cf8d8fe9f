#include "network/quorvelcoreobj.h"

#include "common/base/debuglog.h"
#include "common/base/textutils.h"
#include "common/base/traceswitch.h"
#include "common/services/registrationlink.h"
#include "common/settings/transportsettings.h"
#include "common/settings/usersettings.h"
#include "network/checkconnection.h"
#include "network/qvcorelog.h"
#include "network/registeredmessages.h"
#include "platform/comregistry.h"
#include "platform/exception.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <utility>
#include <vector>

const char kNotLoggedInText[] = "Message Error - Not logged in";

namespace {

constexpr char kLocalHostAddress[] = "LocalHost";

// Runs one member: the entry and exit traces, and the member's exception turned into an error
// result after the line "Exception in TQuorvelCoreObj.<logName> <message>".
template <class F> HRESULT Member(const char* traceName, const char* logName, F&& body) noexcept {
    if (TraceEnabled())
        TraceLog(std::string("TQuorvelCoreObj.") + traceName + " in");
    HRESULT hr = S_OK;
    try {
        body();
    } catch (const std::exception& e) {
        LogException(std::string("TQuorvelCoreObj.") + logName, e);
        hr = E_FAIL;
    }
    if (TraceEnabled())
        TraceLog(std::string("TQuorvelCoreObj.") + traceName + " out");
    return hr;
}

// Frees the object that events are posted through. When its thread runs an event loop, an event for
// it may be under way (a sink disconnecting from inside its own Notify): it goes by deleteLater.
// Without an event loop no event can ever reach it and it goes at once.
struct TContextDeleter {
    void operator()(QObject* context) const {
        QThread* thread = context->thread();
        if (thread && thread->eventDispatcher())
            context->deleteLater();
        else
            delete context;
    }
};

// A thread's sinks hear one posted event at a time. A sink may serve its thread's event loop while
// it handles an event (a database wait on the GUI thread does, so does a dialog): an event whose
// turn comes meanwhile waits until the one under way has reached every sink, and then reaches the
// sinks connected by that time. Otherwise a chat window that a new conversation's event is making
// would miss that conversation's first line, delivered while the window was half made.
struct TDeliveryTurn {
    bool busy = false;
    std::deque<std::function<void()>> waiting;
};
thread_local TDeliveryTurn t_deliveryTurn;

void DeliverInTurn(std::function<void()> delivery) {
    TDeliveryTurn& turn = t_deliveryTurn;
    if (turn.busy) {
        turn.waiting.push_back(std::move(delivery));
        return;
    }
    struct TBusy {
        TDeliveryTurn& turn;
        explicit TBusy(TDeliveryTurn& t) : turn(t) { turn.busy = true; }
        ~TBusy() { turn.busy = false; }
    } busy(turn);
    delivery();
    // In the order they came; one that arrives while these run waits behind them.
    while (!turn.waiting.empty()) {
        std::function<void()> next = std::move(turn.waiting.front());
        turn.waiting.pop_front();
        next();
    }
}

} // namespace

struct TQuorvelCoreObj::TSinkInterfaceHolder {
    IUnknown* raw = nullptr; // the pointer as connected, to find it at disconnection
    TComPtr<IUnknown> sink;  // keeps the sink alive while it is connected
    std::unique_ptr<QObject, TContextDeleter> context; // lives on the connecting thread
    // Cleared at disconnection; events already posted look at it before calling the sink.
    std::shared_ptr<std::atomic<bool>> connected = std::make_shared<std::atomic<bool>>(true);
};

TQuorvelCoreObj::TQuorvelCoreObj(TAutomationHooks hooks) : hooks_(std::move(hooks)) {
    connectionPoint_ = MakeComObject<TConnectionPoint>(
        static_cast<IConnectionPointContainer*>(this), IVexalineEvents::kIID,
        [this](IUnknown* sink, bool connecting) { NewEventConnect(sink, connecting); });
}

TQuorvelCoreObj::~TQuorvelCoreObj() {
    connectionPoint_->DisconnectAll();
    std::vector<std::shared_ptr<TSinkInterfaceHolder>> gone;
    {
        std::lock_guard guard(sinksLock_);
        gone.swap(sinks_);
    }
    for (const auto& holder : gone)
        holder->connected->store(false);
}

void TQuorvelCoreObj::RegisterActive() {
    if (rotCookie_ != 0)
        return;
    HRESULT hr = RegisterActiveObject(Unknown(), CLSID_QuorvelCoreObj, ACTIVEOBJECT_WEAK, &rotCookie_);
    if (Failed(hr))
        throw Exception(HResultText(hr));
    hr = CoLockObjectExternal(Unknown(), true, true);
    if (Failed(hr))
        throw Exception(HResultText(hr));
}

void TQuorvelCoreObj::RevokeActive() {
    // The caller holds a reference of its own, so the unlock cannot free this object.
    if (rotCookie_ != 0) {
        CoLockObjectExternal(Unknown(), false, true);
        RevokeActiveObject(rotCookie_);
        rotCookie_ = 0;
        CoDisconnectObject(Unknown()); // any external reference still held goes too
    }
    // Disconnecting: no client keeps a sink here any more.
    connectionPoint_->DisconnectAll();
    std::vector<std::shared_ptr<TSinkInterfaceHolder>> gone;
    {
        std::lock_guard guard(sinksLock_);
        gone.swap(sinks_);
    }
    for (const auto& holder : gone)
        holder->connected->store(false);
}

void TQuorvelCoreObj::NewEventConnect(IUnknown* sink, bool connecting) {
    if (connecting) {
        auto holder = std::make_shared<TSinkInterfaceHolder>();
        holder->raw = sink;
        holder->sink = TComPtr<IUnknown>(sink);
        holder->context.reset(new QObject); // made here, so it belongs to the connecting thread
        std::lock_guard guard(sinksLock_);
        sinks_.push_back(std::move(holder));
        return;
    }
    // Every holder of this sink goes: a sink connected twice is disconnected wholly by one Unadvise.
    std::vector<std::shared_ptr<TSinkInterfaceHolder>> gone;
    {
        std::lock_guard guard(sinksLock_);
        for (auto it = sinks_.end(); it != sinks_.begin();) {
            --it;
            if ((*it)->raw == sink) {
                gone.push_back(std::move(*it));
                it = sinks_.erase(it);
            }
        }
    }
    for (const auto& holder : gone)
        holder->connected->store(false);
}

std::size_t TQuorvelCoreObj::SinkCount() const {
    std::lock_guard guard(sinksLock_);
    return sinks_.size();
}

HRESULT TQuorvelCoreObj::Notify(std::int32_t eventGroup, std::int32_t event, const TVariant& data) noexcept {
    return Member("Notify", "Notify", [&] {
        std::vector<std::shared_ptr<TSinkInterfaceHolder>> sinks;
        {
            std::lock_guard guard(sinksLock_);
            sinks = sinks_;
        }
        // Every sink gets the event even when one before it fails; the first failure is raised
        // after all of them had theirs.
        std::string failure;
        // The sinks of other threads, by thread in connection order: each thread gets the event
        // once for all its sinks, so it is woken once. The event holds the sinks and their
        // connected flags, not the holders, so a holder's context is never freed by its own
        // event; it goes to the context of the thread's first holder, which the copy above keeps
        // alive until after the post, so a later disconnection's deletion comes after it.
        struct TPosted {
            TComPtr<IVexalineEvents> events;
            std::shared_ptr<std::atomic<bool>> connected;
        };
        std::vector<std::pair<QObject*, std::vector<TPosted>>> byThread;
        for (const auto& holder : sinks) {
            TComPtr<IVexalineEvents> events = holder->sink.Query<IVexalineEvents>();
            if (!events) // not an events sink: skipped
                continue;
            QObject* context = holder->context.get();
            if (context->thread() == QThread::currentThread()) {
                if (!holder->connected->load())
                    continue;
                const HRESULT hr = events->Notify(eventGroup, event, data);
                if (Failed(hr) && failure.empty())
                    failure = HResultText(hr);
                continue;
            }
            const auto same = std::find_if(byThread.begin(), byThread.end(), [&](const auto& entry) {
                return entry.first->thread() == context->thread();
            });
            auto& posted = same != byThread.end()
                               ? same->second
                               : byThread.emplace_back(context, std::vector<TPosted>{}).second;
            posted.push_back({std::move(events), holder->connected});
        }
        for (auto& [context, posted] : byThread) {
            // The sinks that the thread connected after the event was fired get it too, after
            // the others: events reach a thread in the order they were fired, so a chat window
            // made there for a conversation that an earlier event opened is connected by the
            // time that conversation's first line arrives, however late the thread ran the
            // earlier event, and after any event still being delivered there (DeliverInTurn).
            // The object is held until the event has run.
            QMetaObject::invokeMethod(
                context,
                [this, self = TComPtr<IUnknown>(Unknown()), posted = std::move(posted), eventGroup, event,
                 data]() mutable {
                    DeliverInTurn([this, self = std::move(self), posted = std::move(posted), eventGroup,
                                   event, data] {
                        std::vector<TPosted> now = posted;
                        {
                            std::lock_guard guard(sinksLock_);
                            for (const auto& holder : sinks_) {
                                const bool known = std::any_of(now.begin(), now.end(), [&](const TPosted& p) {
                                    return p.connected == holder->connected;
                                });
                                if (known || holder->context->thread() != QThread::currentThread())
                                    continue;
                                if (TComPtr<IVexalineEvents> events = holder->sink.Query<IVexalineEvents>())
                                    now.push_back({std::move(events), holder->connected});
                            }
                        }
                        for (const TPosted& sink : now) {
                            if (!sink.connected->load())
                                continue;
                            const HRESULT hr = sink.events->Notify(eventGroup, event, data);
                            if (Failed(hr))
                                LogException("TQuorvelCoreObj.Notify", HResultText(hr));
                        }
                    });
                },
                Qt::QueuedConnection);
        }
        if (!failure.empty())
            throw Exception(failure);
    });
}

HRESULT TQuorvelCoreObj::RequestLocal(const TVariant& msg, const TVariant& params, TVariant& content,
                                      WordBool& result) noexcept {
    result = kWordFalse;
    return Member("RequestLocal", "RequestLocal", [&] {
        const std::string command = msg.ToString();
        const std::string paramsText = params.ToString();
        const std::string userId = TTransportSettings::GetUserId();
        std::string answer;
        bool served = false;
        TFPUserInfo& user = FPUserInfo();
        if (!user.GetLoggedOn() || user.GetConsoleLocked()) {
            answer = BuildError(1, kNotLoggedInText);
        } else {
            const std::string message = "<VXMessage>" + paramsText + "</VXMessage>";
            const TComPtr<IQuorvelServer> server = FindServer(command);
            if (!server) {
                answer = BuildError(1, kInvalidCommandText);
            } else {
                QVCoreLog().LogMessage(command, kLocalHostAddress, userId, auditkind::kPeer, paramsText);
                const std::string localIp = TTransportSettings::GetLocalIp();
                TVariant response;
                WordBool handled = kWordFalse;
                const HRESULT hr = server->HandleCommand(
                    0, TVariant(std::string()), TVariant(command), TVariant(message), TVariant(localIp),
                    TVariant(localIp), TTransportSettings::GetExternalPort(),
                    // A local request comes from no peer: nobody is proven, and what depends on
                    // who asks answers nothing.
                    TVariant(std::string()), response, handled);
                if (Failed(hr)) {
                    const std::string text = response.ToString();
                    throw Exception(text.empty() ? HResultText(hr) : text);
                }
                served = handled != 0;
                answer = served ? response.ToString() : PluginRefusalFault(response.ToString());
            }
        }
        QVCoreLog().LogMessage(command, kLocalHostAddress, userId, auditkind::kReply, answer);
        content = TVariant(answer);
        result = ToWordBool(served);
    });
}

HRESULT TQuorvelCoreObj::Logon(const TVariant& userName, const TVariant& password,
                               std::int32_t& result) noexcept {
    result = kLogonNoInternet;
    return Member("Logon", "LogOn", [&] {
        const bool online = hooks_.internetCheck ? hooks_.internetCheck() : TCheckConnection().IsConnected();
        if (!online) {
            result = kLogonNoInternet;
            return;
        }
        const int local = FPUserInfo().Logon(userName.ToString(), password.ToString());
        if (local != arOk) {
            result = local;
            return;
        }
        if (!hooks_.networkLogon)
            throw Exception("The network log-on is not available");
        result = hooks_.networkLogon();
    });
}

HRESULT TQuorvelCoreObj::LogOff() noexcept {
    return Member("LogOff", "LogOff", [&] {
        FPUserInfo().LogOff();
        if (hooks_.networkLogOff)
            hooks_.networkLogOff();
    });
}

HRESULT TQuorvelCoreObj::Lock() noexcept {
    return Member("Lock", "Lock", [&] { FPUserInfo().Lock(); });
}

HRESULT TQuorvelCoreObj::Unlock(const TVariant& userName, const TVariant& password,
                                std::int32_t& result) noexcept {
    result = arWrongPassword;
    return Member("Unlock", "Unlock",
                  [&] { result = FPUserInfo().Unlock(userName.ToString(), password.ToString()); });
}

HRESULT TQuorvelCoreObj::ChangePassword(const TVariant& oldPassword, TVariant& newPassword,
                                        std::int32_t& result) noexcept {
    result = 1;
    return Member("ChangePassword", "ChangePassword", [&] {
        std::string changed = newPassword.ToString();
        result = FPUserInfo().ChangePassword(oldPassword.ToString(), changed);
        newPassword = TVariant(changed);
    });
}

HRESULT TQuorvelCoreObj::ReserveUserName(const TVariant& name, const TVariant& /*serial: not used*/,
                                         WordBool& result) noexcept {
    result = kWordFalse;
    return Member("ReserveUserName", "ReserveUserName", [&] {
        TRegistrationLink link;
        result = ToWordBool(link.ReserveName(name.ToString()));
    });
}

HRESULT TQuorvelCoreObj::RegisterUserInfo(const TVariant& userInfo, WordBool& result) noexcept {
    result = kWordFalse;
    return Member("RegisterUserInfo", "RegisterUserInfo", [&] {
        TRegistrationLink link;
        result = ToWordBool(link.Register(userInfo.ToString()));
    });
}

HRESULT TQuorvelCoreObj::UserLoggedOn(WordBool& result) noexcept {
    result = kWordFalse;
    return Member("UserLoggedOn", "UserLoggedOn", [&] { result = ToWordBool(FPUserInfo().GetLoggedOn()); });
}

HRESULT TQuorvelCoreObj::ConsoleLocked(WordBool& result) noexcept {
    result = kWordFalse;
    return Member("ConsoleLocked", "ConsoleLocked",
                  [&] { result = ToWordBool(FPUserInfo().GetConsoleLocked()); });
}

HRESULT TQuorvelCoreObj::Get_UserId(TVariant& userId) noexcept {
    return Member("Get_UserId", "Get_UserId", [&] { userId = TVariant(TTransportSettings::GetUserId()); });
}

HRESULT TQuorvelCoreObj::FindConnectionPoint(const TGUID& iid, IConnectionPoint** point) noexcept {
    if (!point)
        return E_POINTER;
    *point = nullptr;
    if (!(iid == IVexalineEvents::kIID))
        return CONNECT_E_NOCONNECTION;
    connectionPoint_->AddRef();
    *point = connectionPoint_.Get();
    return S_OK;
}

HRESULT TQuorvelCoreObjFactory::CreateInstance(IUnknown* outer, const TGUID& iid, void** object) noexcept {
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (outer)
        return CLASS_E_NOAGGREGATION;
    try {
        const TComPtr<TQuorvelCoreObj> made = MakeComObject<TQuorvelCoreObj>(hooks_);
        return made->QueryInterface(iid, object);
    } catch (const std::exception& e) {
        LogException("TQuorvelCoreObjFactory.CreateInstance", e);
        return E_OUTOFMEMORY;
    }
}

HRESULT TQuorvelCoreObjFactory::LockServer(bool lock) noexcept {
    locks_ += lock ? 1 : -1;
    return S_OK;
}

std::uint32_t RegisterQuorvelCoreObjFactory(TAutomationHooks hooks) {
    const TComPtr<TQuorvelCoreObjFactory> factory = MakeComObject<TQuorvelCoreObjFactory>(std::move(hooks));
    std::uint32_t cookie = 0;
    const HRESULT hr = CoRegisterClassObject(CLSID_QuorvelCoreObj, factory.Get(), &cookie);
    if (Failed(hr))
        throw Exception(HResultText(hr));
    return cookie;
}
