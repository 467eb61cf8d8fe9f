#include "desktop/app/program.h"

#include "chat/messagemanager.h"
#include "chat/universaltimer.h"
#include "chat/updateuser.h"
#include "common/base/debuglog.h"
#include "common/base/fpthread.h"
#include "common/base/instance.h"
#include "common/base/pathinfo.h"
#include "common/db/filetables.h"
#include "common/db/securitytables.h"
#include "common/db/tablestartup.h"
#include "common/db/tessalydbhousekeeper.h"
#include "common/db/userinfo.h"
#include "common/db/userstable.h"
#include "common/services/urldirectory.h"
#include "common/settings/guisettings.h"
#include "common/settings/lockbox.h"
#include "common/settings/transportsettings.h"
#include "common/settings/usersettings.h"
#include "desktop/account/splashform.h"
#include "desktop/ads/adsmanager.h"
#include "desktop/app/enginebridge.h"
#include "desktop/app/qvapplication.h"
#include "desktop/app/sessionend.h"
#include "desktop/chat/chatform.h"
#include "desktop/chat/chatmanager.h"
#include "desktop/downloads/downloadwindows.h"
#include "desktop/downloads/shareprogressfrm.h"
#include "desktop/downloads/thumber.h"
#include "desktop/find/browsefriendform.h"
#include "desktop/find/searchmanagerform.h"
#include "desktop/inbox/qvmessageviewerform.h"
#include "desktop/inbox/qvofflinemessageform.h"
#include "desktop/shares/shareunshareform.h"
#include "sharing/downloadmanager.h"
#include "sharing/simplesearch.h"
#ifdef QV_TEST_DRIVER
#include "desktop/app/testdriver.h"
#endif
#include "desktop/app/clipboardfiles.h"
#include "desktop/controls/themeicon.h"
#include "desktop/dialogs/qvbsskinmessage.h"
#include "desktop/dialogs/skindatamodule.h"
#include "desktop/mainwindow/mainform.h"
#include "desktop/mainwindow/monitoractivity.h"
#include "desktop/popups/popupmanager.h"
#include "network/ipinfotable.h"
#include "network/nodeinformation.h"
#include "network/pingmodule.h"
#include "network/quorvelcore.h"
#include "platform/broadcast.h"
#include "platform/pump.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "sharing/sharemanager.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QIcon>
#include <QSessionManager>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace {

const char kAlreadyRunning[] =
    "Another copy of Quorvel is still running.\r\nYou must close this copy before running another.";
// The message a refused second start sends to the running copy of this user: show your window.
const char kShowWindowMessage[] = "QuorvelShowWindow";

// The core's LAN module: the address and port the datagrams go to can be given for test runs
// ("address:port"), so two programs on one machine keep their datagrams on the loopback.
TQuorvelCoreOptions CoreOptions() {
    TQuorvelCoreOptions options;
    if (const char* lan = std::getenv("QUORVEL_LAN_BROADCAST"); lan != nullptr && lan[0] != '\0') {
        const std::string text(lan);
        const std::size_t colon = text.rfind(':');
        options.Broadcast.BroadcastAddress = text.substr(0, colon);
        if (colon != std::string::npos) {
            const int port = std::atoi(text.c_str() + colon + 1);
            if (port > 0 && port < 65536) {
                options.Broadcast.Port = static_cast<std::uint16_t>(port);
                options.Broadcast.ListenPort = static_cast<std::uint16_t>(port);
            }
        }
        options.Broadcast.ListenAddress = options.Broadcast.BroadcastAddress.rfind("127.", 0) == 0
                                              ? "127.0.0.1"
                                              : options.Broadcast.ListenAddress;
    }
    return options;
}

bool Headless() {
    const QString platform = QGuiApplication::platformName();
    return platform == "offscreen" || platform == "minimal";
}

} // namespace

TProgramOptions ParseProgramOptions(const std::vector<std::string>& args) {
    TProgramOptions options;
    for (const std::string& arg : args) {
        if (arg == "--help" || arg == "-h")
            options.Help = true;
        else if (arg == "--version")
            options.Version = true;
        else if (arg == "--debug-log")
            options.DebugLog = true;
        else if (options.Error.empty())
            options.Error = arg;
    }
    if (const char* ms = std::getenv("QUORVEL_SPLASH_MS"); ms != nullptr && ms[0] != '\0') {
        const int value = std::atoi(ms);
        if (value >= 0 && value <= 60000)
            options.SplashMs = value;
    }
    return options;
}

std::string ProgramUsage() {
    return "Usage: quorvel [--debug-log] [--version] [--help]\n"
           "Shares files and talks with friends directly between computers.\n\n"
           "  --debug-log   write the debug log (kept on; its file is shown at start)\n"
           "  --version     print the installed version and exit\n"
           "  --help        print this text and exit\n";
}

void MarkProgramInstalled() {
    TSplashFrm::WriteInstalled();
    // No installer runs on this platform: the first run of a version stores it, before the
    // settings blocks read it.
    TSplashFrm::WriteInstalledVersion();
}

void RegisterBundledPlugins(const std::string& programFolder) {
    using platform::Hive;
    using platform::Registry;
    const std::string key = "Software\\Quorvel\\Harbrook\\Known Servers";
    struct Bundled {
        const char* name;
        const char* file;
        const char* buildFolder;
    };
    // The file server and the chat: installed in lib/quorvel beside bin/, or in the build tree.
    const Bundled bundled[] = {{"Files", "libtessaly.so", "plugins/files"},
                               {"Chat", "libmurmex.so", "plugins/chat"}};
    for (const Bundled& b : bundled) {
        if (Registry::ReadValue(Hive::LocalMachine, key, b.name))
            continue; // a plug-in named by the machine's settings stays as configured
        for (const std::string& candidate : {programFolder + "/../lib/quorvel/" + b.file,
                                             programFolder + "/../" + b.buildFolder + "/" + b.file}) {
            std::error_code error;
            if (std::filesystem::is_regular_file(candidate, error)) {
                Registry::WriteString(Hive::LocalMachine, key, b.name,
                                      std::filesystem::weakly_canonical(candidate, error).string());
                break;
            }
        }
    }
}

void InitialiseModules() {
    PathInfo();
    // Leftovers of dead writers removed, tables made and id counters raised above the stored ids
    // before anything inserts.
    StartUpLocalTables();
    CreateIPInfoTable();
    CreateConversationTables();
    TTransportSettings::Open();
    TUserSettings::Open();
    OpenLockbox();
    InstallUrlDirectory();
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error)
        RegisterBundledPlugins(program.parent_path().string());
}

namespace {

// Closes the process's services at the end of the scope that holds it.
struct TServicesEnd {
    TServicesEnd() = default;
    TServicesEnd(const TServicesEnd&) = delete;
    TServicesEnd& operator=(const TServicesEnd&) = delete;
    ~TServicesEnd() {
        try {
            platform::CloseServices();
        } catch (const std::exception& e) {
            LogException("function RunProgram", e);
        }
    }
};

// Before the application object: the program marks itself installed (the settings blocks and the
// first run's folders read it), and the debug log is switched on before anything logs. False when
// the program cannot start.
bool MarkInstalledFirst(const TProgramOptions& options) {
    try {
        MarkProgramInstalled();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Quorvel cannot start: %s\n", e.what());
        return false;
    }
    if (options.DebugLog)
        platform::Registry::WriteString(platform::Hive::LocalMachine, "Software\\Quorvel\\VXLog", "Logged",
                                        "");
    return true;
}

// The application's names and icons, before the first window; the desktop hooks (message pumping,
// the session's signals) before anything waits.
void SetUpApplication() {
    QCoreApplication::setApplicationName("Quorvel");
    QGuiApplication::setDesktopFileName("org.quorvel.Quorvel");
    UseDesktopIconTheme();
    QGuiApplication::setWindowIcon(ProgramIcon());
    QGuiApplication::setQuitOnLastWindowClosed(false);
    InstallDesktopHooks();
}

// The modules (data root, tables, named blocks, lock box, URL directory); a failure is said on the
// terminal and, where someone can answer, in a message box. False when the program cannot start.
bool InitialiseOrSay(const TProgramOptions& options) {
    try {
        InitialiseModules();
    } catch (const std::exception& e) {
        const QString text = QString("Quorvel cannot start: %1").arg(QString::fromUtf8(e.what()));
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
        if (!Headless())
            GetSkinMessage().MessageDlg(text, TMsgDlgType::mtError, MsgBtn(TMsgDlgBtn::mbOK), 0);
        return false;
    }
    if (options.DebugLog)
        std::fprintf(stderr, "Quorvel: debug log %s\n", DebugLogPath().c_str());
    return true;
}

// The splash, shown; null when another copy of this user runs: that copy comes to the front (from
// the tray too), then this one says why it ends. The splash is what tells the single-instance
// test, so it is made after the modules and before any service.
std::unique_ptr<TSplashFrm> ShowSplash(const TProgramOptions& options, const QElapsedTimer& clock) {
    DataModule1();
    auto splash = std::make_unique<TSplashFrm>(nullptr, false, options.SplashMs);
    if (splash->AnotherInstance()) {
        platform::Broadcast(kShowWindowMessage, "", 2000);
        const QString text = QString::fromUtf8(kAlreadyRunning);
        std::fprintf(stderr, "%s\n", QString(text).replace("\r\n", "\n").toLocal8Bit().constData());
        // A message box only where someone can answer it.
        if (!Headless())
            GetSkinMessage().MessageDlg(QString(text).replace("\r\n", "\n"), TMsgDlgType::mtError,
                                        MsgBtn(TMsgDlgBtn::mbOK), 0);
        return nullptr;
    }
    splash->show();
    platform::PumpMessages(platform::TPumpInput::Include);
    if (std::getenv("QUORVEL_BENCH") != nullptr)
        std::fprintf(stderr, "bench: splash %lld ms\n", static_cast<long long>(clock.elapsed()));
    return splash;
}

// The day's first start cleans the database behind the splash, before the services open it;
// whatever the cleaning meets is logged and the start goes on.
void RunDailyHousekeeping(TSplashFrm& splash) {
    const auto status = [&splash](const std::string& text) { splash.SetStatus(QObject::tr(text.c_str())); };
    if (RunStartupHousekeeping(status))
        status("Starting Quorvel");
    else
        splash.ShowStatusLine(false);
}

// The core controller; null (logged and said) when it cannot start.
std::unique_ptr<TQuorvelCore> StartCore() {
    try {
        return std::make_unique<TQuorvelCore>(CoreOptions());
    } catch (const std::exception& e) {
        LogException("TQuorvelFrm.FormCreate", e);
        std::fprintf(stderr, "Quorvel cannot start: %s\n", e.what());
        return nullptr;
    }
}

// The services above the core, in the order of their table (platform/services.h): each is made
// before the bridge listens to it, and the message manager before the poller that feeds it.
void StartServices(TEngineBridge& bridge, TQuorvelCore& core) {
    bridge.AttachCore(core);
    bridge.AttachPing(PingModuleInstance());
    ShareManagerInstance();
    MessageManagerInstance();
    bridge.AttachPoller(UpdateUserInstance());
    bridge.AttachMessages(MessageManagerInstance());
    PopupManagerInstance();
    // Every share run gets its progress window (and a run that cannot start says so).
    InstallShareProgressWindows(*ShareManagerInstance());
}

// The engine's events, re-emitted by the bridge on the GUI thread, reach the main window; form is
// their context, so none arrives once it is gone.
void ConnectMainWindow(TEngineBridge& bridge, TQuorvelFrm* form) {
    QObject::connect(&bridge, &TEngineBridge::Disconnected, form, [form](bool c) { form->Disconnected(c); });
    QObject::connect(&bridge, &TEngineBridge::Reconnected, form, [form] { form->Reconnected(); });
    QObject::connect(&bridge, &TEngineBridge::FriendStatusChanged, form,
                     [form](const TFriendStatusSnapshot& s) {
                         form->FriendStatusChanged(s.UserId, s.Status, s.Flags, s.Notify);
                     });
    QObject::connect(&bridge, &TEngineBridge::MessagesArrived, form,
                     [form](const QString& ids) { form->MessagesArrived(ids); });
    QObject::connect(
        &bridge, &TEngineBridge::NewVersion, form,
        [form](int kind, const QString& text, const QString& url) { form->NewVersion(kind, text, url); });
    QObject::connect(&bridge, &TEngineBridge::ConnectionSpeed, form,
                     [form](const QString& text) { form->ConnectionSpeed(text); });
    QObject::connect(&bridge, &TEngineBridge::ConnectionSpeedDone, form, [form] { form->HideBalloon(); });
    QObject::connect(&bridge, &TEngineBridge::FriendsChanged, form, [form] { form->RebuildFriendsList(); });
    // Pop-ups outlive the main window's construction and end: the manager is their context.
    QObject::connect(&bridge, &TEngineBridge::PopupRequested, &PopupManagerInstance(),
                     [](const TPopupRequest& request) { PopupManagerInstance().Queue(request); });
}

// The windows of the other parts reach the main window, and one another, through these.
void ConnectOtherWindows(TQuorvelFrm* form) {
    SetFindMainWindow([form]() -> QWidget* { return form; });
    TInboxActions inboxActions;
    inboxActions.StartChat = [](const QString& userId) {
        return ChatManagerInstance().StartChat(userId) != nullptr;
    };
    inboxActions.FindAllFilesOf = [](const QString& userId) {
        SearchManagerInstance().ShowOrFront();
        SearchManagerInstance().SearchAllFilesOf(userId);
    };
    inboxActions.FindNewFiles = [](const QString& userId, const QDateTime& since) {
        SearchManagerInstance().ShowOrFront();
        SearchManagerInstance().SearchNewFiles(userId, since);
    };
    inboxActions.SetMessagesButton = [form](bool hasNew) { form->SetMessagesButton(hasNew); };
    inboxActions.MainWindow = [form]() -> QWidget* { return form; };
    SetInboxActions(std::move(inboxActions));
    // A chat window's first message while it is hidden or minimised raises a toast; a window a
    // friend opened flashes.
    ChatManagerInstance().OnPopup = [](TChatFrm&, const QString& senderId, const QString& html) {
        PopupManagerInstance().QueuePopup(senderId.toStdString(), senderId.toStdString(), html.toStdString(),
                                          pfPopup, 3, "", "", "");
    };
    ChatManagerInstance().OnFlash = [](TChatFrm& chat) { TPopupManager::FlashWindow(&chat); };
    ChatManagerInstance().OnBrowseFriend = [](const QString& subPath) {
        BrowseShellFolder(subPath.toStdString(), static_cast<QWidget*>(nullptr));
    };
    ChatManagerInstance().OnSearchFiles = [](const QString& text) {
        SearchManagerInstance().FindByName(text);
    };
}

// The main window shown (its first show starts the sign-up or the log-on) and the message loop run
// until the program ends; a quit that came during the start ends the session at once. Returns the
// loop's exit code.
int RunMainWindow(TQuorvelFrm* form, bool quitting, const QElapsedTimer& clock) {
    int code = 0;
    // Made once the main window shows, and ended before it is freed: the listener's thread posts
    // to the window, and its end joins that thread.
    std::unique_ptr<platform::BroadcastListener> showWindow;
    if (!quitting) {
        form->show();
        if (std::getenv("QUORVEL_BENCH") != nullptr)
            std::fprintf(stderr, "bench: main window %lld ms\n", static_cast<long long>(clock.elapsed()));
        try {
            showWindow = platform::Listen(kShowWindowMessage, [form](const std::string&) {
                QMetaObject::invokeMethod(
                    form,
                    [form] {
                        WriteLog("Shown by a second start");
                        form->RestoreFromTray();
                        // A window that waits for an answer (log-in, a question) comes up with it.
                        if (QWidget* modal = QApplication::activeModalWidget()) {
                            modal->raise();
                            modal->activateWindow();
                        }
                    },
                    Qt::QueuedConnection);
            });
        } catch (const std::exception& e) {
            LogException("function RunProgram", e);
        }
        code = QApplication::exec();
    } else {
        form->EndSession();
    }
    showWindow.reset();
    return code;
}

// The end, in the reverse order of the start (platform/services.h): the windows of the other
// parts first (their workers are cancelled and joined), then the main window (the session end
// forgets it first, so it never ends a freed window), the services it used, the core controller
// with the bridge's listeners detached from what they listen to, and the bridge. What is left (the
// engines, settings and the platform's tables) closes as RunProgram's TServicesEnd ends.
void EndProgram(std::unique_ptr<TQuorvelFrm>& mainForm, TQuorvelFrm*& sessionForm,
                std::unique_ptr<TEngineBridge>& bridge, std::unique_ptr<TQuorvelCore>& core) {
    platform::CloseServices(platform::TService::SimpleSearch);
    sessionForm = nullptr;
    mainForm.reset();
    platform::CloseServices(platform::TService::UniversalTimer);
    bridge->DetachMessages(MessageManagerInstance());
    bridge->DetachPoller(UpdateUserInstance());
    bridge->DetachPing(PingModuleInstance());
    bridge->DetachCore(*core);
    core.reset();
    bridge.reset();
}

} // namespace

int RunProgram(int argc, char** argv, const TProgramOptions& options) {
    QElapsedTimer clock;
    clock.start();
    // Installed first: a fresh home gets its folders and tables from the steps below.
    if (!MarkInstalledFirst(options))
        return 1;

    TQVApplication app(argc, argv);
    SetUpApplication();
#ifdef QV_TEST_DRIVER
    // Test builds: a script drives the windows from the first one on (the splash, a message box
    // that ends the start) when the environment names the driver's socket. Freed before `app`.
    const std::unique_ptr<QObject> testDriver = StartTestDriver();
#endif
    // Whichever way the program ends from here, its services close in their written order while
    // the application object still exists (the windows among them need it).
    TServicesEnd servicesEnd;
    // SIGTERM and the end of the session take the session-end path (settings saved, logged off)
    // from the first moment: before the main window exists, the start just ends early.
    bool quitting = false;
    TQuorvelFrm* sessionForm = nullptr;
    TSessionEnd sessionEnd([&quitting, &sessionForm] {
        quitting = true;
        if (sessionForm != nullptr)
            sessionForm->EndSession();
    });
    KillTerminatingInstance();

    if (!InitialiseOrSay(options))
        return 1;
    std::unique_ptr<TSplashFrm> splash = ShowSplash(options, clock);
    if (!splash)
        return 1;
    RunDailyHousekeeping(*splash);

    // The services in their order; the end (EndProgram) frees them in the reverse order. A start
    // that stops on the way frees what it has made as it returns, the last made first.
    auto bridge = std::make_unique<TEngineBridge>();
    std::unique_ptr<TQuorvelCore> core = StartCore();
    if (!core)
        return 1;
    StartServices(*bridge, *core);
    // Downloads show their progress window and ask their questions through these windows.
    TDownloadWindows downloadWindows;
    DownloadManagerInstance()->SetPresenter(&downloadWindows);

    // The main window after every service it shows; the session end reaches it from here on.
    auto mainForm = std::make_unique<TQuorvelFrm>();
    TQuorvelFrm* form = mainForm.get();
    ConnectMainWindow(*bridge, form);
    ConnectOtherWindows(form);
    sessionForm = form;
    QObject::connect(&app, &QGuiApplication::commitDataRequest, form, [form, &quitting](QSessionManager&) {
        quitting = true;
        form->EndSession();
    });

    // The splash stays its minimum time; a quit before then ends the wait at once.
    platform::WaitPumping([&] { return splash->Ready() || quitting || QCoreApplication::closingDown(); },
                          platform::kWaitForever, platform::TPumpInput::Include);
    splash.reset();

    const int code = RunMainWindow(form, quitting, clock);
    EndProgram(mainForm, sessionForm, bridge, core);
    return code;
}
