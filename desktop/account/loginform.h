#pragma once

#include "network/servicecheck.h"

#include <QDialog>

#include <functional>
#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

// The log-in window: user id and password, the three remember boxes (kept in the GUI settings),
// automatic log-in, and the log-on call with the texts of its answers. Created once at start-up and
// shown modally by the main window at its first show.
//
// The log-on runs on a worker thread (it checks the connection and detects the network, which
// takes seconds); meanwhile the window shows its busy page. Its answer comes back to the window on
// the GUI thread and is dropped when the window was closed meanwhile.
class TLoginFrm : public QDialog {
  public:
    // The log-on call: the core controller's LogOn unless a test gives its own. Runs on a worker.
    using TLogOnCall = std::function<int(const std::string& userId, const std::string& password)>;

    explicit TLoginFrm(QWidget* parent = nullptr, TLogOnCall logOn = {});
    ~TLoginFrm() override;

    // Called after a successful log-on, before the credentials are saved.
    std::function<void(TLoginFrm&)> OnLoggedIn;
    // Asked on the worker after a log-on failed for want of a connection, to tell the user when
    // the operator's services are the cause; CheckServices unless a test gives its own.
    std::function<TServiceCheck()> CheckServicesCall;

    // The log-in action (the button, and the automatic log-in after the window shows).
    void DoLogin();
    // True after a successful log-on, or when the desktop session ends: the window closes
    // without asking.
    static bool LoginDone();
    static void SetLoginDone(bool value);

    bool Busy() const { return FBusy; }
    // The text of a log-on answer (empty for 0).
    static QString ResultText(int code);
    static bool ResultIsError(int code);
    // Every way of closing comes here (Escape, the title bar): asks unless the log-in is done.
    void reject() override;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void RememberIdClicked();
    void RememberPasswordClicked();
    void AutoLoginClicked();
    void ApplyEditStates();
    void LoggedOn(int code, const QString& error, const QString& problem);
    // True when the user may leave (asks unless the log-in is done).
    bool CanClose();

    TLogOnCall FLogOn;
    bool FBusy = false;
    bool FLeaving = false;
    QStackedWidget* LoginPages;
    QWidget* TabChkBx;
    QWidget* TabThrobber;
    QLineEdit* editUser;
    QLineEdit* editPassword;
    QCheckBox* radioRememberID;
    QCheckBox* radioRememberPassword;
    QCheckBox* radioLoginAuto;
    QLabel* labelTitle;
    QPushButton* btnLogin;
};
