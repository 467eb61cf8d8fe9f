// The start-up pieces that run without a display: the engine bridge (events of worker threads land
// on the GUI thread), the command line, the daily housekeeping, the first mark of installation.
#include "common/base/pathinfo.h"
#include "common/base/programversion.h"
#include "common/settings/lockbox.h"
#include "common/settings/transportsettings.h"
#include "common/settings/usersettings.h"
#include "desktop/account/splashform.h"
#include "desktop/app/enginebridge.h"
#include "desktop/app/program.h"
#include "platform/registry.h"
#include "tests/desktop/desktopapp.h"
#include "tests/support/testhome.h"

#include <QApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <thread>

namespace {

class AppTest : public ::testing::Test {
  protected:
    void SetUp() override { DesktopApp(); }
    static void Pump() {
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
    }
};

// Every kind of event, posted on a worker, arrives on the GUI thread with its values intact.
TEST_F(AppTest, EventsFromAWorkerArriveOnTheGuiThread) {
    TEngineBridge bridge;
    std::vector<std::string> seen;
    std::vector<QThread*> threads;
    auto note = [&](const std::string& what) {
        seen.push_back(what);
        threads.push_back(QThread::currentThread());
    };
    QObject::connect(&bridge, &TEngineBridge::Disconnected, &bridge,
                     [&](bool cannot) { note(cannot ? "disconnected cannot" : "disconnected"); });
    QObject::connect(&bridge, &TEngineBridge::Reconnected, &bridge, [&] { note("reconnected"); });
    QObject::connect(&bridge, &TEngineBridge::ExternalPortChanged, &bridge,
                     [&](const QString& port) { note("port " + port.toStdString()); });
    QObject::connect(&bridge, &TEngineBridge::FriendStatusChanged, &bridge,
                     [&](const TFriendStatusSnapshot& s) {
                         note("status " + s.UserId.toStdString() + " " + s.Status.toStdString() + " " +
                              std::to_string(s.Flags) + (s.Notify ? " notify" : ""));
                     });
    QObject::connect(&bridge, &TEngineBridge::MessagesArrived, &bridge,
                     [&](const QString& ids) { note("messages " + ids.toStdString()); });
    QObject::connect(
        &bridge, &TEngineBridge::NewVersion, &bridge, [&](int kind, const QString& t, const QString& u) {
            note("version " + std::to_string(kind) + " " + t.toStdString() + " " + u.toStdString());
        });
    QObject::connect(&bridge, &TEngineBridge::FriendsChanged, &bridge, [&] { note("friends"); });
    QObject::connect(&bridge, &TEngineBridge::PopupRequested, &bridge, [&](const TPopupRequest& r) {
        note("popup " + r.UserId + " " + r.Html + " " + std::to_string(r.MessageType));
    });
    TPopupRequest popup;
    popup.UserId = "bob";
    popup.Html = "<p>hi</p>";
    popup.MessageType = 3;
    std::thread worker([&] {
        bridge.PostDisconnected(true);
        bridge.PostReconnected();
        bridge.PostExternalPortChanged("7001");
        bridge.PostFriendStatus({"bob", "Away", 0x180, true});
        bridge.PostMessages("m1\nm2");
        bridge.PostNewVersion(2, "text", "https://example.org");
        bridge.PostFriendsChanged();
        bridge.PostPopup(popup);
        popup.Html = "changed after the post"; // the signal carries the value as it was posted
    });
    worker.join();
    EXPECT_TRUE(seen.empty()); // nothing ran on the worker
    Pump();
    const std::vector<std::string> expected = {"disconnected cannot",
                                               "reconnected",
                                               "port 7001",
                                               "status bob Away 384 notify",
                                               "messages m1\nm2",
                                               "version 2 text https://example.org",
                                               "friends",
                                               "popup bob <p>hi</p> 3"};
    EXPECT_EQ(seen, expected);
    for (QThread* t : threads)
        EXPECT_EQ(t, QApplication::instance()->thread());
}

// A post for a bridge that is gone is dropped, whether it was queued before the end or comes
// after it.
TEST_F(AppTest, PostsForAGoneBridgeAreDropped) {
    int calls = 0;
    auto bridge = std::make_unique<TEngineBridge>();
    QObject::connect(bridge.get(), &TEngineBridge::Reconnected, bridge.get(), [&] { ++calls; });
    std::thread([&] { bridge->PostReconnected(); }).join();
    bridge.reset();
    Pump();
    EXPECT_EQ(calls, 0);
}

TEST_F(AppTest, CommandLine) {
    struct Case {
        std::vector<std::string> args;
        bool help, version, debugLog;
        std::string error;
    } cases[] = {
        {{}, false, false, false, ""},
        {{"--help"}, true, false, false, ""},
        {{"-h", "--version"}, true, true, false, ""},
        {{"--debug-log"}, false, false, true, ""},
        {{"--debug-log", "--nope", "x"}, false, false, true, "--nope"},
    };
    for (const Case& c : cases) {
        const TProgramOptions o = ParseProgramOptions(c.args);
        EXPECT_EQ(o.Help, c.help);
        EXPECT_EQ(o.Version, c.version);
        EXPECT_EQ(o.DebugLog, c.debugLog);
        EXPECT_EQ(o.Error, c.error);
    }
}

// The first start marks the program installed, so module initialisation makes the data root.
TEST_F(AppTest, FirstStartMakesTheData) {
    ASSERT_FALSE(IsInstalled());
    MarkProgramInstalled();
    EXPECT_TRUE(IsInstalled());
    InitialiseModules();
    EXPECT_TRUE(std::filesystem::exists(PathInfo().GetDBPath()));
    // The version stored at the first start is the one the settings block carries to the
    // discovery service's log-in.
    EXPECT_EQ(TSplashFrm::InstalledVersion().toStdString(), kProgramVersion);
    EXPECT_EQ(TTransportSettings::GetVersion(), kProgramVersion);
}

} // namespace
