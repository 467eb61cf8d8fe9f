#pragma once

#include "desktop/contacts/contactinvite.h"

#include <QDialog>

#include <string>
#include <vector>

class QLabel;
class QListWidget;
class QPushButton;

// The friends of one friend, as that friend's profile publishes them: the user's own contacts
// are shown grey and cannot be picked; picking one other person enables "&Invite", which opens
// the invite window for that person and then closes with OK.
class TFriendsOfFriendFrm : public QDialog {
  public:
    TFriendsOfFriendFrm(QWidget* parent, std::string friendId);

    // The user names of all own contacts; set before showing.
    void SetContactNames(std::vector<std::string> names) { FContactNames = std::move(names); }
    // The main window, for the placement beside it (none: placed by the pointer only).
    void SetMainWindow(QWidget* mainWindow) { FMainWindow = mainWindow; }

    const TFriendsOfFriendList& List() const { return FList; }
    // The same as a click on row index.
    void ClickRow(int index);

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void Fill();
    void Place();
    void Refresh();
    void Invite();

    std::string FFriendId;
    std::vector<std::string> FContactNames;
    QWidget* FMainWindow = nullptr;
    TFriendsOfFriendList FList;
    QLabel* labelID;
    QListWidget* osContacts;
    QPushButton* btnInvite;
};
