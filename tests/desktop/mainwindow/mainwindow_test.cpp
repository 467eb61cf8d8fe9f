// The main window and its lists, offscreen: the friends list's order, states, filter and caption,
// the action lists, the per-friend action window, the status edit, the height rule, the tray and
// its fallback, and the log-in path from the first show.
#include "chat/messagemanager.h"
#include "chat/universaltimer.h"
#include "chat/updateuser.h"
#include "chat/wavfiles.h"
#include "common/db/contactslist.h"
#include "common/db/filetables.h"
#include "common/db/securitytables.h"
#include "common/db/userinfo.h"
#include "common/db/userstable.h"
#include "common/settings/guisettings.h"
#include "common/settings/lockbox.h"
#include "common/settings/transportsettings.h"
#include "common/settings/usersettings.h"
#include "desktop/account/loginform.h"
#include "desktop/controls/themeicon.h"
#include "desktop/dialogs/qvbsskinexpanel.h"
#include "desktop/find/searchmanagerform.h"
#include "desktop/inbox/inboxrows.h"
#include "desktop/mainwindow/actionlists.h"
#include "desktop/mainwindow/friendslist.h"
#include "desktop/mainwindow/hoverform.h"
#include "desktop/mainwindow/mainform.h"
#include "desktop/mainwindow/windowactions.h"
#include "desktop/popups/popupmanager.h"
#include "desktop/shares/shareunshareform.h"
#include "network/friendreach.h"
#include "network/pingmodule.h"
#include "network/quorvelcore.h"
#include "platform/services.h"
#include "sharing/profiletable.h"
#include "tests/desktop/desktopapp.h"
#include "tests/support/testhome.h"
#include "tests/support/wait.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
using testsupport::WaitUntil;

namespace {

TContactRec Rec(const char* name, bool online, bool pending, int flags = 0) {
    TContactRec r;
    r.UserName = r.DisplayName = r.SortName = name;
    r.Online = online;
    r.Pending = pending;
    r.Flags = flags | (online ? TContactRec::FlagOnline : 0);
    return r;
}

QStringList Names(const std::vector<TContactRec>& rows) {
    QStringList names;
    for (const auto& r : rows)
        names << r.UserName;
    return names;
}

class MainWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        DesktopApp();
        testsupport::MarkInstalled();
        CreateUserTables();
        CreateFileTables();
        CreateSecurityTables();
        CreateUserInfoTable();
        TGUISettings::Reset();
    }
    void TearDown() override {
        for (QWidget* w : QApplication::topLevelWidgets())
            delete w;
        platform::CloseServices();
    }
    // Friends in the all-contacts group, in this order: name, flags, pending, nickname.
    static void AddFriend(const std::string& name, int flags, bool pending, const std::string& nick = "") {
        TQVContactsList contacts;
        TUserItem& user = contacts.Users().AddUser(name, "Available", pending, flags, nick);
        contacts.GetGroup(0).AddMember(user);
        if (!nick.empty()) {
            TProfileTable profiles;
            profiles.AddRecord(name, "Full " + name, "Hull", "UK", "", "", nick, "G", false);
        }
    }
    static void RememberAutoLogIn() {
        TGUISettings::SetLoginRegistered(true);
        TGUISettings::SetLoginRememberID(true);
        TGUISettings::SetLoginRememberPassword(true);
        TGUISettings::SetLoginAutoLogin(true);
        TGUISettings::SetLoginUserID("me");
        TGUISettings::SetLoginPassword("pw");
        TGUISettings::SetHideFirstRun(true);
        TGUISettings::Save();
    }
    static TQuorvelFrm::TOptions Options(int tray) {
        TQuorvelFrm::TOptions options;
        options.LogOn = [](const std::string&, const std::string&) { return 0; };
        options.SignUp = false;
        options.Ads = false;
        options.IdleMonitor = false;
        options.TrayAvailable = tray;
        return options;
    }
};

// Pending friends last; online before offline; otherwise by name in the locale's order, case
// kept; two friends of one nickname both stay.
TEST_F(MainWindowTest, FriendsOrder) {
    std::vector<TContactRec> rows = {
        Rec("zed", false, false), Rec("amy", false, true),  Rec("bob", true, false), Rec("Bob", false, false),
        Rec("bob", false, false), Rec("carl", true, false), Rec("abe", true, true)};
    SortFriends(rows);
    const bool upperFirst = QString::localeAwareCompare("Bob", "bob") < 0;
    EXPECT_EQ(Names(rows), (QStringList{"bob", "carl", upperFirst ? "Bob" : "bob", upperFirst ? "bob" : "Bob",
                                        "zed", "abe", "amy"}));
}

// The list reads the contacts model and the profile store: nicknames, the filter (which empties the
// list but keeps the caption counting every friend), the online count.
TEST_F(MainWindowTest, LoadFriendsFiltersAndCounts) {
    AddFriend("alice", TContactRec::FlagOnline, false, "Ally");
    AddFriend("bob", 0, false);
    AddFriend("carol", TContactRec::FlagOnline | TContactRec::FlagAway, false);
    AddFriend("dave", 0, true);
    TFriendsSnapshot all = LoadFriends("");
    EXPECT_EQ(all.Total, 4);
    EXPECT_EQ(all.Online, 2);
    EXPECT_EQ(Names(all.Rows), (QStringList{"alice", "carol", "bob", "dave"}));
    EXPECT_EQ(all.Rows[0].DisplayName, "Ally");
    EXPECT_EQ(FriendsCaption(all.Online, all.Total), "2 of 4 Online");
    TFriendsSnapshot filtered = LoadFriends("ALL");
    EXPECT_EQ(Names(filtered.Rows), QStringList{"alice"});
    TFriendsSnapshot none = LoadFriends("nobody");
    EXPECT_TRUE(none.Rows.empty());
    EXPECT_EQ(none.Total, 4);
    EXPECT_EQ(FriendsCaption(0, 0), "0 of 0 Online");
}

TEST_F(MainWindowTest, FriendActionsFollowTheFriendsState) {
    struct Case {
        TContactRec rec;
        bool friendList;
        std::vector<std::int32_t> actions;
    } cases[] = {
        {Rec("a", false, false), false, {faShare, faOfflineMessage}},
        {Rec("a", false, false), true, {faShare, faFriendsOfFriend, faOfflineMessage}},
        {Rec("a", true, false), false, {faShare, faFind, faBrowse, faChat}},
        {Rec("a", true, false, TContactRec::FlagAway), false, {faShare, faFind, faBrowse, faOfflineMessage}},
    };
    for (Case& c : cases) {
        c.rec.HasFriendList = c.friendList;
        std::vector<std::int32_t> got;
        for (const TActionNode& node : FriendActions(c.rec, "Ann"))
            got.push_back(node.Action);
        EXPECT_EQ(got, c.actions);
    }
    EXPECT_EQ(FriendActions(Rec("a", false, false), "Ann")[0].Description, "Share/UnShare files with Ann");
    std::vector<std::int32_t> main;
    for (const TActionNode& node : MainActions())
        main.push_back(node.Action);
    EXPECT_EQ(main, (std::vector<std::int32_t>{2, 3, 1, 7, 14, 13, 8}));
    EXPECT_EQ(MyAccountActions()[0].Action, faOptions);
}

// A dragged friend is carried by id; a drop's data is read as ids only.
TEST_F(MainWindowTest, DragCarriesIds) {
    EXPECT_EQ(FriendIdsFromMime("alice\nbob\n"), (std::vector<QString>{"alice", "bob"}));
    EXPECT_EQ(FriendIdsFromMime("alice\n../etc\n\x01\nbob x"), (std::vector<QString>{"alice"}));
    EXPECT_TRUE(FriendIdsFromMime(QByteArray(70000, 'a')).empty());
    TFriendsListView view;
    TFriendsSnapshot snapshot;
    snapshot.Rows = {Rec("alice", true, false), Rec("bob", false, false)};
    view.SetFriends(snapshot);
    EXPECT_FALSE(view.acceptDrops());
    EXPECT_TRUE(view.item(0)->flags() & Qt::ItemIsDragEnabled);
    EXPECT_FALSE(view.item(1)->flags() & Qt::ItemIsDragEnabled);
}

TEST_F(MainWindowTest, StatusEditRules) {
    struct Case {
        const char* text;
        int selStart, selLength, caret;
        const char* clip;
        const char* result;
        int caretAfter;
    } cases[] = {
        {"", -1, 0, 0, "Out, to lunch!", "Out to lunch", 12},
        {"ab", -1, 0, 1, "X-Y", "aXYb", 3},
        {"hello world", 0, 5, 0, "bye", "bye world", 3},
        {"0123456789012345678901234567", -1, 0, 28, "abcdef", "0123456789012345678901234567ab", 30},
    };
    for (const Case& c : cases) {
        int caret = -1;
        EXPECT_EQ(TQuorvelFrm::PasteIntoStatus(c.text, c.selStart, c.selLength, c.caret, c.clip, &caret),
                  c.result);
        EXPECT_EQ(caret, c.caretAfter) << c.text;
    }
    EXPECT_TRUE(TQuorvelFrm::StatusKeyAllowed("abc", 'x'));
    EXPECT_FALSE(TQuorvelFrm::StatusKeyAllowed("abc", '!'));
    EXPECT_FALSE(TQuorvelFrm::StatusKeyAllowed(QString(30, 'a'), 'x'));
}

// On a screen too low for all panels the Friends panel shrinks, but never below its floor.
TEST_F(MainWindowTest, FriendsPanelHeightHasAFloor) {
    EXPECT_EQ(TQuorvelFrm::FittedFriendsHeight(300, 400, 1000, 80), 400);
    EXPECT_EQ(TQuorvelFrm::FittedFriendsHeight(300, 400, 600, 80), 300);
    EXPECT_EQ(TQuorvelFrm::FittedFriendsHeight(300, 400, 200, 80), 80);
}

// The first show logs in automatically (the same path as a click), lists the friends, fills the
// action lists; a click on a friend opens the action window beside the main window, a second
// click closes it; a pending friend opens nothing.
TEST_F(MainWindowTest, LogInThenFriendsAndTheActionWindow) {
    AddFriend("alice", TContactRec::FlagOnline, false, "Ally");
    AddFriend("dave", 0, true);
    TGUISettings::SetLoginRegistered(true);
    TGUISettings::SetLoginRememberID(true);
    TGUISettings::SetLoginRememberPassword(true);
    TGUISettings::SetLoginAutoLogin(true);
    TGUISettings::SetLoginUserID("me");
    TGUISettings::SetLoginPassword("pw");
    TGUISettings::SetHideFirstRun(true);
    TGUISettings::Save();
    TQuorvelFrm form(Options(0));
    form.show();
    ASSERT_TRUE(WaitUntil([&] { return form.LoggedInFlag() && !form.LoginForm()->isVisible(); }));
    // The poller marks every friend offline at its start; alice comes online.
    {
        TQVContactsList contacts;
        contacts.Users().GetItem(contacts.Users().IndexOfName("alice")).SetFlags(TContactRec::FlagOnline);
    }
    form.RebuildFriendsList();
    TFriendsListView* list = form.FriendsList();
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->Friends()[0].DisplayName, "Ally");
    EXPECT_EQ(form.findChild<TActionListView*>("qvActions")->Actions().size(), 7u);

    form.FriendClicked(0, 300);
    THoverFrm* hover = form.HoverForm();
    ASSERT_TRUE(hover->isVisible());
    EXPECT_EQ(hover->DisplayName(), "Ally");
    EXPECT_EQ(hover->Actions()->Actions().size(), 4u);
    // Without a picture of her own: a person's picture (the theme's or ours), never a folder's.
    {
        auto* picture = hover->findChild<QLabel*>("imageProfile");
        ASSERT_NE(picture, nullptr);
        const QImage shown = picture->pixmap().toImage();
        const QImage person =
            ThemeIcon("avatar-default").pixmap(picture->size(), hover->devicePixelRatioF()).toImage();
        EXPECT_EQ(shown.convertToFormat(QImage::Format_ARGB32),
                  person.convertToFormat(QImage::Format_ARGB32));
    }
    form.FriendClicked(0, 300);
    EXPECT_FALSE(hover->isVisible());
    form.FriendClicked(1, 300); // pending
    EXPECT_FALSE(hover->isVisible());

    // The placement: beside the main window, on the side away from the screen's edge.
    const QSize size(229, 200);
    EXPECT_EQ(THoverFrm::PlaceBeside(QRect(0, 0, 200, 700), QRect(0, 0, 1024, 768), size, 400),
              QPoint(170, 400 - 100 - 30));
    EXPECT_EQ(THoverFrm::PlaceBeside(QRect(824, 0, 200, 700), QRect(0, 0, 1024, 768), size, 50),
              QPoint(824 - 229 + 30, 0));
}

// The action window goes away when the user switches to another application: the window system
// then leaves no window of the program active.
TEST_F(MainWindowTest, TheActionWindowHidesWhenTheUserSwitchesToAnotherApplication) {
    AddFriend("alice", TContactRec::FlagOnline, false, "Ally");
    RememberAutoLogIn();
    TQuorvelFrm form(Options(0));
    form.show();
    ASSERT_TRUE(WaitUntil([&] { return form.LoggedInFlag() && !form.LoginForm()->isVisible(); }));
    // The poller marks every friend offline at its start; alice comes online.
    {
        TQVContactsList contacts;
        contacts.Users().GetItem(contacts.Users().IndexOfName("alice")).SetFlags(TContactRec::FlagOnline);
    }
    form.RebuildFriendsList();
    ASSERT_EQ(form.FriendsList()->count(), 1);
    form.FriendClicked(0, 300);
    THoverFrm* hover = form.HoverForm();
    ASSERT_TRUE(hover->isVisible());
    ASSERT_TRUE(WaitUntil([&] { return hover->isActiveWindow(); }));
    QApplication::setActiveWindow(nullptr);
    EXPECT_FALSE(hover->isVisible());
    // The next click on the friend opens it again (the friend it showed was forgotten when it hid).
    form.FriendClicked(0, 300);
    EXPECT_TRUE(hover->isVisible());
}

// Without a tray host, closing minimises instead of hiding (the window stays reachable) and the
// program goes on; with a tray, it hides and says so in a balloon. "Exit Quorvel" ends it.
TEST_F(MainWindowTest, ClosingHidesToTheTrayOrMinimises) {
    TGUISettings::SetLoginRegistered(true);
    {
        TQuorvelFrm form(Options(0));
        EXPECT_EQ(form.Tray(), nullptr);
        form.Balloon("Quorvel", "text", false); // through the desktop's notifications; never fails
        form.setAttribute(Qt::WA_WState_Visible, false);
        EXPECT_FALSE(form.close());
        EXPECT_FALSE(TQuorvelFrm::QuitFlag());
        form.HideToTray();
        EXPECT_TRUE(form.isMinimized() || form.windowState() & Qt::WindowMinimized);
    }
    TQuorvelFrm form(Options(1));
    ASSERT_NE(form.Tray(), nullptr);
    EXPECT_FALSE(form.close());
    EXPECT_EQ(form.LastBalloon(), "Quorvel\nQuorvel is still running");
    EXPECT_TRUE(form.TrayHint().endsWith("(Offline)"));
    QStringList items;
    for (QAction* a : form.TrayMenu()->actions())
        if (!a->isSeparator())
            items << a->objectName();
    EXPECT_EQ(items, (QStringList{"ShowHide", "Share1", "Settings1", "ReleaseNotes1", "Feedback1", "Help1",
                                  "About1", "CloseQuorvel1"}));
}

// A log-in that the reconnection could not make is told by its cause: on a computer without the
// services' address the balloon says so (the check runs on a worker), not "check your internet
// connection".
TEST_F(MainWindowTest, CannotLogInTellsWhenTheServicesAreNotConfigured) {
    TGUISettings::SetLoginRegistered(true);
    TQuorvelFrm form(Options(1));
    form.Disconnected(true);
    ASSERT_TRUE(WaitUntil([&] { return !form.LastBalloon().isEmpty(); }, 30000));
    EXPECT_TRUE(form.LastBalloon().startsWith("Quorvel\nQuorvel is not configured on this computer"))
        << form.LastBalloon().toStdString();
}

// The first loss of the connection shows every window's friends again: every presence listener
// runs once (an open chat window's as well as the friends list's); a later loss runs none.
TEST_F(MainWindowTest, TheFirstConnectionLossRunsEveryPresenceListenerOnce) {
    TQuorvelCoreOptions options;
    options.Broadcast.ListenAddress = "127.0.0.1";
    options.Broadcast.ListenPort = 0;
    options.Broadcast.BroadcastAddress = "127.0.0.1";
    options.Broadcast.Port = 9;
    TQuorvelCore core(options);
    TQuorvelFrm form(Options(1));
    int chatWindow = 0;
    int otherWindow = 0;
    const int first = UpdateUserInstance().AddListener([&](TUpdateUser&) { ++chatWindow; });
    const int second = UpdateUserInstance().AddListener([&](TUpdateUser&) { ++otherWindow; });
    form.Disconnected(false);
    ASSERT_TRUE(WaitUntil([&] { return chatWindow == 1 && otherWindow == 1; }));
    form.Disconnected(false);
    // The listeners are called from the event loop: what is posted after the second loss runs
    // after any call it posted.
    bool after = false;
    QMetaObject::invokeMethod(
        &form, [&after] { after = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(WaitUntil([&] { return after; }));
    EXPECT_EQ(chatWindow, 1);
    EXPECT_EQ(otherWindow, 1);
    UpdateUserInstance().RemoveListener(first);
    UpdateUserInstance().RemoveListener(second);
}

// Messages that came while the program was not running light the inbox button as soon as the
// window has shown and the user is logged in.
TEST_F(MainWindowTest, FirstShowLightsTheInboxButtonForStoredUnreadMessages) {
    RememberAutoLogIn();
    StoreUnreadCount(3);
    TQuorvelFrm form(Options(0));
    auto* inbox = form.findChild<QPushButton*>("pnlMessages");
    ASSERT_NE(inbox, nullptr);
    EXPECT_EQ(inbox->property("skinElement").toString(), "qv_button_message_nonew");
    form.show();
    ASSERT_TRUE(WaitUntil([&] { return form.LoggedInFlag() && !form.LoginForm()->isVisible(); }));
    EXPECT_TRUE(
        WaitUntil([&] { return inbox->property("skinElement").toString() == "qv_button_message_new"; }));
}

// A double click on a panel's band rolls it once (the window used to roll it back at once), and
// every roll the user makes clicks: the sound reaches the sound device, here a file.
TEST_F(MainWindowTest, RollingAPanelRollsOnceAndClicks) {
    const std::string sound = testsupport::TestHome() + "/click.raw";
    WavFiles::SetDeviceName("file:FILE=" + sound + ",FORMAT=raw");
    TGUISettings::SetLoginRegistered(true);
    TQuorvelFrm form(Options(0));
    form.resize(250, 700);
    auto* panel = form.findChild<TQVbsSkinExPanel*>("panelIWantTo");
    ASSERT_NE(panel, nullptr);
    const bool before = panel->RollState();
    // A double click as the window system delivers it: press, release, double click, release.
    const QPoint at(10, 10);
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                              QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, at, panel->mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
        QApplication::sendEvent(panel, &event);
    }
    EXPECT_NE(panel->RollState(), before);
    const bool played = WaitUntil([&] {
        std::error_code ec;
        return std::filesystem::file_size(sound, ec) > 0 && !ec;
    });
    WavFiles::SetDeviceName("default");
    EXPECT_TRUE(played);
    // Settings restored at the start roll the panel without a sound.
    std::filesystem::remove(sound);
    panel->SetRollState(before);
    QApplication::processEvents();
    EXPECT_FALSE(std::filesystem::exists(sound));
}

// Share and Find take turns beside the main window: the one docked to it (an edge on the main
// window's facing edge) makes way for the other; one standing apart stays.
TEST_F(MainWindowTest, ShareAndFindTakeTurnsWhenDocked) {
    TGUISettings::SetLoginRegistered(true);
    TQuorvelFrm form(Options(0));
    form.setGeometry(100, 50, 250, 600);
    form.show();
    TSearchManagerfrm& find = SearchManagerInstance();
    find.show();
    find.move(form.frameGeometry().right() + 1, 80); // docked on the right
    windowactions::ShowShareWindow(&form, 0, {});
    TShareUnShareFrm* share = ShareUnShareFrmInstance();
    EXPECT_TRUE(share->isVisible());
    EXPECT_FALSE(find.isVisible());

    share->move(form.frameGeometry().left() - share->frameGeometry().width(), 60); // docked on the left
    windowactions::ShowFindWindow(&form, {});
    EXPECT_TRUE(find.isVisible());
    EXPECT_FALSE(share->isVisible());

    share->show();
    share->move(form.frameGeometry().right() + 40, 60); // apart
    windowactions::ShowFindWindow(&form, {});
    EXPECT_TRUE(share->isVisible());
    EXPECT_TRUE(find.isVisible());
    // Freed as the program frees them, before the test's own clean-up sees them.
    FreeShareUnShareFrm();
    FreeSearchManager();
}

// A friend the service still reports online but whose program does not answer is shown as not
// reachable, counted offline and offered nothing that needs his program, as soon as a request to
// him fails; an answer of his brings him back.
TEST_F(MainWindowTest, AFriendWhoseProgramDoesNotAnswerIsShownAsNotReachable) {
    friendreach::Clear();
    AddFriend("alice", TContactRec::FlagOnline, false, "Ally");
    TQuorvelFrm form(Options(0));
    {
        TQVContactsList contacts;
        contacts.Users().GetItem(contacts.Users().IndexOfName("alice")).SetFlags(TContactRec::FlagOnline);
    }
    form.RebuildFriendsList();
    auto* panel = form.findChild<TQVbsSkinExPanel*>("panelFriends");
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->SmallCaptionText(), "1 of 1 Online");

    // Noted on a request's own thread, as the request call does.
    std::thread([] { friendreach::NoteUnreachable("alice"); }).join();
    ASSERT_TRUE(WaitUntil([&] { return panel->SmallCaptionText() == "0 of 1 Online"; }));
    const TContactRec rec = form.FriendsList()->Friends()[0];
    EXPECT_FALSE(rec.Online);
    EXPECT_EQ(rec.Status, "Could not be reached");
    std::vector<std::int32_t> actions;
    for (const TActionNode& node : FriendActions(rec, "Ally"))
        actions.push_back(node.Action);
    EXPECT_EQ(actions, (std::vector<std::int32_t>{faShare, faOfflineMessage}));

    std::thread([] { friendreach::NoteReached("alice"); }).join();
    ASSERT_TRUE(WaitUntil([&] { return panel->SmallCaptionText() == "1 of 1 Online"; }));
    EXPECT_TRUE(form.FriendsList()->Friends()[0].Online);
    friendreach::Clear();
}

} // namespace
