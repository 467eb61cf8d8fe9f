#include "desktop/mainwindow/windowactions.h"

#include "common/base/debuglog.h"
#include "desktop/chat/chatmanager.h"
#include "desktop/controls/magnetsnap.h"
#include "desktop/dialogs/qvbsskinmessage.h"
#include "desktop/dialogs/skindatamodule.h"
#include "desktop/find/browsefriendform.h"
#include "desktop/find/searchmanagerform.h"
#include "desktop/inbox/qvmessageviewerform.h"
#include "desktop/inbox/qvofflinemessageform.h"
#include "desktop/shares/shareunshareform.h"

#include <QApplication>

namespace windowactions {

namespace {

// The one window of this kind that exists, without making it.
template <typename TWindow> TWindow* Existing() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* window = dynamic_cast<TWindow*>(w))
            return window;
    return nullptr;
}

TSnapRect SnapRectOf(const QWidget* w) {
    const QRect r = w->frameGeometry();
    return {r.left(), r.top(), r.right() + 1, r.bottom() + 1};
}

// Share and Find take turns beside the main window: the one docked to it makes way for the other.
void HideWhenDocked(QWidget* window, const QWidget* mainWindow) {
    if (window != nullptr && mainWindow != nullptr && window->isVisible() &&
        WindowsTouch(SnapRectOf(window), SnapRectOf(mainWindow)))
        window->hide();
}

void NotAvailable(const QString& window) {
    GetSkinMessage().MessageDlg(NotAvailableText(window), TMsgDlgType::mtInformation,
                                MsgBtn(TMsgDlgBtn::mbOK), 0);
}

} // namespace

QString NotAvailableText(const QString& window) {
    return QApplication::translate("TQuorvelFrm", "The %1 window is not available in this version yet.")
        .arg(window);
}

void StartChat(QWidget*, const QString& userId) {
    if (ChatManagerInstance().StartChat(userId) == nullptr)
        NotAvailable(QApplication::translate("TQuorvelFrm", "Chat"));
}

void ShowChatSelection(QWidget* parent) {
    ChatManagerInstance().PickFriendsAndStartGroupChat(parent);
}

void ShowShareWindow(QWidget* parent, int, const QString& userId) {
    HideWhenDocked(Existing<TSearchManagerfrm>(), parent);
    if (userId.isEmpty())
        ::ShowShareWindow(parent);
    else
        ShowShareWindowForFriend(userId, parent);
}

void ShowFindWindow(QWidget* parent, const QString& userId) {
    HideWhenDocked(Existing<TShareUnShareFrm>(), parent);
    ::ShowFindWindow(userId);
}

void BrowseFriend(QWidget* parent, const QString& subPath) {
    try {
        // The friends' folder is named "\" + user id + "\" + folders below his share.
        QString path = subPath;
        path.replace(QLatin1Char('/'), QLatin1Char('\\'));
        if (!BrowseShellFolder(path.toStdString(), parent))
            NotAvailable(QApplication::translate("TQuorvelFrm", "Browse"));
    } catch (const std::exception& e) {
        LogException("TQuorvelFrm.BrowseFriend", e);
        NotAvailable(QApplication::translate("TQuorvelFrm", "Browse"));
    }
}

void ShowInbox(QWidget*) {
    ::ShowInbox();
}

void ShowOfflineMessage(QWidget* owner, const QString& userId) {
    ::ShowOfflineMessage(userId, owner);
}

void HideSecondaryWindows() {
    // Only windows that exist: nothing is made at the end to be hidden.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (dynamic_cast<TSearchManagerfrm*>(w) != nullptr || dynamic_cast<TShareUnShareFrm*>(w) != nullptr ||
            dynamic_cast<TMessageViewerFrm*>(w) != nullptr ||
            dynamic_cast<TQVOfflineMessageFrm*>(w) != nullptr)
            w->hide();
    }
}

} // namespace windowactions
