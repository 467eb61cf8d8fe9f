// The splash and the log-in window, offscreen: the splash's minimum time and instance lock, the
// About box, the remember boxes, and the log-in paths (click, automatic, wrong password, leaving).
#include "common/base/instance.h"
#include "common/base/programversion.h"
#include "common/services/urldirectory.h"
#include "common/settings/guisettings.h"
#include "common/settings/transportsettings.h"
#include "desktop/account/loginform.h"
#include "desktop/account/splashform.h"
#include "desktop/dialogs/qvbsskinmessage.h"
#include "desktop/dialogs/serviceproblem.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "tests/desktop/desktopapp.h"
#include "tests/support/helperprocess.h"
#include "tests/support/testhome.h"
#include "tests/support/wait.h"
#include "tools/standin/standin.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

using testsupport::WaitUntil;

namespace {

class AccountTest : public ::testing::Test {
  protected:
    void SetUp() override {
        DesktopApp();
        testsupport::MarkInstalled();
        TGUISettings::Reset();
    }
};

// The splash is ready only after its timer's first tick; another copy holding the lock is seen.
TEST_F(AccountTest, SplashWaitsItsMinimumTimeAndFindsAnotherCopy) {
    {
        TSplashFrm splash(nullptr, false, 300);
        EXPECT_FALSE(splash.AnotherInstance());
        QElapsedTimer clock;
        clock.start();
        ASSERT_TRUE(WaitUntil([&] { return splash.Ready(); }));
        EXPECT_GE(clock.elapsed(), 250);
        EXPECT_FALSE(splash.findChild<QLabel*>("lblInfo")->isVisible());
        splash.SetStatus("Cleaning database");
        EXPECT_EQ(splash.findChild<QLabel*>("lblInfo")->text(), "Cleaning database");
        EXPECT_EQ(splash.Version(), kProgramVersion);
    }
    // The About box neither takes nor drops the lock this process holds.
    SemaphoreExists(TSplashFrm::kInstanceName);
    WhenModalShows([](QWidget* modal) { modal->close(); });
    TSplashFrm::ShowAbout(nullptr);
    testsupport::HelperProcess other({"sem", TSplashFrm::kInstanceName});
    EXPECT_EQ(other.ReadLine(), "exists");
}

// The installed version as an installer leaves it: this build's version when none is stored or
// the stored one is older (an upgrade); a newer or equal one stays. The splash shows what is stored.
TEST_F(AccountTest, FirstRunStoresTheInstalledVersion) {
    using platform::Hive;
    using platform::Registry;
    const char* key = "Software\\Quorvel\\Harbrook";
    const std::string patched = std::string(kProgramVersion) + ".1";
    struct Case {
        const char* stored; // nullptr: none
        bool asNumber;      // stored with the wrong type
        bool writes;
        std::string after;
    } cases[] = {
        {nullptr, false, true, kProgramVersion}, {"", false, true, kProgramVersion},
        {"0.00", false, true, kProgramVersion},  {"0.0.9", false, true, kProgramVersion},
        {"7", true, true, kProgramVersion},      {kProgramVersion, false, false, kProgramVersion},
        {"99.0", false, false, "99.0"},          {patched.c_str(), false, false, patched},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored != nullptr ? c.stored : "none");
        Registry::DeleteValue(Hive::LocalMachine, key, "Version");
        if (c.stored != nullptr && c.asNumber)
            Registry::WriteInteger(Hive::LocalMachine, key, "Version", 7);
        else if (c.stored != nullptr)
            Registry::WriteString(Hive::LocalMachine, key, "Version", c.stored);
        EXPECT_EQ(TSplashFrm::WriteInstalledVersion(), c.writes);
        EXPECT_EQ(TSplashFrm::InstalledVersion().toStdString(), c.after);
        TSplashFrm splash(nullptr, true);
        EXPECT_EQ(splash.Version().toStdString(), c.after);
        EXPECT_EQ(splash.findChild<QLabel*>("lblQVVersion")->text().toStdString(), c.after);
    }
}

TEST_F(AccountTest, SplashOfASecondCopy) {
    testsupport::HelperProcess running({"sem", TSplashFrm::kInstanceName});
    ASSERT_EQ(running.ReadLine(), "created");
    TSplashFrm splash(nullptr, false, 100);
    EXPECT_TRUE(splash.AnotherInstance());
    EXPECT_FALSE(splash.findChild<QTimer*>("Timer1")->isActive());
}

// With "Remember my Quorvel ID" off, the other boxes are off and disabled whatever is stored;
// unchecking it unchecks and stores the other two.
TEST_F(AccountTest, RememberBoxes) {
    TGUISettings::SetLoginRememberID(false);
    TGUISettings::SetLoginRememberPassword(true);
    TGUISettings::SetLoginAutoLogin(true);
    {
        TLoginFrm login(nullptr, [](const std::string&, const std::string&) { return 0; });
        auto* password = login.findChild<QCheckBox*>("radioRememberPassword");
        auto* automatic = login.findChild<QCheckBox*>("radioLoginAuto");
        EXPECT_FALSE(password->isEnabled());
        EXPECT_FALSE(password->isChecked());
        EXPECT_FALSE(automatic->isEnabled());
    }
    TGUISettings::SetLoginRememberID(true);
    TGUISettings::SetLoginUserID("Alice");
    TLoginFrm login(nullptr, [](const std::string&, const std::string&) { return 0; });
    auto* id = login.findChild<QCheckBox*>("radioRememberID");
    EXPECT_EQ(login.findChild<QLineEdit*>("editUser")->text(), "Alice");
    EXPECT_FALSE(login.findChild<QLineEdit*>("editUser")->isEnabled());
    EXPECT_TRUE(login.findChild<QCheckBox*>("radioLoginAuto")->isChecked());
    id->click();
    EXPECT_FALSE(login.findChild<QCheckBox*>("radioRememberPassword")->isChecked());
    EXPECT_FALSE(login.findChild<QCheckBox*>("radioLoginAuto")->isChecked());
    EXPECT_FALSE(TGUISettings::GetLoginRememberID());
    EXPECT_FALSE(TGUISettings::GetLoginRememberPassword());
    EXPECT_FALSE(TGUISettings::GetLoginAutoLogin());
}

// Automatic log-in starts by itself once the window shows; the log-on runs on a worker, the id
// goes in small letters, the id is kept as typed, and the password only because it is remembered.
TEST_F(AccountTest, AutomaticLogInRunsTheLogOnOnAWorker) {
    TGUISettings::SetLoginRememberID(true);
    TGUISettings::SetLoginRememberPassword(true);
    TGUISettings::SetLoginAutoLogin(true);
    TGUISettings::SetLoginUserID("Alice");
    TGUISettings::SetLoginPassword("secret");
    std::atomic<bool> onWorker{false};
    std::string seenUser, seenPassword;
    TLoginFrm login(nullptr, [&](const std::string& user, const std::string& password) {
        onWorker = QThread::currentThread() != QApplication::instance()->thread();
        seenUser = user;
        seenPassword = password;
        return 0;
    });
    int loggedIn = 0;
    login.OnLoggedIn = [&](TLoginFrm&) { ++loggedIn; };
    login.show();
    ASSERT_TRUE(WaitUntil([&] { return loggedIn == 1 && !login.isVisible(); }));
    EXPECT_TRUE(onWorker);
    EXPECT_EQ(seenUser, "alice");
    EXPECT_EQ(seenPassword, "secret");
    EXPECT_EQ(login.result(), mrOk);
    EXPECT_TRUE(TLoginFrm::LoginDone());
    EXPECT_EQ(TGUISettings::GetLoginUserID(), "Alice");
    EXPECT_EQ(TGUISettings::GetLoginPassword(), "secret");
}

// Without "Remember my password" a successful log-in stores no password.
TEST_F(AccountTest, PasswordIsStoredOnlyWhenRemembered) {
    TGUISettings::SetLoginPassword("old");
    TLoginFrm login(nullptr, [](const std::string&, const std::string&) { return 0; });
    login.findChild<QLineEdit*>("editUser")->setText("bob");
    login.findChild<QLineEdit*>("editPassword")->setText("pw");
    login.show();
    login.findChild<QPushButton*>("btnLogin")->click();
    ASSERT_TRUE(WaitUntil([&] { return !login.isVisible(); }));
    EXPECT_EQ(TGUISettings::GetLoginUserID(), "bob");
    EXPECT_EQ(TGUISettings::GetLoginPassword(), "");
}

// A refused log-on shows its text, leaves the typed values and the entry page, and saves nothing.
TEST_F(AccountTest, WrongPasswordShowsItsText) {
    TLoginFrm login(nullptr, [](const std::string&, const std::string&) { return 5; });
    login.findChild<QLineEdit*>("editUser")->setText("bob");
    login.show();
    QString shown;
    WhenModalShows([&](QWidget* modal) {
        for (QLabel* label : modal->findChildren<QLabel*>())
            shown += label->text();
        modal->close();
    });
    login.DoLogin();
    ASSERT_TRUE(WaitUntil([&] { return !login.Busy() && !shown.isEmpty(); }));
    EXPECT_TRUE(shown.contains("Incorrect User Name or Password. Please try again."));
    EXPECT_TRUE(login.isVisible());
    EXPECT_EQ(login.findChild<QStackedWidget*>("LoginPages")->currentWidget()->objectName(), "TabChkBx");
    EXPECT_EQ(TGUISettings::GetLoginUserID(), "");
    EXPECT_EQ(TLoginFrm::ResultText(100), TLoginFrm::ResultText(6));
}

// Leaving while the log-on runs ends the window once; the late answer does nothing more.
TEST_F(AccountTest, LeavingWhileLoggingInDoesNotLogInAgain) {
    // The log-on runs on a worker that outlives this test when it ends early: the worker holds what
    // it reads, and its wait has a bound of its own.
    const auto release = std::make_shared<std::atomic<bool>>(false);
    const auto calls = std::make_shared<std::atomic<int>>(0);
    TLoginFrm login(nullptr, [release, calls](const std::string&, const std::string&) {
        ++*calls;
        EXPECT_TRUE(WaitUntil([release] { return release->load(); }, 30000))
            << "the log-on was never released";
        return 0;
    });
    int loggedIn = 0;
    login.OnLoggedIn = [&](TLoginFrm&) { ++loggedIn; };
    login.show();
    login.DoLogin();
    ASSERT_TRUE(login.Busy());
    login.DoLogin(); // a second click while busy starts nothing
    WhenModalShows([](QWidget* modal) {
        if (auto* ok = modal->findChild<QPushButton*>("OK"))
            ok->click();
        else
            modal->close();
    });
    login.reject();
    *release = true;
    EXPECT_TRUE(WaitUntil([&] { return !login.Busy(); }, 30000)) << "the log-on did not end";
    EXPECT_EQ(*calls, 1);
    EXPECT_FALSE(login.isVisible());
    EXPECT_EQ(loggedIn, 0);
}

// A log-on that failed for want of a connection asks the services why: not configured, not
// reachable and answering an error each show their own text; services that answer leave the
// text about the internet connection.
TEST_F(AccountTest, ConnectionFailureTellsWhatTheServicesDo) {
    using platform::Hive;
    using platform::Registry;
    TStandin standin;
    standin.Start();
    TStandin closed;
    closed.Start();
    const std::string closedUrl = closed.BaseUrl();
    closed.Stop();
    struct Case {
        const char* name;
        std::string brain; // empty: none configured
        TStandin::TMode mode;
        QString expected;
    } cases[] = {
        {"not configured", "", TStandin::TMode::Normal, "Quorvel is not configured on this computer"},
        {"not reachable", closedUrl + TStandin::kDirectoryPath, TStandin::TMode::Normal,
         QString::fromStdString("The Quorvel services at " + closedUrl + " cannot be reached")},
        {"answering an error", standin.BaseUrl() + TStandin::kDirectoryPath, TStandin::TMode::Fault,
         QString::fromStdString("The Quorvel services at " + standin.BaseUrl() + " answered with an error")},
        {"answering", standin.BaseUrl() + TStandin::kDirectoryPath, TStandin::TMode::Normal,
         "Internet Connection and Quorvel Proxy Settings."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.brain.empty())
            Registry::DeleteValue(Hive::LocalMachine, "Software\\Quorvel\\Harbrook", "Brain");
        else
            Registry::WriteString(Hive::LocalMachine, "Software\\Quorvel\\Harbrook", "Brain", c.brain);
        standin.ClearModes();
        standin.SetMode(c.mode, TStandin::kDirectoryPath);
        TTransportSettings::Close();
        TTransportSettings::Open();
        InstallUrlDirectory();
        TLoginFrm login(nullptr, [](const std::string&, const std::string&) { return 100; });
        login.findChild<QLineEdit*>("editUser")->setText("bob");
        login.show();
        QString shown;
        WhenModalShows([&](QWidget* modal) {
            for (QLabel* label : modal->findChildren<QLabel*>())
                shown += label->text();
            modal->close();
        });
        login.DoLogin();
        ASSERT_TRUE(WaitUntil([&] { return !login.Busy() && !shown.isEmpty(); }, 30000));
        EXPECT_TRUE(shown.contains(c.expected)) << shown.toStdString();
        EXPECT_EQ(TGUISettings::GetLoginUserID(), "");
    }
    SetUrlDirectoryRefreshHook(nullptr);
    platform::CloseServices();
}

// What a service writes in its fault reaches the texts without markup or control characters
// (a notification server reads markup); each state has its own text, and answering services none.
TEST(ServiceProblem, TextsPerStateWithTheServicesWordsDefused) {
    TServiceCheck check;
    EXPECT_TRUE(TServiceProblem::Text(check).isEmpty());
    check.State = TServiceCheck::TState::Error;
    check.Address = "http://127.0.0.1:81";
    check.Detail = "<img src=\"http://x/y.png\"/>&amp;\nnext";
    const QString text = TServiceProblem::Text(check);
    EXPECT_TRUE(text.startsWith("The Quorvel services at http://127.0.0.1:81 answered with an error ("))
        << text.toStdString();
    for (const QChar c : QString("<>&\n"))
        EXPECT_FALSE(text.contains(c)) << text.toStdString();
    EXPECT_TRUE(text.contains("img src=")) << text.toStdString();
    for (int code : {6, 7, 100, -1})
        EXPECT_TRUE(TServiceProblem::AfterConnectionFailure(code)) << code;
    for (int code : {0, 1, 2, 3, 4, 5})
        EXPECT_FALSE(TServiceProblem::AfterConnectionFailure(code)) << code;
}

} // namespace
