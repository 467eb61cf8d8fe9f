#pragma once

#include "desktop/account/signuprules.h"

#include <QDialog>
#include <QImage>

#include <functional>
#include <string>

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;

// The modal wizard that creates the user's account on first run: it checks whether this machine is
// registered, leases the chosen user id, collects the profile, registers with the registration
// service, and stores the remembered log-in values and the first profile. Every call to the service
// runs on a worker thread; its result comes back to this window and is dropped once it is gone.
// Modal result: mrOk after "Login now" or "Login", mrAbort after the user confirmed leaving.
class TRegistrationFrm : public QDialog {
  public:
    explicit TRegistrationFrm(QWidget* parent = nullptr);
    ~TRegistrationFrm() override;

    // Ends the application after the user left the wizard; the program's default quits the event
    // loop once the wizard is closed.
    std::function<void()> OnEndApplication;

    // The page shown, by object name.
    QString CurrentPage() const;
    // True from the first show until the registration check has answered (the Welcome page shows
    // meanwhile, its "Next" disabled).
    bool Checking() const { return checking_; }
    int HighestProgress() const { return progress_.Highest(); }
    int SelectedPicture() const { return selectedPicture_; }
    // The help button whose help was shown last (by object name).
    QString ShownHelp() const { return shownHelp_; }

    // Picks an own photo (the skinned open dialog's work, apart from the dialog).
    void ChooseOwnPhoto(const std::string& path);

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void BuildWelcome(QWidget* page);
    void BuildNickName(QWidget* page);
    void BuildDetails(QWidget* page);
    void BuildRegistering(QWidget* page);
    void BuildRegistered(QWidget* page);
    void BuildErrorRegistered(QWidget* page);
    QLineEdit* AddEdit(QWidget* page, const QString& name, const QString& label, const QString& help,
                       int maxLength, TKeyClass keys);
    QPushButton* AddButton(QWidget* page, const QString& name, const QString& caption, bool inFooter = true);
    QPushButton* AddHelpButton(QWidget* row, const QString& name);
    void ShowHelp(QPushButton* button);
    void RestoreClipboard();

    void PrepareWelcome();
    void CheckRegistered();
    void AfterRegistrationCheck();
    void ShowPage(QWidget* page);
    void ReportProgress(int step);
    void Mark(const QString& helpName, bool valid);

    void btnGoToNicknameClick();
    void btnGoToDetailsClick();
    void btnRegistrationClick();
    void btnFinishClick();
    void btnGoToSupportClick();
    void SelectStockPicture(int number);
    void ShowSelection();
    bool ConfirmLeave();
    void Leave();
    std::string Text(const QString& name) const;

    QStackedWidget* PageControlMain = nullptr;
    QWidget* tabWelcome = nullptr;
    QWidget* tabNickName = nullptr;
    QWidget* tabDetails = nullptr;
    QWidget* tabRegistering = nullptr;
    QWidget* tabRegistered = nullptr;
    QWidget* tabErrorRegistered = nullptr;
    QComboBox* comboQuestion = nullptr;
    QComboBox* comboCountry = nullptr;
    QPlainTextEdit* memoAboutYou = nullptr;
    QLabel* imageProfile = nullptr;
    QLabel* Throbber = nullptr;

    TSignupProgress progress_;
    int selectedPicture_ = 1;
    QImage ownPhoto_;
    QImage currentPicture_;
    QString savedClipboard_;
    bool clipboardHeld_ = false; // the clipboard is emptied while the confirmation has the focus
    bool checked_ = false;
    bool checking_ = false;
    QString shownHelp_;
};
