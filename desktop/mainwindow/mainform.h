#pragma once

#include "desktop/friends/contactrec.h"

#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QSystemTrayIcon;
class QTimer;
class TActionListView;
class TAdsPanel;
class TFriendsListView;
class THoverFrm;
class TLoginFrm;
class TMonitorActivity;
class TQVbsSkinExPanel;
struct TActionNode;

// The program's main window: a narrow window of roll-up panels (actions, friends, own account,
// ads), a tray icon with its menu, and the hub of the work after log-in. Everything here runs on
// the GUI thread; the engine's events reach it through the start-up's bridge, which calls the
// public handlers below.
class TQuorvelFrm : public QWidget {
  public:
    struct TOptions {
        // The log-in window's log-on call (tests); the core controller's by default.
        std::function<int(const std::string&, const std::string&)> LogOn;
        // Ask for the sign-up wizard when no account is registered.
        bool SignUp = true;
        // Make and start the ads panel after log-in.
        bool Ads = true;
        // Start the idle monitor after log-in.
        bool IdleMonitor = true;
        // Whether the desktop shows a tray; decided by the desktop unless a test sets it.
        int TrayAvailable = -1;
    };

    explicit TQuorvelFrm(const TOptions& options);
    TQuorvelFrm() : TQuorvelFrm(TOptions{}) {}
    ~TQuorvelFrm() override;

    // Process-wide flags of the shut-down.
    static bool QuitFlag();
    static void SetQuitFlag(bool value);
    bool ExitFlag() const { return FExitFlag; }
    bool LoggedInFlag() const { return FLoggedIn; }

    // The commands of the menus and action lists.
    void RebuildFriendsList();
    void FillActionLists();
    void RefreshOwnProfile();
    void ExitProgram();
    void ShowInviteWindow();
    void ShowGettingStarted(bool force);
    void ShowSettings(int page);
    void ShowFriendsOfFriend(const QString& userId);
    void ShowAbout();
    void RestoreFromTray();
    void HideToTray();
    // A click on a friend row (the per-friend action window opens or closes).
    void FriendClicked(int row, int globalMouseY);
    void RunAction(int action, const QString& userId);
    // The session ends (SIGTERM, logout): quit without asking anything.
    void EndSession();

    // Engine events, on the GUI thread.
    void Disconnected(bool cannotLogIn);
    void Reconnected();
    void FriendStatusChanged(const QString& userId, const QString& status, int flags, bool notify);
    void MessagesArrived(const QString& messageIds);
    // The inbox button shows whether unread messages wait.
    void SetMessagesButton(bool hasNew);
    void NewVersion(int kind, const QString& text, const QString& url);
    void ConnectionSpeed(const QString& text);
    void HideBalloon();

    // Tray balloons, or the desktop's notifications when there is no tray.
    void Balloon(const QString& title, const QString& text, bool warning);
    QString TrayHint() const;
    bool TrayAvailable() const;
    QString LastBalloon() const { return FLastBalloon; }

    // The status edit's rules: what typing and pasting leave.
    static QString PasteIntoStatus(const QString& text, int selStart, int selLength, int caret,
                                   const QString& clip, int* newCaret);
    static bool StatusKeyAllowed(const QString& text, QChar key);
    // Commits the status edit (leaving it).
    void CommitStatus();

    // The window's height rule: the total of the panels, and the Friends panel's height when the
    // total must fit a lower work area (never below its floor).
    int FitHeight();
    static int FittedFriendsHeight(int others, int friends, int workAreaHeight, int floor);

    THoverFrm* HoverForm() const { return FHover; }
    TLoginFrm* LoginForm() const { return FLogin; }
    TFriendsListView* FriendsList() const { return qvContacts; }
    QSystemTrayIcon* Tray() const { return trayIcon; }
    QMenu* TrayMenu() const { return popupTaskBar; }
    QMenu* FriendsMenu() const { return popupFriends; }

    // The first show's work: sign-up, log-in, then the after-show work. Never runs twice at once.
    void FirstShow();
    // Called by the log-in window after a successful log-on.
    void LoggedIn();

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void BuildPanels();
    void BuildMenus();
    void AfterShow();
    void ActionChosen(const TActionNode& node);
    void FormClose();
    void ShowFriendsMenu(const QPoint& globalPos);

    TOptions FOptions;
    bool FFirstShow = true;
    bool FFirstShowRunning = false;
    bool FExitFlag = false;
    bool FLoggedIn = false;
    bool FRebuilding = false;
    bool FClosed = false;
    QString FHoverTarget;
    QString FLastBalloon;
    QString FFriendsMenuUser;
    std::unique_ptr<TMonitorActivity> FIdleMonitor;

    TQVbsSkinExPanel* panelIWantTo;
    TQVbsSkinExPanel* panelFriends;
    TQVbsSkinExPanel* panelMyAccount;
    TActionListView* qvActions;
    TActionListView* qvMyAccount;
    TFriendsListView* qvContacts;
    QLineEdit* editFilter;
    QLineEdit* editStatus;
    QLabel* labelScreenName;
    QLabel* imageProfile;
    QPushButton* pnlMessages;
    TAdsPanel* panelAds = nullptr;
    QTimer* timerFilter;
    QSystemTrayIcon* trayIcon = nullptr;
    QMenu* popupTaskBar;
    QMenu* popupFriends;
    THoverFrm* FHover;
    TLoginFrm* FLogin;
};
