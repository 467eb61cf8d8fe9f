#include "desktop/mainwindow/windowactions.h"

#include "common/debuglog.h"
#include "desktop/qvbsskinmessage.h"
#include "desktop/skindatamodule.h"
#include "sharing/fslocalutils.h"

#include <QApplication>

namespace windowactions {

namespace {

void NotAvailable(const QString& window) {
    GetSkinMessage().MessageDlg(NotAvailableText(window), TMsgDlgType::mtInformation,
                                MsgBtn(TMsgDlgBtn::mbOK), 0);
}

} // namespace

QString NotAvailableText(const QString& window) {
    return QApplication::translate("TQuorvelFrm", "The %1 window is not available in this version yet.")
        .arg(window);
}

void StartChat(QWidget*, const QString&) {
    NotAvailable(QApplication::translate("TQuorvelFrm", "Chat"));
}

void ShowChatSelection(QWidget*) {
    NotAvailable(QApplication::translate("TQuorvelFrm", "Chat"));
}

void ShowShareWindow(QWidget*, int, const QString&) {
    NotAvailable(QApplication::translate("TQuorvelFrm", "Share/UnShare"));
}

void ShowFindWindow(QWidget*, const QString&) {
    NotAvailable(QApplication::translate("TQuorvelFrm", "Find"));
}

void BrowseFriend(QWidget*, const QString& subPath) {
    try {
        if (!BrowseShellFolder(subPath.toStdString()))
            NotAvailable(QApplication::translate("TQuorvelFrm", "Browse"));
    } catch (const std::exception& e) {
        LogException("Exception in TQuorvelFrm.BrowseFriend", e);
        NotAvailable(QApplication::translate("TQuorvelFrm", "Browse"));
    }
}

void ShowInbox(QWidget*) {
    NotAvailable(QApplication::translate("TQuorvelFrm", "Inbox"));
}

void ShowOfflineMessage(QWidget*, const QString&) {
    NotAvailable(QApplication::translate("TQuorvelFrm", "Offline Message"));
}

void HideSecondaryWindows() {}

} // namespace windowactions
