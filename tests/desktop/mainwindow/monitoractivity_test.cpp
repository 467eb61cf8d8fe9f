#include "desktop/mainwindow/monitoractivity.h"

#include "common/settings/usersettings.h"
#include "tests/desktop/desktopapp.h"
#include "tests/support/wait.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

namespace {

using testsupport::WaitUntil;

// The test's side of the scripted activity library: the same loaded copy the monitor uses.
class MonitorActivityTest : public ::testing::Test {
  protected:
    void SetUp() override {
        DesktopApp();
        library_ = dlopen(QV_TEST_ACTIVITY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library_, nullptr) << dlerror();
        Reset = Fn<void (*)()>("TestActivityReset");
        Queue = Fn<void (*)(bool, int)>("TestActivityQueue");
        SetDefault = Fn<void (*)(bool)>("TestActivitySetDefault");
        SetStepping = Fn<void (*)(bool)>("TestActivitySetStepping");
        Count = Fn<int (*)(int)>("TestActivityCount");
        Hook = Fn<void* (*)(int)>("TestActivityHook");
        Reset();
        TUserSettings::SetIdle(false);
    }

    void TearDown() override {
        // A question waiting for a scripted answer would hold up the monitor's end.
        if (SetStepping != nullptr)
            SetStepping(false);
        monitor_.reset();
        if (library_ != nullptr)
            dlclose(library_);
    }

    template <typename T> T Fn(const char* name) {
        auto fn = reinterpret_cast<T>(dlsym(library_, name));
        EXPECT_NE(fn, nullptr) << name;
        return fn;
    }

    int Calls() { return Count(0); }

    void* library_ = nullptr;
    std::unique_ptr<TMonitorActivity> monitor_;
    void (*Reset)() = nullptr;
    void (*Queue)(bool, int) = nullptr;
    void (*SetDefault)(bool) = nullptr;
    void (*SetStepping)(bool) = nullptr;
    int (*Count)(int) = nullptr;
    void* (*Hook)(int) = nullptr;
};

TEST_F(MonitorActivityTest, WithoutTheLibraryOrAnExportDetectionIsOff) {
    for (const std::string& name :
         {std::string("libqv-no-such-activity.so"), std::string("/nonexistent/libactivity.so"),
          std::string(QV_TEST_ACTIVITY_PARTIAL)}) {
        TMonitorActivity monitor(name, 1);
        EXPECT_FALSE(monitor.Loaded()) << name;
        EXPECT_FALSE(monitor.Active()) << name;
        QCoreApplication::processEvents();
        EXPECT_FALSE(TUserSettings::GetIdle()) << name;
    }
    // The process's monitor looks for the library under its own name; none is installed here.
    EXPECT_FALSE(MonitorActivityInstance().Active());
    EXPECT_EQ(&MonitorActivityInstance(), &MonitorActivityInstance());
    FreeMonitorActivity();
    EXPECT_EQ(Calls(), 0);
}

// Beside the program (the build tree), then where it is installed (lib/quorvel beside bin/), then
// by name.
TEST_F(MonitorActivityTest, LibraryLookedUpBesideTheProgramThenByName) {
    const auto program = std::filesystem::read_symlink("/proc/self/exe");
    EXPECT_EQ(TMonitorActivity::LibraryCandidates("libactivity.so"),
              (std::vector<std::string>{(program.parent_path() / "libactivity.so").string(),
                                        program.parent_path().string() + "/../lib/quorvel/libactivity.so",
                                        "libactivity.so"}));
    EXPECT_EQ(TMonitorActivity::LibraryCandidates("/opt/x/libactivity.so"),
              std::vector<std::string>{"/opt/x/libactivity.so"});
}

// Ninety quiet answers in a row make the user idle, the first answer with input ends it, and the
// count starts again from there.
TEST_F(MonitorActivityTest, IdleAfterNinetyQuietPollsBackOnActivity) {
    SetStepping(true);
    monitor_ = std::make_unique<TMonitorActivity>(QV_TEST_ACTIVITY, 0);
    ASSERT_TRUE(monitor_->Loaded());
    ASSERT_TRUE(monitor_->Active());

    // The monitor has dealt with an answer once its next question arrives.
    int asked = 1;
    auto answer = [&](bool activity, int count) {
        Queue(activity, count);
        asked += count;
        ASSERT_TRUE(WaitUntil([&] { return Calls() == asked; })) << Calls() << " of " << asked;
    };
    ASSERT_TRUE(WaitUntil([&] { return Calls() == 1; }));

    answer(false, 89);
    EXPECT_FALSE(TUserSettings::GetIdle());
    answer(false, 1);
    EXPECT_TRUE(TUserSettings::GetIdle());
    EXPECT_NE(TUserSettings::GetFlags() & userflags::kIdle, 0);
    answer(false, 5); // stays idle
    EXPECT_TRUE(TUserSettings::GetIdle());
    answer(true, 1);
    EXPECT_FALSE(TUserSettings::GetIdle());
    EXPECT_EQ(TUserSettings::GetFlags() & userflags::kIdle, 0);

    // Quiet again: the count started over at the answer with input.
    answer(false, 89);
    EXPECT_FALSE(TUserSettings::GetIdle());
    answer(true, 1);
    answer(false, 89);
    EXPECT_FALSE(TUserSettings::GetIdle());
    answer(false, 1);
    EXPECT_TRUE(TUserSettings::GetIdle());
}

TEST_F(MonitorActivityTest, NextIdleStateTable) {
    int quiet = 0;
    for (int i = 1; i < TCheckActivityThread::kIdlePolls; ++i)
        ASSERT_EQ(TCheckActivityThread::NextIdleState(false, quiet), -1) << i;
    EXPECT_EQ(TCheckActivityThread::NextIdleState(false, quiet), 1);
    // Far past the mark the answer stays "idle", and the count does not run on without end.
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(TCheckActivityThread::NextIdleState(false, quiet), 1);
    EXPECT_EQ(quiet, TCheckActivityThread::kIdlePolls);
    EXPECT_EQ(TCheckActivityThread::NextIdleState(true, quiet), 0);
    EXPECT_EQ(quiet, 0);
}

// The program's own keyboard and mouse input reaches the library's hook procedures, whose handles
// the library was given; once the monitor is gone, nothing reaches the library any more.
TEST_F(MonitorActivityTest, HooksCarryTheProgramsInputUntilRemoved) {
    monitor_ = std::make_unique<TMonitorActivity>(QV_TEST_ACTIVITY, 60000);
    ASSERT_TRUE(monitor_->Active());
    EXPECT_NE(Hook(0), nullptr);
    EXPECT_NE(Hook(1), nullptr);
    EXPECT_EQ(Hook(0), monitor_->KeyboardHook());
    EXPECT_EQ(Hook(1), monitor_->MouseHookHandle());

    QWidget target;
    auto send = [&] {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, "a");
        QMouseEvent move(QEvent::MouseMove, QPointF(1, 1), QPointF(1, 1), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(&target, &press);
        QCoreApplication::sendEvent(&target, &release);
        QCoreApplication::sendEvent(&target, &move);
    };
    send();
    EXPECT_EQ(Count(1), 2);
    EXPECT_EQ(Count(2), 1);

    // Stopping does not wait out the minute-long sleep, and nothing is asked any more.
    const auto start = std::chrono::steady_clock::now();
    monitor_.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    send();
    EXPECT_EQ(Count(1), 2);
    EXPECT_EQ(Count(2), 1);
    EXPECT_EQ(Calls(), 0);
}

// Polling on its own, the thread marks the user idle and back, and a monitor freed while the thread
// is busy stops it cleanly before the library goes away.
TEST_F(MonitorActivityTest, FreeRunningThreadAndCleanStop) {
    SetDefault(false);
    monitor_ = std::make_unique<TMonitorActivity>(QV_TEST_ACTIVITY, 1);
    ASSERT_TRUE(WaitUntil([] { return TUserSettings::GetIdle(); }));
    EXPECT_GE(Calls(), TCheckActivityThread::kIdlePolls);
    SetDefault(true);
    ASSERT_TRUE(WaitUntil([] { return !TUserSettings::GetIdle(); }));
    SetDefault(false);
    monitor_.reset();
    const int calls = Calls();
    QCoreApplication::processEvents();
    EXPECT_EQ(Calls(), calls);
}

} // namespace
