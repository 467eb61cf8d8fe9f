#pragma once

#include "platform/com.h"
#include "platform/comregistry.h"
#include "platform/connectionpoint.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QObject;

// The automation object "QuorvelCoreObj" of the type library "Quorvel": the event source through
// which every event of the core and of the plug-ins reaches the chat windows, a door for local
// commands to the plug-ins, and the log-on operations offered to other programs. It sits in the
// process's running-object table under its class id while the core controller runs.
//
// The interfaces keep the member order of the type library. They have no dispatch slots: the
// members follow IUnknown's three slots directly.

inline constexpr TGUID LIBID_Quorvel = MakeGuid("{B1D25B79-5889-470B-A775-2990ADD3E859}");
inline constexpr TGUID CLSID_QuorvelCoreObj = MakeGuid("{3BD8705A-1548-4F7F-BC4B-73EA1A067D5A}");
inline constexpr int kDispidNotify = 201; // IVexalineEvents.Notify, IVexalineServices.RequestLocal

// How the core's services object hands events to the automation object.
class IQuorvelCoreNotify : public IUnknown {
  public:
    static constexpr TGUID kIID = MakeGuid("{6EFF8D2B-4E01-4FBA-8B53-EA72330E039E}");
    virtual HRESULT Notify(std::int32_t eventGroup, std::int32_t event,
                           const TVariant& data) noexcept = 0; // 3

  protected:
    ~IQuorvelCoreNotify() = default;
};

// The events interface that sinks implement ("Events interface for Vexaline Object").
class IVexalineEvents : public IUnknown {
  public:
    static constexpr TGUID kIID = MakeGuid("{D22C912F-BA9C-438D-8DA8-9A0A2C69264D}");
    // dispid 201. data: the event's XML text. Called on the thread that connected the sink.
    virtual HRESULT Notify(std::int32_t eventGroup, std::int32_t event, const TVariant& data) noexcept = 0;

  protected:
    ~IVexalineEvents() = default;
};

// "Dispatch interface for Vexaline Object".
class IVexalineServices : public IUnknown {
  public:
    static constexpr TGUID kIID = MakeGuid("{B7C46532-3EF0-49DE-A8E8-F75EC62B2728}");
    // dispid 201: hands a command to the plug-ins as if a peer had sent it.
    virtual HRESULT RequestLocal(const TVariant& msg, const TVariant& params, TVariant& content,
                                 WordBool& result) noexcept = 0;

  protected:
    ~IVexalineServices() = default;
};

class IUserSecurity : public IUnknown {
  public:
    static constexpr TGUID kIID = MakeGuid("{1A65BEBC-15B6-479C-A36D-B15C74A6F7F9}");
    virtual HRESULT Logon(const TVariant& userName, const TVariant& password,
                          std::int32_t& result) noexcept = 0;
    virtual HRESULT LogOff() noexcept = 0;
    virtual HRESULT Lock() noexcept = 0;
    virtual HRESULT Unlock(const TVariant& userName, const TVariant& password,
                           std::int32_t& result) noexcept = 0;
    virtual HRESULT ChangePassword(const TVariant& oldPassword, TVariant& newPassword,
                                   std::int32_t& result) noexcept = 0;
    virtual HRESULT ReserveUserName(const TVariant& name, const TVariant& serial,
                                    WordBool& result) noexcept = 0;
    virtual HRESULT RegisterUserInfo(const TVariant& userInfo, WordBool& result) noexcept = 0;
    virtual HRESULT UserLoggedOn(WordBool& result) noexcept = 0;
    virtual HRESULT ConsoleLocked(WordBool& result) noexcept = 0;
    virtual HRESULT Get_UserId(TVariant& userId) noexcept = 0;

  protected:
    ~IUserSecurity() = default;
};

// What the log-on operations need from the network core; filled by the core controller.
struct TAutomationHooks {
    // The internet check; when empty, TCheckConnection.
    std::function<bool()> internetCheck;
    // After a successful local log-on: stop the peer server, detect passive mode, log on to the
    // discovery service. Answers 0, or 5 (refused), 6 (detection failed), 7 (no external address).
    // When empty the network log-on cannot run and Logon answers 6.
    std::function<int()> networkLogon;
    // After the local log-off: stop the peer server and log off from the discovery service.
    std::function<void()> networkLogOff;
};

// Logon's answer when the internet cannot be reached.
inline constexpr int kLogonNoInternet = 6;
// RequestLocal's fault text while nobody is logged on or the console is locked.
extern const char kNotLoggedInText[]; // "Message Error - Not logged in"

class TQuorvelCoreObj
    : public TComObject<IVexalineServices, IUserSecurity, IQuorvelCoreNotify, IConnectionPointContainer> {
  public:
    explicit TQuorvelCoreObj(TAutomationHooks hooks = {});

    // Puts the object in the running-object table (weak entry) and holds it with an external lock,
    // as the core controller does at its construction.
    void RegisterActive();
    // Undoes RegisterActive, and disconnects every sink (the core controller's destruction).
    void RevokeActive();

    // IQuorvelCoreNotify: delivers the event to every connected sink, in connection order. A sink
    // is called on the thread that connected it: directly when that is the calling thread, else
    // posted to that thread's Qt event loop (the program's GUI thread), one posted call for all
    // the sinks of one thread; the caller does not wait.
    HRESULT Notify(std::int32_t eventGroup, std::int32_t event, const TVariant& data) noexcept override;

    // IVexalineServices
    HRESULT RequestLocal(const TVariant& msg, const TVariant& params, TVariant& content,
                         WordBool& result) noexcept override;

    // IUserSecurity
    HRESULT Logon(const TVariant& userName, const TVariant& password, std::int32_t& result) noexcept override;
    HRESULT LogOff() noexcept override;
    HRESULT Lock() noexcept override;
    HRESULT Unlock(const TVariant& userName, const TVariant& password,
                   std::int32_t& result) noexcept override;
    HRESULT ChangePassword(const TVariant& oldPassword, TVariant& newPassword,
                           std::int32_t& result) noexcept override;
    HRESULT ReserveUserName(const TVariant& name, const TVariant& serial, WordBool& result) noexcept override;
    HRESULT RegisterUserInfo(const TVariant& userInfo, WordBool& result) noexcept override;
    HRESULT UserLoggedOn(WordBool& result) noexcept override;
    HRESULT ConsoleLocked(WordBool& result) noexcept override;
    HRESULT Get_UserId(TVariant& userId) noexcept override;

    // IConnectionPointContainer: the one point, for IVexalineEvents.
    HRESULT FindConnectionPoint(const TGUID& iid, IConnectionPoint** point) noexcept override;

    // The number of sink holders (a sink connected twice has two).
    std::size_t SinkCount() const;

  protected:
    ~TQuorvelCoreObj() override;

  private:
    // One connected sink: its pointer as connected (to find it at disconnection), a reference, and
    // the object through which events are posted to the connecting thread. Shared with the events
    // in flight, which check `connected` before calling: a sink that left is not called any more.
    struct TSinkInterfaceHolder;

    void NewEventConnect(IUnknown* sink, bool connecting);

    const TAutomationHooks hooks_;
    TComPtr<TConnectionPoint> connectionPoint_;
    // Guards the sink list. Events are delivered from a copy of it, never under the lock, so a sink
    // may connect or disconnect from inside its own Notify.
    mutable std::mutex sinksLock_;
    std::vector<std::shared_ptr<TSinkInterfaceHolder>> sinks_;
    std::uint32_t rotCookie_ = 0;
};

// The class factory of QuorvelCoreObj (multi-instance: each CreateInstance makes a new object with
// the hooks given here). Registered in the process's class-object table at the program's start;
// the core controller itself makes its object directly.
class TQuorvelCoreObjFactory : public TComObject<IClassFactory> {
  public:
    explicit TQuorvelCoreObjFactory(TAutomationHooks hooks = {}) : hooks_(std::move(hooks)) {}
    HRESULT CreateInstance(IUnknown* outer, const TGUID& iid, void** object) noexcept override;
    HRESULT LockServer(bool lock) noexcept override;

  private:
    const TAutomationHooks hooks_;
    std::atomic<int> locks_{0};
};

// Registers a TQuorvelCoreObjFactory under CLSID_QuorvelCoreObj; answers the cookie that
// CoRevokeClassObject takes.
std::uint32_t RegisterQuorvelCoreObjFactory(TAutomationHooks hooks = {});
