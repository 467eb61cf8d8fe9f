/*
 * Turns engine callbacks into Qt signals on the GUI thread. An engine handler passes through the
 * shared door to a Post method, which queues the emission on the bridge's event loop. Handlers
 * hold the door and not the bridge, so one still installed after the bridge is gone finds the door
 * closed and does nothing. Each Attach method has a matching Detach method that removes what it
 * installed.
 */
#include "desktop/app/enginebridge.h"

#include "chat/updateuser.h"
#include "network/pingmodule.h"
#include "network/quorvelcore.h"
#include "platform/pump.h"

#include <QMetaObject>

#include <memory>
#include <mutex>
#include <string>

namespace {

// The explicit length keeps text after an embedded null character, which a plain C string
// conversion would cut off.
QString FromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

// The engine's handlers reach the bridge through a door that the bridge closes when it is
// destroyed: a handler running on an engine thread at that moment either posts before the door
// closes (the queued call is then dropped with the bridge) or finds it closed. Posting only queues
// an event; no other call is made under the door's lock.
struct TEngineBridge::TDoor {
    std::mutex Lock;
    TEngineBridge* Bridge = nullptr;

    // The mutex is not recursive and stays locked while post runs, so post must not come back
    // through the door. The queued connection ensures this, as signal receivers run later, outside
    // the lock.
    template <class F> void Through(F&& post) {
        std::lock_guard<std::mutex> guard(Lock);
        if (Bridge != nullptr)
            post(*Bridge);
    }
};

TEngineBridge::TEngineBridge(QObject* parent) : QObject(parent), door_(std::make_shared<TDoor>()) {
    Q_ASSERT(platform::IsGuiThread());
    setObjectName("engineBridge");
    door_->Bridge = this;
    // The Post methods carry these values inside lambdas; registration by name serves receivers
    // that take the signals through a queued connection.
    qRegisterMetaType<TFriendStatusSnapshot>("TFriendStatusSnapshot");
    qRegisterMetaType<TPopupRequest>("TPopupRequest");
}

TEngineBridge::~TEngineBridge() {
    // This body runs before the QObject destructor, so a post under way finishes on a whole
    // object, and later handlers see a null Bridge.
    std::lock_guard<std::mutex> guard(door_->Lock);
    door_->Bridge = nullptr;
}

void TEngineBridge::AttachCore(TQuorvelCore& core) {
    // The lambdas capture this shared pointer by value and never the bridge itself, which keeps
    // the door and its mutex alive as long as a handler exists.
    std::shared_ptr<TDoor> door = door_;
    core.OnDisconnected = [door](TQuorvelCore&, bool cannotLogIn) {
        door->Through([&](TEngineBridge& b) { b.PostDisconnected(cannotLogIn); });
    };
    core.OnReconnected = [door](TQuorvelCore&) {
        door->Through([](TEngineBridge& b) { b.PostReconnected(); });
    };
    core.OnExternalPortChanged = [door](TQuorvelCore&, const std::string& port) {
        // Converted before entering the door, so the lock is held only while the event is queued.
        const QString p = FromUtf8(port);
        door->Through([&](TEngineBridge& b) { b.PostExternalPortChanged(p); });
    };
}

void TEngineBridge::AttachPoller(TUpdateUser& poller) {
    std::shared_ptr<TDoor> door = door_;
    poller.SetOnFriendStatus(
        [door](TUpdateUser&, const std::string& userName, int notify, int flags, const std::string& status) {
            // Any nonzero notify becomes true, so 1 and 2 are alike to the receivers; flags passes
            // unchanged.
            const TFriendStatusSnapshot snapshot{FromUtf8(userName), FromUtf8(status), flags, notify != 0};
            door->Through([&](TEngineBridge& b) { b.PostFriendStatus(snapshot); });
        });
    poller.SetOnMessages([door](TUpdateUser&, const std::string& ids) {
        const QString text = FromUtf8(ids);
        door->Through([&](TEngineBridge& b) { b.PostMessages(text); });
    });
    poller.SetOnNewVersion([door](TUpdateUser&, int kind, const std::string& text, const std::string& url) {
        const QString t = FromUtf8(text), u = FromUtf8(url);
        door->Through([&](TEngineBridge& b) { b.PostNewVersion(kind, t, u); });
    });
    // Only one listener id is kept, so call DetachPoller before attaching again; otherwise the
    // earlier id is overwritten and that listener can no longer be removed.
    pollerListener_ = poller.AddListener(
        [door](TUpdateUser&) { door->Through([](TEngineBridge& b) { b.PostFriendsChanged(); }); });
}

void TEngineBridge::AttachMessages(TMessageManager& messages) {
    std::shared_ptr<TDoor> door = door_;
    messages.SetPopupQueue([door](const TPopupRequest& request) {
        door->Through([&](TEngineBridge& b) { b.PostPopup(request); });
    });
}

void TEngineBridge::AttachPing(TPingModule& ping) {
    std::shared_ptr<TDoor> door = door_;
    ping.SetOnConnectionSpeed([door](const std::string& text) {
        const QString t = FromUtf8(text);
        door->Through([&](TEngineBridge& b) { b.PostConnectionSpeed(t); });
    });
    ping.SetOnConnectionSpeedDone(
        [door] { door->Through([](TEngineBridge& b) { b.PostConnectionSpeedDone(); }); });
}

void TEngineBridge::DetachCore(TQuorvelCore& core) {
    // Stops new events only: calls already queued still emit their signals while the bridge lives.
    core.OnDisconnected = nullptr;
    core.OnReconnected = nullptr;
    core.OnExternalPortChanged = nullptr;
}

void TEngineBridge::DetachPoller(TUpdateUser& poller) {
    poller.SetOnFriendStatus(nullptr);
    poller.SetOnMessages(nullptr);
    poller.SetOnNewVersion(nullptr);
    // Zero means that no listener is registered, so a repeated DetachPoller skips the removal.
    if (pollerListener_ != 0)
        poller.RemoveListener(pollerListener_);
    pollerListener_ = 0;
}

void TEngineBridge::DetachMessages(TMessageManager& messages) {
    messages.SetPopupQueue(nullptr);
}

void TEngineBridge::DetachPing(TPingModule& ping) {
    ping.SetOnConnectionSpeed(nullptr);
    ping.SetOnConnectionSpeedDone(nullptr);
}

// invokeMethod with this as context queues the call on the bridge's (GUI) thread, and Qt drops it
// when the bridge is destroyed first.
void TEngineBridge::PostDisconnected(bool cannotLogIn) {
    // The lambda runs after this method has returned, hence the capture by value; a reference to
    // the parameter would dangle.
    QMetaObject::invokeMethod(
        this, [this, cannotLogIn] { emit Disconnected(cannotLogIn); }, Qt::QueuedConnection);
}

void TEngineBridge::PostReconnected() {
    QMetaObject::invokeMethod(
        this, [this] { emit Reconnected(); }, Qt::QueuedConnection);
}

void TEngineBridge::PostExternalPortChanged(const QString& port) {
    QMetaObject::invokeMethod(
        this, [this, port] { emit ExternalPortChanged(port); }, Qt::QueuedConnection);
}

void TEngineBridge::PostFriendStatus(const TFriendStatusSnapshot& snapshot) {
    // The whole snapshot is copied into the queued call, so receivers see the status as it was
    // when the engine reported it, even if it has changed since.
    QMetaObject::invokeMethod(
        this, [this, snapshot] { emit FriendStatusChanged(snapshot); }, Qt::QueuedConnection);
}

void TEngineBridge::PostMessages(const QString& messageIds) {
    QMetaObject::invokeMethod(
        this, [this, messageIds] { emit MessagesArrived(messageIds); }, Qt::QueuedConnection);
}

void TEngineBridge::PostNewVersion(int kind, const QString& text, const QString& url) {
    QMetaObject::invokeMethod(
        this, [this, kind, text, url] { emit NewVersion(kind, text, url); }, Qt::QueuedConnection);
}

void TEngineBridge::PostConnectionSpeed(const QString& text) {
    QMetaObject::invokeMethod(
        this, [this, text] { emit ConnectionSpeed(text); }, Qt::QueuedConnection);
}

void TEngineBridge::PostConnectionSpeedDone() {
    // Qt runs calls queued to one object in the order of posting, so the speed texts posted
    // earlier are emitted before this signal.
    QMetaObject::invokeMethod(
        this, [this] { emit ConnectionSpeedDone(); }, Qt::QueuedConnection);
}

void TEngineBridge::PostFriendsChanged() {
    // Carries no data: several changes in a row queue one signal each, and receivers must fetch
    // the current friends themselves.
    QMetaObject::invokeMethod(
        this, [this] { emit FriendsChanged(); }, Qt::QueuedConnection);
}

void TEngineBridge::PostPopup(const TPopupRequest& request) {
    // The copy lets the engine's request end with the handler call, although the popup is handled
    // later.
    QMetaObject::invokeMethod(
        this, [this, request] { emit PopupRequested(request); }, Qt::QueuedConnection);
}
