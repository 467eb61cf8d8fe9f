#pragma once

#include <QStringList>
#include <QWidget>

#include <functional>

class QLineEdit;
class QListWidget;
class QPushButton;
class QTimer;

// The small picker of friends to chat with: online friends who are not away and not excluded,
// filtered by their shown name. A chat window opens it to add friends; the main window opens it
// to start a group chat. Closes on start or when it loses the focus; closing frees it.
class TFriendsSelectFrm : public QWidget {
  public:
    explicit TFriendsSelectFrm(QWidget* parent = nullptr);

    QStringList Excluded; // ids already in the chat, set by the opener
    QStringList Selected; // filled on start
    std::function<void(TFriendsSelectFrm& sender)> OnSelected;

    // Refills the list from the contacts (stops the filter timer).
    void FillFriends();
    void btnStartClick();
    QListWidget* Contacts() const { return osContacts; }

  protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    QListWidget* osContacts = nullptr;
    QLineEdit* editFilter = nullptr;
    QTimer* timerFilter = nullptr;
    QPushButton* btnStart = nullptr;
};

// Whether a contact is listed: online and not away, not excluded, and the filter (lower case)
// empty or contained in the shown name in any letter case.
bool FriendPickerListed(const QString& shownName, const QString& userId, int flags, const QString& filter,
                        const QStringList& excluded);
