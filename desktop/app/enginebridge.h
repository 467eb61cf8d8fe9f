#pragma once

#include "chat/messagemanager.h"

#include <QObject>
#include <QString>

#include <memory>

class TQuorvelCore;
class TUpdateUser;
class TPingModule;

// What the presence poller tells about one friend: a value, copied across threads.
struct TFriendStatusSnapshot {
    QString UserId;
    QString Status; // as displayed
    int Flags = 0;
    bool Notify = false;
};

// The one door from the engine into the windows. The engine raises its events on whatever thread
// it runs (the restart thread, a poll cycle's worker, the ping thread); the bridge copies what each
// event carries into values and re-emits it as a signal on the GUI thread, where it lives. Windows
// connect to the signals with themselves as context, so a signal for a window that has closed is
// dropped by Qt.
//
// Made on the GUI thread (asserted). The Post functions may be called from any thread; once the bridge is
// gone, posts still queued are dropped with it.
class TEngineBridge : public QObject {
    Q_OBJECT

  public:
    explicit TEngineBridge(QObject* parent = nullptr);
    ~TEngineBridge() override;

    // Puts the bridge's posting handlers on the engine's events. Detach takes them off again (the
    // engine objects may outlive the bridge).
    void AttachCore(TQuorvelCore& core);
    void AttachPoller(TUpdateUser& poller);
    void AttachPing(TPingModule& ping);
    // The message manager's pop-ups (a stored message shown, an invitation answered).
    void AttachMessages(TMessageManager& messages);
    void DetachCore(TQuorvelCore& core);
    void DetachPoller(TUpdateUser& poller);
    void DetachPing(TPingModule& ping);
    void DetachMessages(TMessageManager& messages);

    // Safe from any thread.
    void PostDisconnected(bool cannotLogIn);
    void PostReconnected();
    void PostExternalPortChanged(const QString& port);
    void PostFriendStatus(const TFriendStatusSnapshot& snapshot);
    void PostMessages(const QString& messageIds);
    void PostNewVersion(int kind, const QString& text, const QString& url);
    void PostConnectionSpeed(const QString& text);
    void PostConnectionSpeedDone();
    void PostFriendsChanged();
    void PostPopup(const TPopupRequest& request);

  signals:
    void Disconnected(bool cannotLogIn);
    void Reconnected();
    void ExternalPortChanged(const QString& port);
    void FriendStatusChanged(const TFriendStatusSnapshot& snapshot);
    void MessagesArrived(const QString& messageIds);
    void NewVersion(int kind, const QString& text, const QString& url);
    void ConnectionSpeed(const QString& text);
    void ConnectionSpeedDone();
    // A poll cycle changed the friends or their states: the friends list is built anew.
    void FriendsChanged();
    void PopupRequested(const TPopupRequest& request);

  private:
    struct TDoor;
    std::shared_ptr<TDoor> door_;
    int pollerListener_ = 0; // the poller's listener id while attached
};
