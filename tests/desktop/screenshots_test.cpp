// Every window built so far, in the desktop's default look and in a dark look at 150 % scaling:
// each is shown offscreen, checked for texts cut by their boxes, and written as a picture under
// the build tree (build/<preset>/screenshots/<look>/<window>.png) for a person to look at.
//
// Each look runs in a process of its own (ctest runs every test apart): the scale factor is read
// when the application object is made, so it is set before that.
#include "common/base/fpthread.h"
#include "common/settings/guisettings.h"
#include "common/settings/lockbox.h"
#include "common/settings/transportsettings.h"
#include "common/services/urldirectory.h"
#include "common/settings/usersettings.h"
#include "desktop/addcontactsform.h"
#include "desktop/adspanel.h"
#include "desktop/friendsoffriendform.h"
#include "desktop/inviteform.h"
#include "desktop/opendialogfrm.h"
#include "desktop/qvbsmessageform.h"
#include "desktop/qvbsskinmessage.h"
#include "desktop/qvgettingstartedform.h"
#include "desktop/qvskintrunclabel.h"
#include "desktop/registrationfrm.h"
#include "desktop/saveasdialogfrm.h"
#include "desktop/savedialogfrm.h"
#include "desktop/settingsfrm.h"
#include "desktop/skindatamodule.h"
#include "tests/desktop/desktopapp.h"
#include "platform/registry.h"
#include "tests/support/testhome.h"
#include "tools/standin/standin.h"
#include "platform/services.h"
#include "tests/support/standinhome.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QLayout>
#include <QListWidget>
#include <QStackedWidget>
#include <QStyleFactory>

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
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(130, 130, 130));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(130, 130, 130));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(130, 130, 130));
    return p;
}

// A text cut by its box: a label or a button smaller than what its text needs. Truncating labels
// shorten their text with "..." on purpose and are not counted.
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
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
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
            for (int i = 0; i < 3000 && wizard.CurrentPage() == "tabRegistering"; ++i)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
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
            Shoot(look, "invite", &invite);
            for (int i = 0; i < 2000 && !invite.ProfileLoaded(); ++i)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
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
            for (int i = 0; i < 1000 && (start->Loading() || start->Location().empty()); ++i)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            Shoot(look, "gettingstarted", start);
            CloseGettingStarted();
        }
        QCoreApplication::processEvents();
        FreeDataModule1();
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
