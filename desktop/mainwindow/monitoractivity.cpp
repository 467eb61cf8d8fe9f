#include "desktop/mainwindow/monitoractivity.h"

#include "common/base/debuglog.h"
#include "common/settings/usersettings.h"
#include "platform/services.h"

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QObject>
#include <QThread>

#include <dlfcn.h>

#include <chrono>
#include <filesystem>
#include <memory>

namespace {

// The longest the polling thread sleeps without looking at its terminate flag, so that the
// program's end (which only sets the flag of every worker) is not held up for a whole period.
constexpr int kSleepSliceMs = 200;

// One installed hook: an application-wide event filter that hands the events of its kind to the
// library's hook procedure and lets them go on. Its address is the hook's handle.
class THookFilter : public QObject {
  public:
    enum class TKind { Keyboard, Mouse };
    THookFilter(TKind kind, activitylibrary::THookProc proc) : FKind(kind), FProc(proc) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
            if (FKind == TKind::Keyboard) {
                const auto* key = static_cast<QKeyEvent*>(event);
                const std::intptr_t flags =
                    event->type() == QEvent::KeyRelease ? static_cast<std::intptr_t>(1) << 31 : 0;
                FProc(0, static_cast<std::uintptr_t>(key->key()), flags);
            }
            break;
        case QEvent::MouseMove:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
            if (FKind == TKind::Mouse)
                FProc(0, static_cast<std::uintptr_t>(event->type()), 0);
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    TKind FKind;
    activitylibrary::THookProc FProc;
};

std::string ProgramFolder() {
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : program.parent_path().string();
}

std::unique_ptr<TMonitorActivity>& Instance() {
    static std::unique_ptr<TMonitorActivity> instance;
    return instance;
}

} // namespace

TCheckActivityThread::TCheckActivityThread(activitylibrary::TIsThereActivityProc isThereActivity,
                                           int periodMs)
    : FIsThereActivity(isThereActivity), FPeriodMs(periodMs) {
    FreeOnTerminate = false;
}

void TCheckActivityThread::Stop() {
    Terminate();
    std::lock_guard<std::mutex> g(FLock);
    FStop = true;
    FWake.notify_all();
}

int TCheckActivityThread::NextIdleState(bool activity, int& quietCount) {
    if (activity) {
        quietCount = 0;
        return 0;
    }
    // The count stops growing once it has reached the mark: every further quiet answer keeps
    // the user idle all the same.
    if (quietCount < kIdlePolls)
        ++quietCount;
    return quietCount >= kIdlePolls ? 1 : -1;
}

bool TCheckActivityThread::Sleep() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(FPeriodMs);
    std::unique_lock<std::mutex> g(FLock);
    for (;;) {
        if (FStop || Terminated())
            return false;
        const auto now = std::chrono::steady_clock::now();
        if (now >= until)
            return true;
        FWake.wait_for(g, std::min<std::chrono::steady_clock::duration>(
                              until - now, std::chrono::milliseconds(kSleepSliceMs)));
    }
}

void TCheckActivityThread::Execute() {
    int quietCount = 0;
    while (Sleep()) {
        const int idle = NextIdleState(FIsThereActivity(), quietCount);
        if (idle >= 0)
            Synchronize([idle] { TUserSettings::SetIdle(idle == 1); });
    }
}

TMonitorActivity::TMonitorActivity(const std::string& libraryName, int periodMs) {
    try {
        if (!SetupHooks(libraryName))
            return;
        FThread = new TCheckActivityThread(FIsThereActivity, periodMs);
        FThread->Resume();
    } catch (const std::exception& e) {
        LogException("TMonitorActivity.Create", e);
    }
}

TMonitorActivity::~TMonitorActivity() {
    RemoveHooks();
    // The thread calls into the library: it is stopped and waited for before the library goes.
    if (FThread != nullptr) {
        FThread->Stop();
        FThread->WaitFor();
        delete FThread;
        FThread = nullptr;
    }
    if (FLibrary != nullptr)
        dlclose(FLibrary);
}

std::vector<std::string> TMonitorActivity::LibraryCandidates(const std::string& libraryName) {
    if (libraryName.find('/') != std::string::npos)
        return {libraryName};
    std::vector<std::string> candidates;
    if (const std::string folder = ProgramFolder(); !folder.empty()) {
        candidates.push_back(folder + "/" + libraryName);
        // Installed: the program in bin/, its libraries in lib/quorvel/.
        candidates.push_back(folder + "/../lib/quorvel/" + libraryName);
    }
    candidates.push_back(libraryName);
    return candidates;
}

bool TMonitorActivity::SetupHooks(const std::string& libraryName) {
    for (const std::string& candidate : LibraryCandidates(libraryName)) {
        FLibrary = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (FLibrary != nullptr)
            break;
    }
    if (FLibrary == nullptr)
        return false;
    FKeyHook = reinterpret_cast<activitylibrary::THookProc>(dlsym(FLibrary, "KeyHook"));
    FMouseHookProc = reinterpret_cast<activitylibrary::THookProc>(dlsym(FLibrary, "MouseHook"));
    FSetKeyHook = reinterpret_cast<activitylibrary::TSetHookProc>(dlsym(FLibrary, "SetKeyHook"));
    FSetMouseHook = reinterpret_cast<activitylibrary::TSetHookProc>(dlsym(FLibrary, "SetMouseHook"));
    FIsThereActivity =
        reinterpret_cast<activitylibrary::TIsThereActivityProc>(dlsym(FLibrary, "IsThereActivity"));
    if (FKeyHook == nullptr || FMouseHookProc == nullptr || FSetKeyHook == nullptr ||
        FSetMouseHook == nullptr || FIsThereActivity == nullptr) {
        dlclose(FLibrary);
        FLibrary = nullptr;
        return false;
    }
    FLoaded = true;

    // The hooks see the events of the application's own thread: without a running application,
    // or away from its thread, they cannot be installed.
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || QThread::currentThread() != app->thread())
        return false;
    FKeyboardHook = new THookFilter(THookFilter::TKind::Keyboard, FKeyHook);
    app->installEventFilter(FKeyboardHook);
    FSetKeyHook(FKeyboardHook);
    FMouseHook = new THookFilter(THookFilter::TKind::Mouse, FMouseHookProc);
    app->installEventFilter(FMouseHook);
    FSetMouseHook(FMouseHook);
    return FKeyboardHook != nullptr && FMouseHook != nullptr;
}

void TMonitorActivity::RemoveHooks() {
    // Deleting a filter takes it out of the application's list.
    delete FKeyboardHook;
    FKeyboardHook = nullptr;
    delete FMouseHook;
    FMouseHook = nullptr;
}

TMonitorActivity& MonitorActivityInstance() {
    auto& instance = Instance();
    if (!instance)
        instance = std::make_unique<TMonitorActivity>();
    return *instance;
}

void FreeMonitorActivity() {
    Instance().reset();
}

// Closed with the other process-wide services, in their written order (platform/services.h).
namespace {
const platform::TServiceEntry closeMonitorActivity(platform::TService::MonitorActivity, "MonitorActivity",
                                                   &FreeMonitorActivity);
} // namespace
