#pragma once

#include "chat/messagemanager.h"

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QWidget;
class TPopupFrm;

// One queued notification, fields in the queue's order.
using TPopupData = TPopupRequest;

// Kinds of notification (the numbers callers pass).
enum TPopupKind : std::uint8_t { pfPopup = 0, pfInvitation = 1, pfUpdate = 2 };

// The program's notification queue. QueuePopup may be called from any thread: it only posts the
// request to the manager, which lives on the GUI thread and creates the window there: a toast that
// stacks up from the bottom-right corner of the work area and hides itself after 7.5 s, the
// invitation window, or the new-version window.
//
// What a peer or the service sent (names, status texts, message HTML) is shown as plain text.
class TPopupManager : public QObject {
  public:
    static constexpr int kHideMs = 7500;

    TPopupManager();
    ~TPopupManager() override;

    // Any thread.
    void QueuePopup(const std::string& userId, const std::string& displayName, const std::string& html,
                    std::uint8_t kind, std::int32_t messageType, const std::string& invitationGuid,
                    const std::string& messageId, const std::string& extra);
    void Queue(const TPopupData& data);

    // GUI thread: makes the window. The toast's position in the list, -1 for the other kinds (and
    // for a request that was dropped).
    int Insert(const TPopupData& data);
    // Frees hidden toasts, then places the others oldest first from the bottom-right corner up,
    // column by column to the left.
    void LayoutPopups();
    // Where n toasts of size go in workArea, oldest first.
    static std::vector<QPoint> LayoutPositions(const QRect& workArea, const QSize& size, int count);

    const std::vector<TPopupFrm*>& Toasts() const { return FToasts; }
    bool UpdateShown() const { return FUpdateShown; }
    // Flashes the window's taskbar entry (the desktop's own way of asking for attention).
    static void FlashWindow(QWidget* window);

    // The nickname of the profile store, else the user id.
    static QString LookupDisplayName(const QString& userId);

    // Set by the main window.
    std::function<void()> OnContactsChanged;
    std::function<void()> OnExitRequested;
    // "Click here to view..." of a new-files toast: the friend and the time of the shares.
    std::function<void(const QString& userId, const QString& since)> OnViewShared;
    // Whether a friend is online now (the new-files toast's link); none: never.
    std::function<bool(const QString& userId)> IsOnline;
    // Opens an address of the new-version window; OpenURL unless a test sets its own.
    std::function<void(const std::string& url)> OpenUrl;
    // The service calls of the invitation answers (run on a worker); the discovery service's
    // unless set.
    std::function<bool(const std::string& invitationGuid, bool accept)> AnswerInvitation;

  private:
    void InvitationAnswered(const TPopupData& data, bool accepted);
    void UpdateAnswered(const TPopupData& data, int answer);
    void ApplyToastEffects(const TPopupData& data);

    std::vector<TPopupFrm*> FToasts;
    bool FUpdateShown = false;
};

// The process's manager, made on first use on the GUI thread.
TPopupManager& PopupManagerInstance();
void FreePopupManager();
