#pragma once

#include <QString>

class QWidget;

// The windows of other parts of the program that the main window's actions open. Each is one
// function taking the friend's user id (empty: no friend), so a window is wired in one line when
// it lands; until then the user is told plainly that it is not available yet.
namespace windowactions {

void StartChat(QWidget* parent, const QString& userId);
// The friends selection for a group chat.
void ShowChatSelection(QWidget* parent);
// page 0 "Share files", 1 "Manage my shares". A Find window docked to parent (the main window) is
// hidden first, and a docked Share window before Find shows.
void ShowShareWindow(QWidget* parent, int page, const QString& userId);
void ShowFindWindow(QWidget* parent, const QString& userId);
// Opens the friends' folder (subPath "/" + a friend's name, or empty for all of them).
void BrowseFriend(QWidget* parent, const QString& subPath);
void ShowInbox(QWidget* parent);
void ShowOfflineMessage(QWidget* parent, const QString& userId);
// Hides the secondary windows of other parts at shut-down.
void HideSecondaryWindows();

// The text shown for a window that is not there yet.
QString NotAvailableText(const QString& window);

} // namespace windowactions
