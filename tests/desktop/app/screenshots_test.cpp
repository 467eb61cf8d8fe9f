// Every window built so far, in the desktop's default look and in a dark look at 150 % scaling:
// each is shown offscreen, checked for texts cut by their boxes, and written as a picture under
// the build tree (build/<preset>/screenshots/<look>/<window>.png) for a person to look at.
//
// Each look runs in a process of its own (ctest runs every test apart): the scale factor is read
// when the application object is made, so it is set before that.
#include "common/base/fpthread.h"
#include "common/db/contactslist.h"
#include "common/db/filetables.h"
#include "common/db/securitytables.h"
#include "common/db/userstable.h"
#include "common/services/urldirectory.h"
#include "common/settings/guisettings.h"
#include "common/settings/lockbox.h"
#include "common/settings/transportsettings.h"
#include "common/settings/usersettings.h"
#include "desktop/account/loginform.h"
#include "desktop/account/qvgettingstartedform.h"
#include "desktop/account/registrationfrm.h"
#include "desktop/account/settingsfrm.h"
#include "desktop/account/splashform.h"
#include "desktop/ads/adspanel.h"
#include "desktop/chat/chatform.h"
#include "desktop/chat/friendsselectionform.h"
#include "desktop/chat/propertiesform.h"
#include "desktop/contacts/addcontactsform.h"
#include "desktop/contacts/friendsoffriendform.h"
#include "desktop/contacts/inviteform.h"
#include "desktop/controls/qvskintrunclabel.h"
#include "desktop/controls/themeicon.h"
#include "desktop/dialogs/opendialogfrm.h"
#include "desktop/dialogs/qvbsmessageform.h"
#include "desktop/dialogs/qvbsskinmessage.h"
#include "desktop/dialogs/saveasdialogfrm.h"
#include "desktop/dialogs/savedialogfrm.h"
#include "desktop/dialogs/skindatamodule.h"
#include "desktop/downloads/downloadwindows.h"
#include "desktop/downloads/shareprogressfrm.h"
#include "desktop/find/browsefriendform.h"
#include "desktop/find/searchmanagerform.h"
#include "desktop/inbox/qvmessageviewerform.h"
#include "desktop/inbox/qvofflinemessageform.h"
#include "desktop/mainwindow/hoverform.h"
#include "desktop/mainwindow/mainform.h"
#include "desktop/popups/popupforms.h"
#include "desktop/popups/popupmanager.h"
#include "desktop/shares/shareunshareform.h"
#include "network/quorvelcoreobj.h"
#include "platform/comregistry.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "sharing/sharemanager.h"
#include "shellext/ui/sharefiledialog.h"
#include "tests/desktop/desktopapp.h"
#include "tests/support/standinhome.h"
#include "tests/support/testhome.h"
#include "tests/support/wait.h"
#include "tools/standin/standin.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyleFactory>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>

namespace {

QPalette DarkPalette() {
    QPalette p;
    const QColor window(45, 45, 48), base(30, 30, 32), text(230, 230, 230);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, QColor(55, 57, 52));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(60, 60, 64));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::Light, QColor(80, 80, 84));
    p.setColor(QPalette::Midlight, QColor(70, 70, 74));
    p.setColor(QPalette::Mid, QColor(100, 100, 104));
    p.setColor(QPalette::Dark, QColor(20, 20, 22));
    p.setColor(QPalette::Highlight, QColor(61, 174, 233));
    p.setColor(QPalette::HighlightedText, Qt::black);
    p.setColor(QPalette::ToolTipBase, window);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, QColor(150, 150, 150));
    p.setColor(QPalette::Link, QColor(110, 190, 255));
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(130, 130, 130));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(130, 130, 130));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(130, 130, 130));
    return p;
}

// A text cut by its box: a label or a button smaller than what its text needs, or a button that
// shows nothing. Truncating labels shorten their text with "..." on purpose and are not counted.
QStringList CutTexts(QWidget* window) {
    QStringList cut;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(window) || w->width() <= 0)
            continue;
        if (dynamic_cast<TQVSkinTruncLabel*>(w) != nullptr)
            continue;
        if (auto* label = qobject_cast<QLabel*>(w)) {
            if (label->text().isEmpty())
                continue;
            const bool tooSmall = label->wordWrap()
                                      ? label->height() < label->heightForWidth(label->width()) - 1
                                      : label->width() < label->minimumSizeHint().width() - 1 ||
                                            label->height() < label->minimumSizeHint().height() - 1;
            if (tooSmall)
                cut << window->objectName() + "/" +
                           (label->objectName().isEmpty() ? label->text() : label->objectName());
        } else if (auto* list = qobject_cast<QListWidget*>(w)) {
            for (int row = 0; row < list->count(); ++row) {
                const int wanted = list->sizeHintForColumn(0);
                if (list->viewport()->width() < wanted - 1) {
                    cut << window->objectName() + "/" + list->objectName();
                    break;
                }
            }
        } else if (auto* tree = qobject_cast<QTreeWidget*>(w)) {
            // A column narrower than its widest row (its header's text included) as first shown.
            for (int column = 0; column < tree->columnCount(); ++column) {
                if (tree->isColumnHidden(column) || tree->topLevelItemCount() == 0)
                    continue;
                const int wanted = std::max(static_cast<QAbstractItemView*>(tree)->sizeHintForColumn(column),
                                            tree->header()->sectionSizeHint(column));
                if (tree->columnWidth(column) < wanted - 1) {
                    cut << window->objectName() + "/" + tree->objectName() + " column " +
                               tree->headerItem()->text(column);
                }
            }
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            // A push or tool button with neither text nor a picture that draws shows nothing to
            // press (arrows drawn by the style excepted).
            auto* tool = qobject_cast<QToolButton*>(w);
            const bool blank = button->text().isEmpty() && !IconDraws(button->icon(), button->iconSize()) &&
                               (qobject_cast<QPushButton*>(w) != nullptr ||
                                (tool != nullptr && tool->arrowType() == Qt::NoArrow));
            if (blank)
                cut << window->objectName() + "/" + button->objectName() + " (blank)";
            if (button->text().isEmpty())
                continue;
            if (button->width() < button->minimumSizeHint().width() - 1 ||
                button->height() < button->minimumSizeHint().height() - 1)
                cut << window->objectName() + "/" + button->objectName();
        }
    }
    return cut;
}

class Screenshots : public ::testing::Test {
  protected:
    // The services the windows ask on showing (the sign-up's registration check) are the
    // stand-in's, found through its URL directory.
    void SetUp() override {
        testsupport::MarkInstalled();
        platform::Registry::WriteString(platform::Hive::CurrentUser, "Software\\Quorvel\\VXTransport",
                                        "HelpId", "H1");
        testsupport::UseStandin(standin);
        TTransportSettings::SetUserId("alice_1");
        TGUISettings::Reset();
    }
    void TearDown() override {
        TFPThread::WaitForAll(20000);
        QCoreApplication::processEvents();
        SetUrlDirectoryRefreshHook(nullptr);
        QApplication::setPalette(QPalette());
        platform::CloseServices();
    }
    TStandin standin;

    // Shows one window (with the page picked by prepare), checks its texts, writes its picture.
    void Shoot(const QString& look, const QString& name, QWidget* window,
               const std::function<void()>& prepare = {}) {
        if (prepare)
            prepare();
        window->show();
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        const QStringList cut = CutTexts(window);
        EXPECT_TRUE(cut.isEmpty()) << look.toStdString() << " " << name.toStdString() << ": "
                                   << cut.join(", ").toStdString();
        const QString folder = QCoreApplication::applicationDirPath() + "/../screenshots/" + look;
        QDir().mkpath(folder);
        EXPECT_TRUE(window->grab().save(folder + "/" + name + ".png")) << name.toStdString();
        window->hide();
    }

    void ShootAll(const QString& look) {
        // The icons of the desktop's theme as the system installed it, as the program uses them.
        UseDesktopIconTheme();
        DataModule1(); // the skin
        {
            auto form = GetSkinMessage().CreateMessageForm(
                "Quorvel needs to connect to the internet, however, there seems to be a problem. "
                "Please\rcheck your internet connection.\r\rOnce your internet connection is restored, "
                "click OK to continue, or Cancel to exit Quorvel",
                TMsgDlgType::mtInformation, std::nullopt,
                MsgBtn(TMsgDlgBtn::mbOK) | MsgBtn(TMsgDlgBtn::mbCancel), 0);
            Shoot(look, "message", form.get());
        }
        {
            TRegistrationFrm wizard;
            wizard.OnEndApplication = [] {};
            wizard.show();
            // The registration check of its first show picks the first page; then each page.
            EXPECT_TRUE(testsupport::WaitUntil([&wizard] { return !wizard.Checking(); }))
                << "the sign-up wizard's registration check";
            auto* pages = wizard.findChild<QStackedWidget*>("PageControlMain");
            for (const char* page :
                 {"tabWelcome", "tabNickName", "tabDetails", "tabRegistered", "tabErrorRegistered"}) {
                pages->setCurrentWidget(wizard.findChild<QWidget*>(page));
                Shoot(look, QString("registration-") + page, &wizard);
            }
            wizard.done(mrOk);
        }
        for (int page = 0; page < 3; ++page) {
            TSettingsFrm settings;
            Shoot(look, QString("settings-%1").arg(page), &settings, [&] { settings.SelectPage(page); });
        }
        {
            auto* contacts = new TAddContactsFrm();
            Shoot(look, "addcontacts", contacts);
            contacts->close();
        }
        {
            TInviteFrm invite(nullptr, "carol1");
            Shoot(look, "invite", &invite, [&invite] {
                invite.show();
                EXPECT_TRUE(testsupport::WaitUntil([&invite] { return invite.ProfileLoaded(); }))
                    << "the invited friend's profile";
            });
        }
        {
            TFriendsOfFriendFrm friends(nullptr, "bob");
            Shoot(look, "friendsoffriend", &friends);
        }
        {
            TOpenDialogFrm open;
            Shoot(look, "open", &open);
        }
        {
            TSaveDialogFrm save;
            Shoot(look, "folder", &save);
        }
        {
            TSaveAsDialogFrm saveAs;
            Shoot(look, "saveas", &saveAs);
        }
        {
            TGettingStartedFrm* start = ShowGettingStarted();
            EXPECT_TRUE(testsupport::WaitUntil([start] {
                return !start->Loading() && !start->Location().empty();
            })) << "the getting-started page";
            Shoot(look, "gettingstarted", start);
            CloseGettingStarted();
        }
        ShootStartWindows(look);
        ShootNewerWindows(look);
        QCoreApplication::processEvents();
        FreeDataModule1();
    }

    // What a start shows before the main window: the splash with its status line, the log-in
    // window (its entry page and its busy page), and the About box.
    void ShootStartWindows(const QString& look) {
        {
            TSplashFrm splash(nullptr, false, 60000);
            Shoot(look, "splash", &splash, [&splash] { splash.ShowStatusLine(true); });
        }
        {
            // Not logging in by itself: the window waits for the user.
            TGUISettings::SetLoginAutoLogin(false);
            TLoginFrm login(nullptr, [](const std::string&, const std::string&) { return 0; });
            login.findChild<QLineEdit*>("editUser")->setText("alice_1");
            login.findChild<QLineEdit*>("editPassword")->setText("secret");
            Shoot(look, "login", &login);
            auto* pages = login.findChild<QStackedWidget*>("LoginPages");
            pages->setCurrentWidget(login.findChild<QWidget*>("TabThrobber"));
            Shoot(look, "login-busy", &login);
        }
        // The About box is modal: shot while it runs, which its hiding ends.
        WhenModalShows([&](QWidget* box) { Shoot(look, "about", box); });
        TSplashFrm::ShowAbout(nullptr);
    }

    // The windows of transfers and notifications, a friend's files and the file manager's share
    // dialog, each with what it shows in use (needs the friends ann and bob_the_builder and the
    // share manager).
    void ShootTransferWindows(const QString& look) {
        const QString picture = "Holiday in the mountains with the whole family.jpg";
        {
            TDownloadController download(nullptr);
            download.SetFriend("bob_the_builder");
            download.SetTotal(3 * 1572864);
            download.SetFileName(picture.toStdString());
            download.SetFileSize(1572864);
            download.ShowProgress(1572864 + 524288, 524288);
            // The time left after a minute and a half (the window was made just now).
            download.Form()->labelRemaining->setText(RemainingTimeText(44, 90000));
            Shoot(look, "download", download.Form());
        }
        {
            TfrmConfirmReplace replace(nullptr, picture);
            Shoot(look, "download-replace", &replace);
            TfrmConfirmResume resume(nullptr, picture);
            Shoot(look, "download-resume", &resume);
        }
        {
            // No run behind it: the run's texts while it goes (the path as shown in the window's
            // width), then those of its end with files that could not be shared.
            auto* progress = new TShareProgressFrm(nullptr);
            const std::string music = QDir::homePath().toStdString() + "/Music";
            progress->show();
            QCoreApplication::processEvents();
            progress->ShowPath(TShareRun::DisplayPath(music + "/Summer festival 2025", true));
            progress->ShowCount("(12 of 48) - " + TShareRun::RemainingText(12, 48, 9.0));
            Shoot(look, "shareprogress", progress);
            progress->ShowCount("(48 of 48)");
            progress->ShowErrors(TShareRun::ErrorHeading(2),
                                 {"1) " + music + "/empty.mp3\r\n     => The file is empty (0kb)",
                                  "2) " + music +
                                      "/Private\r\n     => The folder cannot be read: "
                                      "nothing in it was shared."});
            Shoot(look, "shareprogress-errors", progress);
            delete progress;
        }
        {
            TPopupFrm toast(TPopupManager::kHideMs);
            toast.SetUser("bob_the_builder", "bob_the_builder", QImage());
            toast.SetHtml("<p>bob_the_builder has shared 3 new files with you</p>");
            toast.SetMessageType(7); // new files: stays until closed, with its link
            Shoot(look, "popup-toast", &toast, [&toast] { toast.ShowToast(true); });
        }
        {
            TInvitationFrm invitation;
            invitation.SetUser("carol1", "Carol");
            invitation.SetHtml("<p>Hi, it's Carol from the climbing club. Shall we share our pictures?</p>");
            Shoot(look, "popup-invitation", &invitation);
            invitation.Answer(false);
        }
        {
            TUpgradeFrm upgrade;
            upgrade.SetUpdate(false, "<p>A new version of Quorvel is available. This version has new and "
                                     "improved features. Please click the Update button below to get your "
                                     "copy.</p>");
            Shoot(look, "popup-upgrade", &upgrade);
        }
        {
            // A listing as the friend's answer brings it: folders, then files of a few kinds (no
            // picture, whose thumbnail would be asked of the friend).
            TRemoteListing listing;
            listing.Ok = true;
            listing.Folders = {{2, "Music", "audio", true}, {3, "Documents", "officedoc", true}};
            TRemoteFile song;
            song.Id = 10;
            song.Name = "Morning walk by the lake.mp3";
            song.Size = 5242880;
            song.FileType = "audio";
            song.Modified = "2026-01-02 03:04:05";
            TRemoteFile report = song;
            report.Id = 11;
            report.Name = "report.pdf";
            report.Size = 183500;
            report.FileType = "officedoc";
            TRemoteFile notes = report;
            notes.Id = 12;
            notes.Name = "notes.txt";
            notes.Size = 812;
            notes.FileType = "general";
            listing.Files = {song, report, notes};
            auto* browse = new TBrowseFriendFrm("bob_the_builder");
            browse->Show(listing);
            Shoot(look, "browsefriend", browse);
            delete browse;
        }
        {
            TfrmShareFiles dialog;
            const QString home = QDir::homePath();
            dialog.AddFile((home + "/Documents").toStdString());
            dialog.AddFile((home + "/notes.txt").toStdString());
            Shoot(look, "shellext-share", &dialog, [&dialog] {
                dialog.show();
                EXPECT_TRUE(testsupport::WaitUntil([&dialog] { return dialog.Marked(); }));
            });
            auto* pages = dialog.findChild<QStackedWidget*>("pagecontrolMain");
            pages->setCurrentWidget(dialog.findChild<QWidget*>("tabsheetSharing"));
            Shoot(look, "shellext-share-wait", &dialog);
        }
        TFPThread::WaitForAll(20000);
        QCoreApplication::processEvents();
    }

    // The program's own windows and those of the other parts: main and action windows, chat and
    // its friend picker, item properties, share, Find, inbox and offline message.
    void ShootNewerWindows(const QString& look) {
        CreateUserTables();
        CreateFileTables();
        CreateSecurityTables();
        TQVContactsList contacts;
        for (const char* name : {"ann", "bob_the_builder"})
            contacts.GetGroup(0).AddMember(contacts.Users().AddUser(name, "Available", false, 0x80, ""));
        {
            TQuorvelFrm::TOptions options;
            options.LogOn = [](const std::string&, const std::string&) { return 0; };
            options.SignUp = false;
            options.Ads = false;
            options.IdleMonitor = false;
            options.TrayAvailable = 0;
            // Its first show logs in by itself, as a remembered user does.
            TGUISettings::SetLoginRegistered(true);
            TGUISettings::SetLoginRememberID(true);
            TGUISettings::SetLoginRememberPassword(true);
            TGUISettings::SetLoginAutoLogin(true);
            TGUISettings::SetLoginUserID("alice_1");
            TGUISettings::SetLoginPassword("pw");
            TGUISettings::SetHideFirstRun(true);
            TGUISettings::Save();
            TQuorvelFrm main(options);
            Shoot(look, "main", &main, [&main] {
                main.show();
                for (int i = 0; i < 1000 && !main.LoggedInFlag(); ++i)
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
                main.RebuildFriendsList();
            });
            main.show();
            main.FriendClicked(0, 300);
            THoverFrm* hover = main.HoverForm();
            ASSERT_NE(hover, nullptr);
            Shoot(look, "action", hover);
            main.hide();
        }
        // What the logged-in window started (the presence poll's timer, the quality ping) ends
        // with it, as at the program's end.
        platform::CloseServices(platform::TService::PingModule);
        {
            // A chat window joins the automation object's events, as in the program.
            TComPtr<TQuorvelCoreObj> core = MakeComObject<TQuorvelCoreObj>();
            core->RegisterActive();
            {
                TChatFrm chat;
                Shoot(look, "chat", &chat);
            }
            TFPThread::WaitForAll(20000);
            QCoreApplication::processEvents();
            core->RevokeActive();
        }
        {
            // Friends on line, as the picker lists only those.
            TQVContactsList online;
            for (const char* name : {"ann", "bob_the_builder"})
                online.Users().GetItem(online.Users().IndexOfName(name)).SetFlags(0x80);
            TFriendsSelectFrm picker;
            Shoot(look, "chat-friendpicker", &picker);
        }
        {
            QWidget owner;
            auto* properties = new TPropertiesFrm(&owner);
            const std::vector<std::string> alt = {
                "IMAGE",
                "/home/bob/Pictures/Holiday in the mountains with the whole family.jpg",
                "JPEG image",
                "bob",
                "",
                "17",
                "4000",
                "picture",
                "2026-01-02 03:04:05",
                "2026-02-03",
                "2026-03-04",
                "1572864"};
            properties->ShowItemProperties(alt[1], alt);
            Shoot(look, "chat-itemproperties", properties);
        }
        ShareManagerInstance();
        {
            // Something to share: folders and files of a few kinds in the folder the page opens on.
            const QString home = QDir::homePath();
            for (const char* folder : {"Documents", "Music"})
                QDir(home).mkpath(folder);
            for (const char* file : {"notes.txt", "holiday.jpg", "report.pdf", "README"}) {
                QFile f(home + "/" + file);
                if (f.open(QIODevice::WriteOnly))
                    f.write("some bytes");
            }
        }
        Shoot(look, "share", ShareUnShareFrmInstance());
        Shoot(look, "find", &SearchManagerInstance());
        Shoot(look, "inbox", &MessageViewerInstance());
        Shoot(look, "offlinemessage", &OfflineMessageInstance());
        ShootTransferWindows(look);
        TFPThread::WaitForAll(20000);
        QCoreApplication::processEvents();
    }
};

} // namespace

TEST_F(Screenshots, DefaultLook) {
    DesktopApp();
    ShootAll("default");
}

TEST_F(Screenshots, DarkAt150Percent) {
    // Only when this process makes the application: the scale is read then (ctest runs each
    // test in its own process).
    if (QCoreApplication::instance() == nullptr)
        setenv("QT_SCALE_FACTOR", "1.5", 1);
    DesktopApp();
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    QApplication::setPalette(DarkPalette());
    ShootAll("dark-150");
}
