#pragma once

#include <QDialog>
#include <QImage>

#include <functional>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
struct TContactResultRow;

// The add-contacts wizard: finds a person by user id, e-mail address or name through the
// discovery service and invites them, or, for someone who is not a member, sends an e-mail
// invitation. Every service call runs on a worker; its result is dropped when the window has
// closed. The window frees itself when closed.
class TAddContactsFrm : public QDialog {
  public:
    explicit TAddContactsFrm(QWidget* parent = nullptr);
    ~TAddContactsFrm() override;

    // Called after a successful invitation by id (the main window rebuilds its friends list).
    std::function<void()> OnContactsChanged;

    // The chosen invitee's user id.
    const std::string& Invitee() const { return FInvitee; }
    // The rows of the result list, in order.
    const std::vector<TContactResultRow>& Results() const { return FResults; }
    // True while a search or send runs.
    bool Busy() const { return FBusy; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QWidget* AddPage(const char* name);
    QPushButton* AddButton(QWidget* page, const char* name, const QString& caption);
    void ShowPage(QWidget* page);
    void ShowDetails();
    void UpdateDetailButtons();
    void SetBusy(bool busy);

    void InviteById();
    void Search(bool byEmail);
    void SearchDone(bool found, bool byEmail, const std::string& address, std::vector<TContactResultRow> rows,
                    std::vector<QImage> pictures);
    void ResultClicked(QListWidgetItem* item);
    void SendInternal();
    void PrepareEmailInvite();
    void SendExternal();
    void AddMoreFriends();

    QStackedWidget* pagecontrolMain;
    QWidget* tabsheetDetails;
    QWidget* tabsheetSearching;
    QWidget* tabsheetResults;
    QWidget* tabsheetInternalInvite;
    QWidget* tabsheetNotFound;
    QWidget* tabsheetEmailInvite;
    QWidget* tabsheetRepeat;
    QLineEdit* editID;
    QLineEdit* editDetailsEmailAddress;
    QLineEdit* editForename;
    QLineEdit* editSurname;
    QPushButton* btnUserIDAdd;
    QPushButton* btnEmailAddress;
    QPushButton* btnFullName;
    QLabel* animateSearch;
    QListWidget* osContacts;
    QPushButton* resultsBack;
    QPlainTextEdit* memoInternalInvite;
    QPushButton* btnSendInternalMessage;
    QLineEdit* editInviteEmailAddress;
    QPushButton* btnInvite;
    QLineEdit* editInviteTo;
    QLineEdit* editInviteFrom;
    QLineEdit* editSubject;
    QPlainTextEdit* memoExternalInvite;
    QPushButton* btnSendExternal;
    QPushButton* btnDone;
    QPushButton* btnAddMoreFriends;

    std::string FInvitee;
    std::string FOwnFirstName;
    std::string FOwnLastName;
    std::vector<TContactResultRow> FResults;
    bool FBusy = false;
};

// The main window's one add-contacts window: brought to the front when it exists, else created
// with the handler; shown.
TAddContactsFrm* ShowInviteWindow(std::function<void()> onContactsChanged = {});
