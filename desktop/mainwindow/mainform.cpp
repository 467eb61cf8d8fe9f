/*
 * Runs the program's main window: it builds the panels, menus and tray icon, and connects the
 * process-wide services to them. The first show leads through optional registration and the log-in
 * window to LoggedIn, which starts the timer, fills the lists and marks the user as logged on.
 * RebuildFriendsList is the common way to refresh the friends, whether the filter, a popup, a menu
 * or a reachability change asks for it. A close request either hides the window or, once a quit
 * flag is set, runs FormClose once and ends the event loops. Callbacks handed to longer-lived
 * services are withdrawn in the destructor.
 */
#include "desktop/mainwindow/mainform.h"

#include "chat/messagemanager.h"
#include "chat/universaltimer.h"
#include "chat/updateuser.h"
#include "chat/wavfiles.h"
#include "common/base/debuglog.h"
#include "common/base/instance.h"
#include "common/db/contactslist.h"
#include "common/settings/guisettings.h"
#include "common/settings/transportsettings.h"
#include "common/settings/usersettings.h"
#include "common/xml/xmlutils.h"
#include "desktop/account/loginform.h"
#include "desktop/account/qvgettingstartedform.h"
#include "desktop/account/registrationfrm.h"
#include "desktop/account/settingsfrm.h"
#include "desktop/account/splashform.h"
#include "desktop/ads/adspanel.h"
#include "desktop/chat/chatmanager.h"
#include "desktop/contacts/addcontactsform.h"
#include "desktop/contacts/friendsoffriendform.h"
#include "desktop/controls/profilepicture.h"
#include "desktop/controls/themeicon.h"
#include "desktop/controls/windowworker.h"
#include "desktop/dialogs/qvbsskinexpanel.h"
#include "desktop/dialogs/qvbsskinmessage.h"
#include "desktop/dialogs/qvutils.h"
#include "desktop/dialogs/serviceproblem.h"
#include "desktop/dialogs/skindatamodule.h"
#include "desktop/inbox/inboxrows.h"
#include "desktop/mainwindow/actionlists.h"
#include "desktop/mainwindow/friendslist.h"
#include "desktop/mainwindow/hoverform.h"
#include "desktop/mainwindow/monitoractivity.h"
#include "desktop/mainwindow/windowactions.h"
#include "desktop/popups/popupmanager.h"
#include "network/friendreach.h"
#include "network/pingmodule.h"
#include "network/quorvelcore.h"
#include "sharing/profiletable.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

// While this is set, closeEvent ends the program instead of hiding the window. HideToTray sets it
// as well, and RestoreFromTray clears it again.
std::atomic<bool> g_quitFlag{false};
// Becomes null by itself when the window is deleted, so ShowGettingStarted can tell whether to
// raise the existing one or make another.
QPointer<TGettingStartedFrm> g_gettingStarted;
// The longest status, in QChar units, that typing or pasting in the status field can produce.
constexpr int kStatusMax = 30;
// The least height in pixels that FitHeight leaves the friends panel when the work area is too
// small.
constexpr int kFriendsFloor = 80;

// The size is passed explicitly, so the conversion does not stop at a zero byte inside the text.
QString FromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Accepts ASCII letters and digits, space and underscore; an accented letter such as "é" is
// refused although it is a letter.
bool StatusChar(QChar c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '_';
}

// A sound that cannot be played is logged and dropped, so that it does not break off the log-in or
// notification that asked for it.
void PlaySound(const char* name) {
    try {
        WavFiles::PlayWav(name);
    } catch (const std::exception& e) {
        LogException("TQuorvelFrm.PlaySound", e);
    }
}

// The service's addresses may wait for the URL directory, which asks the network (up to 30 s): they
// are found on a worker, and the browser opens once the answer is back (not when the window is gone).
void OpenServiceUrl(QObject* context, std::function<std::string()> getter, const char* where) {
    // The first function runs on the worker and returns the one that opens the browser. The
    // address is captured by value because the worker's local variable is gone by then.
    RunForWindow(context, where, [getter]() -> std::function<void()> {
        const std::string url = getter();
        return [url] { OpenURL(url); };
    });
}

// Swaps the file name at the end of the release address: "x/release_notes.txt" becomes
// "x/Release.htm", and whatever followed the old name is dropped. When the name is not found, the
// result is the bare "Release.htm".
std::string ReleaseNotesUrl() {
    const std::string url = TTransportSettings::GetReleaseUrl();
    const std::size_t at = url.find("release_notes.txt");
    return at == std::string::npos ? "Release.htm" : url.substr(0, at) + "Release.htm";
}

} // namespace

bool TQuorvelFrm::QuitFlag() {
    return g_quitFlag.load();
}

void TQuorvelFrm::SetQuitFlag(bool value) {
    g_quitFlag.store(value);
}

TQuorvelFrm::TQuorvelFrm(const TOptions& options) : QWidget(nullptr), FOptions(options) {
    setObjectName("QuorvelFrm");
    setWindowIcon(ProgramIcon());
    // The flag belongs to the process, not to the window, so a value left by an earlier window
    // would make the first close of this one quit.
    SetQuitFlag(false);
    try {
        RemoveStartupShortcuts();
    } catch (const std::exception& e) {
        LogException("TQuorvelFrm.FormCreate", e);
    }
    // The settings first: the log-in window made below reads its remembered values.
    TGUISettings::Load();
    // The panels come before the rest of the set-up, because restoring roll states, fitting the
    // height and showing the status below all use their widgets.
    BuildPanels();
    BuildMenus();

    FHover = new THoverFrm(this);
    // Action and user are copied before anything runs, because an action can open a modal window
    // with its own event loop, in which the hover window may be loaded with another friend. The
    // list is rebuilt after the action has returned.
    FHover->OnActionChosen = [this](THoverFrm& hover) {
        const int action = hover.Action();
        const QString user = hover.Contact().UserName;
        repaint();
        RunAction(action, user);
        RebuildFriendsList();
    };
    // With the target cleared, the next click on the same friend opens the window again instead of
    // counting as the closing click.
    FHover->OnHidden = [this] { FHoverTarget.clear(); };
    FLogin = new TLoginFrm(this, FOptions.LogOn);
    FLogin->OnLoggedIn = [this](TLoginFrm&) { LoggedIn(); };

    // The process-wide services that talk to this window.
    TPopupManager& popups = PopupManagerInstance();
    popups.OnContactsChanged = [this] { RebuildFriendsList(); };
    popups.OnExitRequested = [this] { ExitProgram(); };
    popups.OnViewShared = [this](const QString& userId, const QString&) {
        windowactions::ShowFindWindow(this, userId);
    };
    // The answer comes from the rows now in the list; a user id without a row counts as offline.
    popups.IsOnline = [this](const QString& userId) {
        const int row = qvContacts->RowOf(userId);
        return row >= 0 && qvContacts->Friends()[static_cast<std::size_t>(row)].Online;
    };
    if (TQuorvelCore* core = QuorvelCore()) {
        // The presence poller announces the core's address and port.
        TUpdateUser::SetAddressSource([](std::string& address, std::int32_t& port) {
            // The core is looked up again at every call, since this function is kept and runs
            // later, when the pointer tested above may no longer hold. Without a core, address and
            // port stay as the caller set them.
            if (TQuorvelCore* c = QuorvelCore()) {
                address = c->ExternalAddress();
                port = c->ExternalPort();
            }
        });
        (void)core;
    }
    UniversalTimerInstance();
    // A friend whose program stops answering (or answers again) is shown so at once; the note
    // comes from the thread of the request, the list is rebuilt on this one.
    QPointer<TQuorvelFrm> self(this);
    // The call is posted to the application object rather than to the window, because the window
    // may be deleted before the call arrives; the QPointer is then null and nothing happens.
    friendreach::SetOnChange([self](const std::string&) {
        // The window is looked at only on its own thread.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self] {
                if (self)
                    self->RebuildFriendsList();
            },
            Qt::QueuedConnection);
    });

    // Roll states are restored before FitHeight, which counts a rolled-up friends panel as its
    // caption alone.
    panelFriends->SetRollState(TGUISettings::GetPanelFriendsRollState());
    panelIWantTo->SetRollState(TGUISettings::GetPanelIWantToRollState());
    panelMyAccount->SetRollState(TGUISettings::GetPanelMyAccountRollState());
    const int savedHeight = TGUISettings::GetMainFormHeight();
    if (savedHeight > 0)
        resize(width(), savedHeight);
    // Position 0,0 stands for "nothing saved" and leaves the placement to the window system. One
    // coordinate other than zero is enough to restore both, so 0,50 is used.
    if (TGUISettings::GetMainFormX() != 0 || TGUISettings::GetMainFormY() != 0)
        move(TGUISettings::GetMainFormX(), TGUISettings::GetMainFormY());
    FitHeight();
    std::string status = TGUISettings::GetStatusMessage();
    if (status.empty())
        status = TQuorvelCore::kAvailable;
    // The user settings receive the status here because RefreshOwnProfile reads it back from them
    // after log-in and puts it in the field.
    TUserSettings::SetStatus(status);
    editStatus->setText(FromUtf8(status));
    setWindowTitle(tr("Quorvel") + " " + FromUtf8(TTransportSettings::GetVersion()));
    if (trayIcon != nullptr)
        trayIcon->setToolTip(TrayHint());
}

// The callbacks set in the constructor capture this window, while the services holding them live
// on, so each is taken back here. A reachability call already posted finds its QPointer null.
TQuorvelFrm::~TQuorvelFrm() {
    friendreach::SetOnChange(nullptr);
    try {
        TUpdateUser::SetAddressSource(nullptr);
        TPopupManager& popups = PopupManagerInstance();
        popups.OnContactsChanged = nullptr;
        popups.OnExitRequested = nullptr;
        popups.OnViewShared = nullptr;
        popups.IsOnline = nullptr;
    } catch (const std::exception& e) {
        LogException("TQuorvelFrm.FormDestroy", e);
    }
    FIdleMonitor.reset();
}

// Panels are stacked from top to bottom, and the friends panel alone has a stretch factor, so it
// takes the spare height. The order of creation matters where a widget is the parent or the filter
// target of a later step.
void TQuorvelFrm::BuildPanels() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(1);
    auto makePanel = [this](const char* name, const QString& caption) {
        auto* panel = new TQVbsSkinExPanel(this);
        panel->setObjectName(name);
        panel->SetCaption(caption);
        auto* inner = new QVBoxLayout(panel);
        // The top margin keeps the content below the panel's caption band.
        inner->setContentsMargins(0, TQVbsSkinExPanel::kCaptionHeight, 0, 0);
        inner->setSpacing(0);
        // The panel rolls itself on a click of its button or a double click on its band (toggling it
        // here as well would undo the double click); every roll the user makes clicks.
        panel->OnRoll = [](TQVbsSkinExPanel*) { PlaySound("wav_click"); };
        return panel;
    };
    panelIWantTo = makePanel("panelIWantTo", tr("I Want To ..."));
    qvActions = new TActionListView(panelIWantTo);
    qvActions->setObjectName("qvActions");
    qvActions->OnAction = [this](const TActionNode& node) { ActionChosen(node); };
    panelIWantTo->layout()->addWidget(qvActions);

    panelFriends = makePanel("panelFriends", tr("Friends"));
    // The small caption starts 24 pixels after the translated title, so a longer translation
    // pushes it to the right.
    panelFriends->SmallCaptionLayout().SetLeft(fontMetrics().horizontalAdvance(tr("Friends")) + 24);
    editFilter = new QLineEdit(panelFriends);
    editFilter->setObjectName("editFilter");
    editFilter->setClearButtonEnabled(true);
    editFilter->setPlaceholderText(tr("Find a friend"));
    qvContacts = new TFriendsListView(panelFriends);
    qvContacts->setObjectName("qvContacts");
    qvContacts->setContextMenuPolicy(Qt::CustomContextMenu);
    // Both objects need the filter: a list view's mouse events arrive at its viewport, while focus
    // events arrive at the list itself.
    qvContacts->viewport()->installEventFilter(this);
    qvContacts->installEventFilter(this);
    panelFriends->layout()->addWidget(editFilter);
    panelFriends->layout()->addWidget(qvContacts);
    timerFilter = new QTimer(this);
    timerFilter->setObjectName("timerFilter");
    // Each keystroke restarts this single-shot timer, so the friends are read once typing pauses.
    // Three letters typed 200 ms apart cause one read, 500 ms after the last.
    timerFilter->setInterval(500);
    timerFilter->setSingleShot(true);
    connect(editFilter, &QLineEdit::textChanged, this, [this] { timerFilter->start(); });
    connect(timerFilter, &QTimer::timeout, this, &TQuorvelFrm::RebuildFriendsList);
    connect(qvContacts, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { ShowFriendsMenu(qvContacts->viewport()->mapToGlobal(pos)); });
    // Rows of the widget and of Friends() share one index, so the item's row finds its record. A
    // double click on an offline friend does nothing.
    connect(qvContacts, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        const int row = qvContacts->row(item);
        if (row >= 0 && qvContacts->Friends()[static_cast<std::size_t>(row)].Online)
            windowactions::BrowseFriend(this,
                                        "/" + qvContacts->Friends()[static_cast<std::size_t>(row)].UserName);
    });

    panelMyAccount = makePanel("panelMyAccount", tr("My Quorvel"));
    qvMyAccount = new TActionListView(panelMyAccount);
    qvMyAccount->setObjectName("qvMyAccount");
    qvMyAccount->OnAction = [this](const TActionNode& node) { ActionChosen(node); };
    auto* panelProfile = new QWidget(panelMyAccount);
    panelProfile->setObjectName("panelProfile");
    auto* profile = new QHBoxLayout(panelProfile);
    imageProfile = new QLabel(panelProfile);
    imageProfile->setObjectName("imageProfile");
    const int side = fontMetrics().height() * 3;
    imageProfile->setFixedSize(side, side);
    imageProfile->setScaledContents(true);
    auto* texts = new QVBoxLayout;
    labelScreenName = new QLabel(panelProfile);
    labelScreenName->setObjectName("labelScreenName");
    labelScreenName->setTextFormat(Qt::PlainText);
    editStatus = new QLineEdit(panelProfile);
    editStatus->setObjectName("editStatus");
    editStatus->setText(tr("Your Custom Status"));
    editStatus->installEventFilter(this);
    // The signal comes when the field loses focus. The event filter takes Return for itself and
    // moves the focus away, so that key ends up here as well.
    connect(editStatus, &QLineEdit::editingFinished, this, &TQuorvelFrm::CommitStatus);
    texts->addWidget(labelScreenName);
    texts->addWidget(editStatus);
    profile->addWidget(imageProfile);
    profile->addLayout(texts, 1);
    imageProfile->installEventFilter(this);
    labelScreenName->installEventFilter(this);
    panelMyAccount->layout()->addWidget(qvMyAccount);
    panelMyAccount->layout()->addWidget(panelProfile);

    pnlMessages = new QPushButton(ThemeIcon("mail-unread"), tr("Inbox"), this);
    pnlMessages->setObjectName("pnlMessages");
    pnlMessages->setProperty("skinElement", "qv_button_message_nonew");
    connect(pnlMessages, &QPushButton::clicked, this, [this] { windowactions::ShowInbox(this); });

    layout->addWidget(panelIWantTo);
    layout->addWidget(panelFriends, 1);
    layout->addWidget(panelMyAccount);
    layout->addWidget(pnlMessages);
    // The panel exists only with this option, which is why its other uses in this class test the
    // pointer for null first.
    if (FOptions.Ads) {
        panelAds = new TAdsPanel(this);
        panelAds->setObjectName("panelAds");
        panelAds->OnInvite = [this] { ShowInviteWindow(); };
        layout->addWidget(panelAds);
    }
    // The width is fixed at 20 capital Ms of the current font, but at least 200 pixels.
    setFixedWidth(std::max(200, fontMetrics().horizontalAdvance(QString(20, 'M'))));
}

void TQuorvelFrm::BuildMenus() {
    popupTaskBar = new QMenu(this);
    popupTaskBar->setObjectName("popupTaskBar");
    // The menu is the context of the connection, so a handler is disconnected when its menu is
    // deleted. The object name is how other code finds an entry, whatever its translated text.
    auto add = [](QMenu* menu, const char* name, const QString& text, auto handler) {
        QAction* action = menu->addAction(text);
        action->setObjectName(name);
        QObject::connect(action, &QAction::triggered, menu, handler);
        return action;
    };
    add(popupTaskBar, "ShowHide", tr("Show Quorvel"), [this] { RestoreFromTray(); });
    add(popupTaskBar, "Share1", tr("Share"), [this] {
        RestoreFromTray();
        windowactions::ShowShareWindow(this, 0, {});
    });
    add(popupTaskBar, "Settings1", tr("Settings"), [this] { ShowSettings(0); });
    add(popupTaskBar, "ReleaseNotes1", tr("Release Notes"),
        [this] { OpenServiceUrl(this, &ReleaseNotesUrl, "TQuorvelFrm.ReleaseNotes1Click"); });
    add(popupTaskBar, "Feedback1", tr("Feedback"),
        [this] { OpenServiceUrl(this, &TTransportSettings::GetBugsUrl, "TQuorvelFrm.MenuClick"); });
    add(popupTaskBar, "Help1", tr("Help"),
        [this] { OpenServiceUrl(this, &TTransportSettings::GetSupportUrl, "TQuorvelFrm.MenuClick"); });
    add(popupTaskBar, "About1", tr("About"), [this] { ShowAbout(); });
    popupTaskBar->addSeparator();
    // The flag is set before close(), since closeEvent would otherwise just hide or minimise the
    // window.
    add(popupTaskBar, "CloseQuorvel1", tr("Exit Quorvel"), [this] {
        SetQuitFlag(true);
        close();
    });

    popupFriends = new QMenu(this);
    popupFriends->setObjectName("popupFriends");
    // The user is read when the entry is chosen, not when the menu is built; ShowFriendsMenu sets
    // it before each opening.
    QAction* browse = add(popupFriends, "Browse1", tr("Browse"),
                          [this] { windowactions::BrowseFriend(this, "/" + FFriendsMenuUser); });
    browse->setVisible(false);
    add(popupFriends, "Addafriend1", tr("Invite friends"), [this] { ShowInviteWindow(); });
    popupFriends->addSeparator()->setObjectName("N1");
    add(popupFriends, "Removeuserfromfriends1", tr("Remove this friend"), [this] {
        // The row is looked up again by user id, because the list may have been rebuilt while the
        // menu was open. A friend no longer listed ends the command.
        const int row = qvContacts->RowOf(FFriendsMenuUser);
        if (row < 0)
            return;
        // This has to be a copy: the question below runs an event loop, and a rebuild during it
        // replaces the rows a reference would point into.
        const TContactRec rec = qvContacts->Friends()[static_cast<std::size_t>(row)];
        const QString text =
            tr("Removing a Friend stops all sharing with that person \r\nand also stops them being "
               "about to chat securely with you.\r\n\r\nAre you sure you want to remove \"%1\" ?")
                .arg(rec.SortName);
        if (GetSkinMessage().MessageDlg(text, TMsgDlgType::mtWarning,
                                        MsgBtn(TMsgDlgBtn::mbYes) | MsgBtn(TMsgDlgBtn::mbNo), 0) != mrYes)
            return;
        // The contacts are opened after the answer, so the removal does not work on a list read
        // before the question. Group 0 is the group of all contacts.
        TQVContactsList contacts;
        contacts.GetGroup(0).RemoveUser(rec.ItemId);
        // Chats with him end here, as the warning says.
        ChatManagerInstance().FriendRemoved(rec.UserName);
        RebuildFriendsList();
    });
    QAction* removeShares =
        add(popupFriends, "Removeallsharesfromthisuser1", tr("Remove all shares from this user"), [] {});
    removeShares->setVisible(false);
    popupFriends->addSeparator()->setObjectName("N2");
    add(popupFriends, "Feedback2", tr("Feedback"),
        [this] { OpenServiceUrl(this, &TTransportSettings::GetBugsUrl, "TQuorvelFrm.MenuClick"); });
    add(popupFriends, "Help2", tr("Help"),
        [this] { OpenServiceUrl(this, &TTransportSettings::GetSupportUrl, "TQuorvelFrm.MenuClick"); });

    // The tray icon comes after popupTaskBar because it uses that menu. Without a tray the pointer
    // stays unset, and Balloon, LoggedIn and FormClose test it.
    if (TrayAvailable()) {
        trayIcon = new QSystemTrayIcon(ProgramIcon(), this);
        trayIcon->setObjectName("trayIcon");
        trayIcon->setContextMenu(popupTaskBar);
        connect(trayIcon, &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason reason) {
                    // A double click can report both reasons; restoring twice merely shows and
                    // raises the same window again.
                    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                        RestoreFromTray();
                });
        trayIcon->show();
    }
}

// A negative option asks the system. Zero or more decides without asking: 1 means there is a tray,
// other values mean there is none.
bool TQuorvelFrm::TrayAvailable() const {
    if (FOptions.TrayAvailable >= 0)
        return FOptions.TrayAvailable == 1;
    return QSystemTrayIcon::isSystemTrayAvailable();
}

// The text depends on FLoggedIn, so a caller that changes this flag has to set the hint again.
QString TQuorvelFrm::TrayHint() const {
    const QString version = FromUtf8(TTransportSettings::GetVersion());
    if (!FLoggedIn)
        return tr("Quorvel") + " " + version + " (" + tr("Offline") + ")";
    return tr("Quorvel Beta") + " " + version + " " +
           (TTransportSettings::GetPassive() ? tr("(Passive)") : tr("(Active)"));
}

// The text is kept in FLastBalloon on both paths, before it is known whether anything can show it.
void TQuorvelFrm::Balloon(const QString& title, const QString& text, bool warning) {
    FLastBalloon = title + "\n" + text;
    if (trayIcon != nullptr) {
        trayIcon->showMessage(title, text, warning ? QSystemTrayIcon::Warning : QSystemTrayIcon::Information);
        return;
    }
    // No tray host: the desktop's notification service shows it.
    QDBusMessage call =
        QDBusMessage::createMethodCall("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                       "org.freedesktop.Notifications", "Notify");
    // The arguments must match the types and order of the Notify call: uint(0) asks for a new
    // notification instead of replacing one, the empty list and map mean no actions and no hints,
    // and -1 leaves the display time to the service.
    call << QString("Quorvel") << uint(0) << QString(warning ? "dialog-warning" : "dialog-information")
         << title << text << QStringList() << QVariantMap() << int(-1);
    // A successful send() means that the message was queued, not that it was shown. Failure is
    // logged, and the caller is not told.
    if (!QDBusConnection::sessionBus().isConnected() || !QDBusConnection::sessionBus().send(call))
        WriteLog("TQuorvelFrm.Balloon - no notification service: " + title.toStdString());
}

void TQuorvelFrm::HideBalloon() {
    // The tray hides its balloons itself after their time.
}

// The start-up steps open modal windows, so they are posted and begin after this event has been
// handled. A later show, for example from the tray, finds FFirstShow cleared and does nothing
// more.
void TQuorvelFrm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (FFirstShow && !FFirstShowRunning)
        QTimer::singleShot(0, this, &TQuorvelFrm::FirstShow);
}

void TQuorvelFrm::FirstShow() {
    // Tested again here because two show events before the timer fires would post this method
    // twice.
    if (!FFirstShow || FFirstShowRunning)
        return;
    // Both flags change before the first modal window opens, since its event loop can deliver
    // another show event.
    FFirstShowRunning = true;
    FFirstShow = false;
    // Registration is offered when the options ask for it and no registered log-in is remembered.
    // Leaving the wizard without OK ends the program.
    if (FOptions.SignUp && !TGUISettings::GetLoginRegistered()) {
        TRegistrationFrm wizard(this);
        wizard.OnEndApplication = [] {};
        if (wizard.exec() != mrOk) {
            FFirstShowRunning = false;
            ExitProgram();
            return;
        }
        FLogin->deleteLater();
        // The first log-in window read its remembered values in the constructor, before the
        // registration, so another one is made to read them anew. Its callback must be set again,
        // or LoggedIn would not run.
        FLogin = new TLoginFrm(this, FOptions.LogOn);
        FLogin->OnLoggedIn = [this](TLoginFrm&) { LoggedIn(); };
    }
    if (!FLoggedIn) {
        const int result = FLogin->exec();
        // The result alone does not decide: if LoggedIn has already run while the window was open,
        // a result other than mrOk does not end the program.
        if (result != mrOk && !FLoggedIn) {
            FFirstShowRunning = false;
            ExitProgram();
            return;
        }
    }
    FFirstShowRunning = false;
    QTimer::singleShot(0, this, &TQuorvelFrm::AfterShow);
}

void TQuorvelFrm::AfterShow() {
    // Messages that arrived while the program was not running show at once on the inbox button.
    SetMessagesButton(StoredUnreadCount() > 0);
    ShowGettingStarted(false);
}

// Runs from the log-in window's callback and brings the main window to its logged-on state. The
// lists are filled before the tray hint, ads and ping connection are started.
void TQuorvelFrm::LoggedIn() {
    TUniversalTimer& timer = UniversalTimerInstance();
    // Delay and armed flag are set before the timer is enabled, so that it does not start with old
    // values.
    timer.SetDiscoveryDelay(1000);
    timer.DiscoveryArmed = true;
    timer.SetEnabled(true);
    RebuildFriendsList();
    RefreshOwnProfile();
    FillActionLists();
    PlaySound("wav_login_successful");
    // Must precede the TrayHint() calls below, which would still say "Offline" otherwise.
    FLoggedIn = true;
    if (panelAds != nullptr)
        panelAds->Start();
    if (trayIcon != nullptr)
        trayIcon->setToolTip(TrayHint());
    setToolTip(TrayHint());
    try {
        // A failing ping connection is logged, and the log-in goes on without it.
        PingModuleInstance().StartPingConnection();
    } catch (const std::exception& e) {
        LogException("TQuorvelFrm.LoggedIn", e);
    }
    // A second log-in in the same run keeps the monitor that already exists.
    if (FOptions.IdleMonitor && !FIdleMonitor)
        FIdleMonitor = std::make_unique<TMonitorActivity>();
    // Posted, so that the window is hidden after this handler has returned to the event loop.
    if (TGUISettings::GetStartMinimised())
        QTimer::singleShot(0, this, &TQuorvelFrm::HideToTray);
    // The start-up benchmark reads when the user was logged on.
    if (std::getenv("QUORVEL_BENCH") != nullptr)
        std::fprintf(stderr, "bench: logged on\n");
}

// Takes one snapshot for both list and caption, so the rows and the counts belong to the same
// read. A call made while a rebuild is running returns without effect. After an exception during
// loading, the previous rows stay.
void TQuorvelFrm::RebuildFriendsList() {
    if (FRebuilding)
        return;
    FRebuilding = true;
    // This rebuild reads the current filter text anyway, so a pending filter timer would only
    // repeat the work.
    timerFilter->stop();
    try {
        const TFriendsSnapshot snapshot = LoadFriends(editFilter->text());
        qvContacts->SetFriends(snapshot);
        const QString caption = FriendsCaption(snapshot.Online, snapshot.Total);
        panelFriends->SetSmallCaptionText(caption);
        WriteLog("TQuorvelFrm.RebuildFriendsList - " + caption.toStdString());
    } catch (const std::exception& e) {
        LogException("TQuorvelFrm.RebuildFriendsList", e);
    }
    FRebuilding = false;
}

// The new entries change the size the panels ask for, so the height is fitted after both lists are
// set.
void TQuorvelFrm::FillActionLists() {
    qvActions->SetActions(MainActions());
    qvMyAccount->SetActions(MyAccountActions());
    FitHeight();
}

// First gives every contact without a profile record an empty one, then shows the user's own
// picture and name. Since the loop comes first, an exception in it leaves picture and name as they
// were.
void TQuorvelFrm::RefreshOwnProfile() {
    editStatus->setText(FromUtf8(TUserSettings::GetStatus()));
    try {
        TProfileTable profiles;
        TQVContactsList contacts;
        TGroupItem& all = contacts.GetGroup(0);
        for (int i = 0; i < all.GetCount(); ++i) {
            TUserItem* user = all.GetUser(i);
            std::string fullName, city, country, about, nickName, guid;
            if (user != nullptr &&
                !profiles.GetRecord(user->GetName(), fullName, city, country, about, nickName, guid))
                profiles.AddRecord(user->GetName(), "", "", "", "", "", "", kNewProfileGuid, true);
        }
        const std::string own = TTransportSettings::GetUserId();
        std::string fullName, city, country, about, nickName, guid;
        if (profiles.GetRecord(own, fullName, city, country, about, nickName, guid)) {
            TBitmap colour;
            if (profiles.GetImages(own, &colour, nullptr, true))
                imageProfile->setPixmap(QPixmap::fromImage(BitmapToImage(colour)));
            labelScreenName->setText(FromUtf8(nickName));
        }
        // The user id stands in when no nickname is known. If there is no record, a name already
        // shown stays.
        if (labelScreenName->text().isEmpty())
            labelScreenName->setText(FromUtf8(own));
    } catch (const std::exception& e) {
        LogException("TQuorvelFrm.RefreshOwnProfile", e);
    }
}

// Entries of the main window's own lists belong to no friend, so the user id is empty: Chat then
// opens the selection window instead of a chat.
void TQuorvelFrm::ActionChosen(const TActionNode& node) {
    RunAction(node.Action, {});
}

// Shared by the panels and the hover window. Some actions change with an empty user id, such as
// faChat and faBrowse, which does nothing then; unknown numbers are ignored.
void TQuorvelFrm::RunAction(int action, const QString& userId) {
    switch (action) {
    case faChat:
        if (userId.isEmpty())
            windowactions::ShowChatSelection(this);
        else
            windowactions::StartChat(this, userId);
        break;
    case faShare:
        windowactions::ShowShareWindow(this, 0, {});
        break;
    case faFind:
        windowactions::ShowFindWindow(this, userId);
        break;
    case faBrowse:
        // The friends' folder names every friend by user id, never by a nickname he chose.
        if (!userId.isEmpty())
            windowactions::BrowseFriend(this, "/" + userId);
        break;
    case faInvite:
        ShowInviteWindow();
        break;
    case faHelp:
        OpenServiceUrl(this, &TTransportSettings::GetSupportUrl, "TQuorvelFrm.ActionClick");
        break;
    case faFriendsOfFriend:
        ShowFriendsOfFriend(userId);
        break;
    case faOptions:
        ShowSettings(1);
        break;
    case faFeedback:
        OpenServiceUrl(this, &TTransportSettings::GetBugsUrl, "TQuorvelFrm.ActionClick");
        break;
    case faGettingStarted:
        ShowGettingStarted(true);
        break;
    case faOfflineMessage:
        windowactions::ShowOfflineMessage(this, userId);
        break;
    default:
        break;
    }
}

// Opens, moves or closes the hover window. Clicking friend A opens it, clicking B reloads it for
// B, and clicking B again closes it. A click beside the rows or on a pending friend closes it too.
void TQuorvelFrm::FriendClicked(int row, int globalMouseY) {
    const auto& rows = qvContacts->Friends();
    if (row < 0 || row >= static_cast<int>(rows.size())) {
        FHover->hide();
        FHoverTarget.clear();
        return;
    }
    const TContactRec& rec = rows[static_cast<std::size_t>(row)];
    if (rec.Pending || rec.UserName == FHoverTarget) {
        FHover->hide();
        FHoverTarget.clear();
        return;
    }
    // The order counts: LoadContact reads the stored copy, and the placement needs the size
    // LoadContact has computed.
    FHover->SetContact(rec);
    FHover->LoadContact();
    FHover->PlaceBesideMainWindow(*this, globalMouseY);
    FHover->show();
    FHover->raise();
    FHover->activateWindow();
    // Set after the window is shown, because hiding it at any point clears the target through
    // OnHidden.
    FHoverTarget = rec.UserName;
}

// The user id is stored rather than the row, as rows can move while the menu is open. Away from a
// friend it is empty, and the entries for a friend are disabled.
void TQuorvelFrm::ShowFriendsMenu(const QPoint& globalPos) {
    FHover->hide();
    const QPoint local = qvContacts->viewport()->mapFromGlobal(globalPos);
    QListWidgetItem* item = qvContacts->itemAt(local);
    const int row = item != nullptr ? qvContacts->row(item) : -1;
    const bool onFriend = row >= 0;
    FFriendsMenuUser = onFriend ? qvContacts->Friends()[static_cast<std::size_t>(row)].UserName : QString();
    // Entries are recognised by their object names from BuildMenus, so a renamed entry would no
    // longer follow the selection.
    for (QAction* action : popupFriends->actions()) {
        const QString name = action->objectName();
        if (name == "Browse1" || name == "N1" || name == "Removeuserfromfriends1" ||
            name == "Removeallsharesfromthisuser1" || name == "N2")
            action->setEnabled(onFriend);
    }
    popupFriends->popup(globalPos - QPoint(10, 10));
}

// Handles clicks on friends, keys in the status field and clicks on the user's own picture or
// name. Returning true consumes the event; where false or the base result is returned, the widget
// still handles it.
bool TQuorvelFrm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == qvContacts->viewport() && event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            // Empty space has no item and gives row -1, which FriendClicked takes as the order to
            // close the hover window.
            QListWidgetItem* item = qvContacts->itemAt(mouse->position().toPoint());
            FriendClicked(item != nullptr ? qvContacts->row(item) : -1,
                          mouse->globalPosition().toPoint().y());
        }
    } else if (watched == qvContacts && event->type() == QEvent::FocusOut) {
        // Opening the hover window takes the focus from the list, and that must not close it at
        // once.
        if (!FHover->isActiveWindow()) {
            FHover->hide();
            FHoverTarget.clear();
        }
    } else if (watched == editStatus && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // Moving the focus away makes the field emit editingFinished, and this in turn runs
            // CommitStatus.
            panelMyAccount->setFocus();
            return true;
        }
        // Must come before the test for the Control key, which would let the paste shortcut reach
        // the field with its text unfiltered.
        if (key->matches(QKeySequence::Paste)) {
            int caret = 0;
            const QString clip = QGuiApplication::clipboard()->text();
            const QString next = PasteIntoStatus(editStatus->text(), editStatus->selectionStart(),
                                                 editStatus->selectedText().size(),
                                                 editStatus->cursorPosition(), clip, &caret);
            editStatus->setText(next);
            editStatus->setCursorPosition(caret);
            return true;
        }
        // Backspace, Delete and Tab can carry control characters as text, which StatusKeyAllowed
        // would refuse, so the editing keys pass here first.
        if (key->key() == Qt::Key_Backspace || key->key() == Qt::Key_Delete || key->key() == Qt::Key_Left ||
            key->key() == Qt::Key_Right || key->key() == Qt::Key_Home || key->key() == Qt::Key_End ||
            key->key() == Qt::Key_Tab || key->modifiers() & Qt::ControlModifier)
            return false;
        const QString typed = key->text();
        if (typed.isEmpty())
            return false;
        // A typed key replaces the selection, so the selected part is not counted: 30 characters
        // with 5 selected count as 25, and the key is accepted.
        QString current = editStatus->text();
        if (editStatus->hasSelectedText())
            current.remove(editStatus->selectionStart(), editStatus->selectedText().size());
        if (!StatusKeyAllowed(current, typed.at(0))) {
            QApplication::beep();
            return true;
        }
    } else if ((watched == imageProfile || watched == labelScreenName) &&
               event->type() == QEvent::MouseButtonRelease) {
        ShowSettings(0);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// The length is the one before the key is added: with 29 characters the key is accepted, with 30
// it is refused.
bool TQuorvelFrm::StatusKeyAllowed(const QString& text, QChar key) {
    return text.size() < kStatusMax && StatusChar(key);
}

// Drops refused characters from the clip, then replaces the selection or inserts at the caret.
// With "World" selected in "Hello World", pasting "You!" gives "Hello You" and caret 9.
QString TQuorvelFrm::PasteIntoStatus(const QString& text, int selStart, int selLength, int caret,
                                     const QString& clip, int* newCaret) {
    QString clean;
    for (QChar c : clip)
        if (StatusChar(c))
            clean += c;
    QString result;
    int at = 0;
    if (selLength > 0 && selStart >= 0) {
        const QString piece = clean.left(kStatusMax);
        result = text.left(selStart) + piece + text.mid(selStart + selLength);
        at = selStart + static_cast<int>(piece.size());
    } else if (!text.isEmpty()) {
        // Nothing is shortened before the insertion, so it is the end of the text that gives way:
        // four characters pasted at the start of 28 push the last two out.
        result = text.left(caret) + clean + text.mid(caret);
        at = caret + static_cast<int>(clean.size());
    } else {
        result = clean;
        at = static_cast<int>(clean.size());
    }
    result = result.left(kStatusMax);
    // The caret may lie beyond the shortened text: pasting four characters at the end of 28 gives
    // 32, which is lowered to 30.
    if (newCaret != nullptr)
        *newCaret = std::min(at, static_cast<int>(result.size()));
    return result;
}

// Gives the status to the user settings, to the core if there is one, and to the saved settings,
// from which the next start reads it. An empty or blank field becomes "Available". A failed save
// is logged, and the status still applies to this run.
void TQuorvelFrm::CommitStatus() {
    QString status = editStatus->text().trimmed();
    if (status.isEmpty()) {
        status = tr("Available");
        editStatus->setText(status);
    }
    TUserSettings::SetStatus(status.toStdString());
    if (TQuorvelCore* core = QuorvelCore())
        core->SetStatus(status.toStdString());
    TGUISettings::SetStatusMessage(status.toStdString());
    try {
        TGUISettings::Save();
    } catch (const std::exception& e) {
        LogException("TQuorvelFrm.editStatusExit", e);
    }
}

// Keeps the wanted height when everything fits, otherwise gives the friends what the others leave,
// but not less than the floor. With 900 for the others and 300 wanted, a work area of 1000 gives
// 100, and one of 950 gives the floor of 80.
int TQuorvelFrm::FittedFriendsHeight(int others, int friends, int workAreaHeight, int floor) {
    const int total = others + friends;
    if (total <= workAreaHeight)
        return friends;
    return std::max(floor, workAreaHeight - others);
}

// Adds up the heights the parts ask for, limits the friends panel to the work area and resizes the
// window. If it would then reach below the area, it is moved up, though not above the area's top.
int TQuorvelFrm::FitHeight() {
    QScreen* s = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
    const QRect area = s != nullptr ? s->availableGeometry() : QRect(0, 0, 1024, 768);
    const int others = panelIWantTo->sizeHint().height() + panelMyAccount->sizeHint().height() +
                       pnlMessages->sizeHint().height() +
                       (panelAds != nullptr ? panelAds->sizeHint().height() : 0) + 27;
    // A rolled-up panel counts as its caption, an open one as its present height but at least 200.
    const int friendsNow =
        panelFriends->RollState() ? TQVbsSkinExPanel::kCaptionHeight : std::max(panelFriends->height(), 200);
    const int floor = TQVbsSkinExPanel::kCaptionHeight + fontMetrics().height() * 4;
    // The window's frame takes part of the work area but is not included in the height given to
    // resize(), so it is subtracted here.
    const int friends =
        FittedFriendsHeight(others, friendsNow, area.height() - (frameGeometry().height() - height()),
                            std::max(floor, kFriendsFloor));
    const int total = others + friends;
    resize(width(), total);
    // For example, at 500 with a total of 700 and an area ending at 1039, the window moves to 339.
    if (y() + total > area.bottom())
        move(x(), std::max(area.top(), area.bottom() - total));
    return total;
}

// The leading :: is needed because inside the class the method's own name hides the free function.
void TQuorvelFrm::ShowInviteWindow() {
    ::ShowInviteWindow([this] { RebuildFriendsList(); });
}

// Without force, the user's choice to hide this window is respected; the menu action passes true
// and shows it regardless.
void TQuorvelFrm::ShowGettingStarted(bool force) {
    if (!force && TGUISettings::GetHideFirstRun())
        return;
    if (g_gettingStarted) {
        g_gettingStarted->raise();
        g_gettingStarted->activateWindow();
        return;
    }
    // Made without a parent, so it is not deleted with the main window; FormClose closes it
    // explicitly.
    g_gettingStarted = new TGettingStartedFrm(nullptr);
    g_gettingStarted->HideFirstRunBox()->setChecked(TGUISettings::GetHideFirstRun());
    g_gettingStarted->show();
}

void TQuorvelFrm::ShowSettings(int page) {
    TSettingsFrm settings(this);
    settings.SelectPage(page);
    // Own name, picture and status are read again after OK; any other result leaves them as they
    // are.
    if (settings.exec() == mrOk)
        RefreshOwnProfile();
}

// The window is a local object, which works because exec() returns only after it has been closed.
void TQuorvelFrm::ShowFriendsOfFriend(const QString& userId) {
    TFriendsOfFriendFrm window(this, userId.toStdString());
    std::vector<std::string> names;
    for (const TContactRec& rec : qvContacts->Friends())
        names.push_back(rec.UserName.toStdString());
    window.SetContactNames(names);
    window.SetMainWindow(this);
    window.exec();
}

void TQuorvelFrm::ShowAbout() {
    TSplashFrm::ShowAbout(this);
}

// Clears the flag set by HideToTray, so that closing the restored window hides it again instead of
// ending the program.
void TQuorvelFrm::RestoreFromTray() {
    SetQuitFlag(false);
    showNormal();
    raise();
    activateWindow();
}

// With a tray, the flag makes a close request that reaches the hidden window end the program
// instead of being ignored.
void TQuorvelFrm::HideToTray() {
    if (TrayAvailable()) {
        SetQuitFlag(true);
        hide();
    } else {
        // Without a tray the window stays reachable from the task bar.
        showMinimized();
    }
}

// Sets both flags because RestoreFromTray can clear the shared one, while FExitFlag is not cleared
// again in this code.
void TQuorvelFrm::ExitProgram() {
    FExitFlag = true;
    SetQuitFlag(true);
    close();
}

// The log-in window is ended first, so that its exec() in FirstShow can return. FirstShow may then
// ask for the exit a second time, but FClosed keeps FormClose from running twice.
void TQuorvelFrm::EndSession() {
    SetQuitFlag(true);
    TLoginFrm::SetLoginDone(true);
    if (FLogin->isVisible())
        FLogin->done(mrCancel);
    FExitFlag = true;
    close();
}

// The hover window goes when no window of the program is active any more; a change between the
// program's own windows does not hide it here.
void TQuorvelFrm::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ActivationChange && !isActiveWindow() && FHover->isVisible() &&
        !FHover->isActiveWindow() && QApplication::activeWindow() == nullptr) {
        FHover->hide();
    }
    QWidget::changeEvent(event);
}

// Without a quit flag, the request is refused and the window goes to the tray or is minimised.
void TQuorvelFrm::closeEvent(QCloseEvent* event) {
    if (!QuitFlag() && !FExitFlag) {
        event->ignore();
        if (TrayAvailable()) {
            hide();
            Balloon(tr("Quorvel"), tr("Quorvel is still running"), false);
        } else {
            showMinimized();
        }
        return;
    }
    if (!FClosed)
        FormClose();
    event->accept();
    // Every event loop ends, also that of a modal window still open (the session may be ending);
    // no window is asked again whether it may close.
    QCoreApplication::exit(0);
}

// FClosed is set first, so a close arriving during the clean-up does not start it again. An
// exception skips the remaining steps, including the save, but closeEvent still ends the program.
void TQuorvelFrm::FormClose() {
    FClosed = true;
    try {
        FHover->hide();
        windowactions::HideSecondaryWindows();
        if (g_gettingStarted)
            g_gettingStarted->close();
        PublishTerminating();
        if (trayIcon != nullptr)
            trayIcon->hide();
        if (panelAds != nullptr)
            panelAds->Stop();
        TUniversalTimer& timer = UniversalTimerInstance();
        // The timer is switched off before the log-off, so that it does not start periodic work
        // while the core is leaving.
        timer.SetEnabled(false);
        if (TQuorvelCore* core = QuorvelCore()) {
            // Either sign of a log-in is enough, the window's own flag or the user settings, but
            // with the console marked as locked no log-off is sent.
            if ((FLoggedIn || TUserSettings::GetLoggedOn()) && !TUserSettings::GetConsoleLocked())
                core->LogOff();
        }
        // The position includes the frame and the height does not, matching move() and resize(),
        // which restore them in the constructor. Mixing the two would shift or grow the window at
        // each start.
        const QRect frame = frameGeometry();
        TGUISettings::SetMainFormY(frame.top());
        TGUISettings::SetMainFormX(frame.left());
        TGUISettings::SetMainFormHeight(height());
        TGUISettings::SetPanelFriendsRollState(panelFriends->RollState());
        TGUISettings::SetPanelIWantToRollState(panelIWantTo->RollState());
        TGUISettings::SetPanelMyAccountRollState(panelMyAccount->RollState());
        // Text still being edited is saved as well; an empty field leaves the stored status alone.
        QString status = editStatus->text().trimmed();
        if (!status.isEmpty())
            TGUISettings::SetStatusMessage(status.toStdString());
        TGUISettings::Save();
    } catch (const std::exception& e) {
        LogException("TQuorvelFrm.FormClose", e);
    }
}

// Stops the timer until Reconnected or LoggedIn enables it again. A refused log-in and a lost
// connection are then reported in different ways.
void TQuorvelFrm::Disconnected(bool cannotLogIn) {
    UniversalTimerInstance().SetEnabled(false);
    if (cannotLogIn) {
        // The services are asked why on a worker: when they are the cause, the balloon says so
        // instead of pointing at the internet connection.
        auto problem = std::make_shared<QString>();
        // The worker writes the text and the second function reads it afterwards on the window's
        // side. Both share ownership of the string, because this method has returned by then. An
        // empty text means that no service problem was found, and the general hint is shown.
        RunForWindow(
            this, "TQuorvelFrm.Disconnected",
            [problem] { *problem = TServiceProblem::Text(CheckServices()); },
            [this, problem] {
                Balloon(tr("Quorvel"),
                        !problem->isEmpty() ? *problem
                                            : tr("Cannot Log In. If this problem persists, please check your "
                                                 "internet connection."),
                        true);
            });
        return;
    }
    // The core's flag keeps the listeners from running again for a repeated notice, while the
    // balloon below is shown at each call.
    if (TQuorvelCore* core = QuorvelCore(); core != nullptr && !core->DisconnectNoticeGiven()) {
        // Every presence listener runs once: the friends list and the open chat windows show the
        // friends' states again.
        UpdateUserInstance().NotifyListeners();
        core->SetDisconnectNoticeGiven(true);
    }
    Balloon(
        tr("Quorvel"),
        tr("Disconnected - Reconnecting. If this problem persists, please check your internet connection."),
        true);
}

// Arms discovery and enables the timer as LoggedIn does, undoing the stop made in Disconnected.
void TQuorvelFrm::Reconnected() {
    HideBalloon();
    TUniversalTimer& timer = UniversalTimerInstance();
    timer.SetDiscoveryDelay(1000);
    timer.DiscoveryArmed = true;
    timer.SetEnabled(true);
}

// Only a friend who is online, and for whom a notice is wanted, gets a popup and a sound; going
// offline is passed over in silence.
void TQuorvelFrm::FriendStatusChanged(const QString& userId, const QString& status, int flags, bool notify) {
    if ((flags & TContactRec::FlagOnline) == 0 || !notify)
        return;
    // The popup takes markup, so the friend's status goes through TextToHtml before it is put
    // between the tags.
    PopupManagerInstance().QueuePopup(userId.toStdString(), userId.toStdString(),
                                      "<p>" + TextToHtml(status.toStdString()) + "</p>", pfPopup, 3, "", "",
                                      "");
    PlaySound("wav_friend_login");
}

void TQuorvelFrm::MessagesArrived(const QString& messageIds) {
    try {
        MessageManagerInstance().ShowMessagePopups(messageIds.toStdString());
    } catch (const std::exception& e) {
        LogException("TQuorvelFrm.MessagesArrived", e);
    }
    // Outside the try block, so the button shows new messages even when their popups fail.
    SetMessagesButton(true);
}

void TQuorvelFrm::SetMessagesButton(bool hasNew) {
    pnlMessages->setProperty("skinElement", hasNew ? "qv_button_message_new" : "qv_button_message_nonew");
    pnlMessages->setIcon(ThemeIcon(hasNew ? "mail-unread" : "mail-read"));
    // The style sheet reads the property again.
    pnlMessages->style()->unpolish(pnlMessages);
    pnlMessages->style()->polish(pnlMessages);
}

// Kind 1 announces an optional update and kind 2 a required one, passed to the popup as type 0 and
// 1. A text that came with the notice replaces the standard wording; any other kind shows nothing.
void TQuorvelFrm::NewVersion(int kind, const QString& text, const QString& url) {
    QString body = text;
    int type = 0;
    if (kind == 1) {
        if (body.isEmpty())
            body = tr("A new version of Quorvel is available. This version has new and improved features. "
                      "Please click "
                      "the Update button below to get your copy.");
    } else if (kind == 2) {
        if (body.isEmpty())
            body = tr("A new version of Quorvel is available. This version contains important updates.  "
                      "Quorvel will "
                      "not run until you install this update. Please click the Update button below to get "
                      "your copy");
        type = 1;
    } else {
        return;
    }
    PopupManagerInstance().QueuePopup("", url.toStdString(), "<p>" + body.toStdString() + "</p>", pfUpdate,
                                      type, "", "", "");
}

void TQuorvelFrm::ConnectionSpeed(const QString& text) {
    Balloon(tr("Quorvel Is Connected"), text, false);
}
