// The program's activity library as the idle monitor loads it: all five exports, the program's
// own input counts once, and without an X11 display the session's idle time comes from the
// session's idle interface on D-Bus (a session bus of the test's own, from dbus-daemon).
#include "desktop/mainwindow/monitoractivity.h"
#include "tests/desktop/desktopapp.h"
#include "tests/support/helperprocess.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QThread>

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

bool sessionBusTried = false;

TEST(ActivityLibrary, OwnInputCountsOnceAndTheMonitorLoadsIt) {
    sessionBusTried = true;
    const char* display = std::getenv("DISPLAY");
    const std::string saved = display != nullptr ? display : "";
    unsetenv("DISPLAY");
    // No session bus either: nothing but this program's input counts.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    void* library = dlopen(QV_ACTIVITY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    for (const char* name : {"KeyHook", "MouseHook", "SetKeyHook", "SetMouseHook", "IsThereActivity"})
        EXPECT_NE(dlsym(library, name), nullptr) << name;
    auto keyHook = reinterpret_cast<activitylibrary::THookProc>(dlsym(library, "KeyHook"));
    auto isThereActivity =
        reinterpret_cast<activitylibrary::TIsThereActivityProc>(dlsym(library, "IsThereActivity"));
    isThereActivity();
    EXPECT_FALSE(isThereActivity());
    keyHook(0, 65, 0);
    EXPECT_TRUE(isThereActivity());
    EXPECT_FALSE(isThereActivity());
    dlclose(library);
    if (display != nullptr)
        setenv("DISPLAY", saved.c_str(), 1);
}

// GNOME's idle monitor as the session bus serves it: answers GetIdletime with the idle time the test
// sets, from a thread of its own (the library's call waits on the test's thread).
class IdleMonitorObject : public QDBusVirtualObject {
  public:
    std::atomic<qulonglong> idleMs{0};
    std::atomic<int> calls{0};

    QString introspect(const QString&) const override {
        return "<interface name=\"org.gnome.Mutter.IdleMonitor\"><method name=\"GetIdletime\">"
               "<arg type=\"t\" direction=\"out\"/></method></interface>";
    }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() != "GetIdletime")
            return false;
        ++calls;
        return connection.send(message.createReply(QVariant::fromValue(idleMs.load())));
    }
};

TEST(ActivityLibrary, WithoutX11TheSessionsIdleInterfaceTells) {
    // Qt keeps a process's session bus connection once made: after the test above made it to no
    // bus, this process can't reach another one (ctest runs each test in a process of its own).
    if (sessionBusTried)
        GTEST_SKIP() << "this process's session bus was already made by an earlier test";
    DesktopApp();
    unsetenv("DISPLAY");
    auto daemon = testsupport::HelperProcess::Program(
        {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"});
    const std::string address = daemon.ReadLine();
    ASSERT_FALSE(address.empty()) << "dbus-daemon gave no address";
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

    QThread serving;
    IdleMonitorObject monitor;
    monitor.moveToThread(&serving);
    serving.start();
    QDBusConnection service = QDBusConnection::connectToBus(QString::fromStdString(address), "idle-monitor");
    ASSERT_TRUE(service.isConnected());
    ASSERT_TRUE(service.registerService("org.gnome.Mutter.IdleMonitor"));
    ASSERT_TRUE(service.registerVirtualObject("/org/gnome/Mutter/IdleMonitor/Core", &monitor));

    void* library = dlopen(QV_ACTIVITY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto isThereActivity =
        reinterpret_cast<activitylibrary::TIsThereActivityProc>(dlsym(library, "IsThereActivity"));
    // Quiet for ten minutes: no activity.
    monitor.idleMs = 600000;
    isThereActivity();
    EXPECT_FALSE(isThereActivity());
    // Input elsewhere in the session a moment ago, after the previous question: activity.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    monitor.idleMs = 5;
    EXPECT_TRUE(isThereActivity());
    EXPECT_GE(monitor.calls.load(), 3);

    service.unregisterObject("/org/gnome/Mutter/IdleMonitor/Core");
    QDBusConnection::disconnectFromBus("idle-monitor");
    serving.quit();
    serving.wait();
    dlclose(library);
    daemon.Kill(SIGTERM);
    daemon.Wait();
}

} // namespace
