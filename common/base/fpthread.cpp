#include "common/base/fpthread.h"

#include "common/base/debuglog.h"
#include "platform/pump.h"
#include "platform/services.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <set>

namespace {

std::atomic<bool> g_inLibrary{false};

// Every worker that was resumed and has not finished its work yet. A self-freeing worker leaves
// `running` before it frees itself (so TerminateAll, which walks the set under the lock, never
// meets freed memory) and is counted in `freeing` until its object is gone (so WaitForAll still
// waits for it).
struct Registry {
    std::mutex m;
    std::condition_variable cv;
    std::set<TFPThread*> running;
    int freeing = 0;
};

Registry& Workers() {
    static auto* r = new Registry();
    return *r;
}

// The Qt application object, to which handlers are posted, when this module is the program
// rather than a library.
QCoreApplication* GuiApp() {
    if (g_inLibrary.load())
        return nullptr;
    return QCoreApplication::instance();
}

// The GUI thread is the one the platform layer knows (the program marks it at start); inside a
// library no thread of this module is.
bool OnGuiThread() {
    return !g_inLibrary.load() && platform::IsGuiThread();
}

} // namespace

namespace {

// The kept workers of RunOnKeptThread: a worker that ran its call waits kKeptIdle for the next one.
// Tasks are only handed over while more workers wait than tasks are queued, so every queued task is
// taken. Never freed: a worker may still leave it while the process ends.
struct TKeptPool {
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::function<void()>> tasks;
    int idle = 0;
    std::uint64_t releases = 0; // WaitForAll: the workers waiting now end...
    int draining = 0;           // ...and while one waits, none starts waiting
};

constexpr auto kKeptIdle = std::chrono::seconds(30);

TKeptPool& KeptPool() {
    static auto* pool = new TKeptPool();
    return *pool;
}

void RunKept(std::function<void()> task) {
    TKeptPool& pool = KeptPool();
    for (;;) {
        try {
            task();
        } catch (const std::exception& e) {
            LogException("RunOnKeptThread", e);
        }
        task = nullptr;
        std::unique_lock<std::mutex> lk(pool.m);
        if (pool.draining > 0 && pool.tasks.empty())
            return;
        const std::uint64_t releases = pool.releases;
        ++pool.idle;
        pool.cv.wait_for(lk, kKeptIdle, [&] { return !pool.tasks.empty() || pool.releases != releases; });
        --pool.idle;
        // A task handed over is taken even when the wait was also ended otherwise.
        if (pool.tasks.empty())
            return;
        task = std::move(pool.tasks.front());
        pool.tasks.pop_front();
    }
}

// While one lives (WaitForAll), no kept worker waits for a next call: those waiting end, and those
// still running end after their call.
struct TReleaseKeptWorkers {
    TReleaseKeptWorkers() {
        TKeptPool& pool = KeptPool();
        {
            std::lock_guard<std::mutex> g(pool.m);
            ++pool.releases;
            ++pool.draining;
        }
        pool.cv.notify_all();
    }
    ~TReleaseKeptWorkers() {
        TKeptPool& pool = KeptPool();
        std::lock_guard<std::mutex> g(pool.m);
        --pool.draining;
    }
    TReleaseKeptWorkers(const TReleaseKeptWorkers&) = delete;
    TReleaseKeptWorkers& operator=(const TReleaseKeptWorkers&) = delete;
};

} // namespace

TFPThread::TFPThread() = default;

TFPThread::~TFPThread() {
    // A handler still on its way to the GUI thread finds the thread gone and does nothing.
    {
        std::lock_guard<std::recursive_mutex> g(guard_->m);
        guard_->alive = false;
    }
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        WaitFor();
    else if (thread_.joinable())
        thread_.detach();
}

void TFPThread::SetRunningInLibrary(bool inLibrary) {
    g_inLibrary.store(inLibrary);
}
bool TFPThread::RunningInLibrary() {
    return g_inLibrary.load();
}

void TFPThread::Resume() {
    if (started_)
        return;
    started_ = true;
    {
        auto& w = Workers();
        std::lock_guard<std::mutex> g(w.m);
        w.running.insert(this);
    }
    const bool selfFreeing = FreeOnTerminate;
    std::thread worker(&TFPThread::ThreadProc, this);
    // A self-freeing thread is deleted by its own ending (on the worker or the GUI thread), so
    // nobody could join it: let it go. It may be gone already: not a member of it is touched.
    if (selfFreeing)
        worker.detach();
    else
        thread_ = std::move(worker);
}

void TFPThread::WaitFor() {
    if (!thread_.joinable() || thread_.get_id() == std::this_thread::get_id())
        return;
    if (OnGuiThread()) {
        // Joining here at once would dead-lock with a worker that synchronises with this thread.
        platform::WaitPumping([this] { return ended_.load(); });
        thread_.join();
        // The handler was posted before the worker ended: run it now.
        platform::PumpMessages();
        return;
    }
    thread_.join();
}

void TFPThread::ThreadProc(TFPThread* self) {
    try {
        self->Execute();
    } catch (const std::exception& e) {
        LogException("TFPThread.Execute", e);
    } catch (...) {
        LogException("TFPThread.Execute", "unknown exception");
    }
    // DoTerminate takes the thread off the running list and may free it: a self-freeing thread is
    // touched no more.
    const bool freeIt = self->FreeOnTerminate;
    self->DoTerminate();
    if (!freeIt)
        self->ended_.store(true);
}

void TFPThread::Unregister(TFPThread* self) {
    auto& w = Workers();
    std::lock_guard<std::mutex> g(w.m);
    w.running.erase(self);
    w.cv.notify_all();
}

void TFPThread::DoTerminate() {
    const bool freeIt = FreeOnTerminate;
    QCoreApplication* app = GuiApp();
    if (app == nullptr || !OnTerminate) {
        if (OnTerminate) {
            try {
                CallOnTerminate();
            } catch (const std::exception& e) {
                LogException("TFPThread.CallOnTerminate", e);
            }
        }
        if (!freeIt) {
            Unregister(this);
            return;
        }
        // Off the running list first (under its lock, so TerminateAll is not inside the walk),
        // counted as freeing until the object is gone: WaitForAll sees no worker left only when
        // none is left to free.
        auto& w = Workers();
        {
            std::lock_guard<std::mutex> g(w.m);
            w.running.erase(this);
            ++w.freeing;
        }
        delete this;
        {
            std::lock_guard<std::mutex> g(w.m);
            --w.freeing;
            w.cv.notify_all();
        }
        return;
    }
    // The handler and the freeing run on the GUI thread, in that order. The thread leaves the
    // running list before the post: from then on the GUI thread may free it at any moment.
    Unregister(this);
    std::shared_ptr<HandlerGuard> guard = guard_;
    QMetaObject::invokeMethod(
        app,
        [this, freeIt, guard] {
            if (freeIt) {
                try {
                    CallOnTerminate();
                } catch (const std::exception& e) {
                    LogException("TFPThread.CallOnTerminate", e);
                }
                delete this;
                return;
            }
            // Not self-freeing: the owner may have deleted it after WaitFor on another thread.
            std::lock_guard<std::recursive_mutex> g(guard->m);
            if (!guard->alive)
                return;
            try {
                CallOnTerminate();
            } catch (const std::exception& e) {
                LogException("TFPThread.CallOnTerminate", e);
            }
        },
        Qt::QueuedConnection);
}

void TFPThread::CallOnTerminate() {
    if (OnTerminate)
        OnTerminate(this);
}

void TFPThread::Synchronize(const std::function<void()>& fn) {
    QCoreApplication* app = GuiApp();
    // A blocking post to the thread that posts would never return: the GUI thread (and the
    // application object's thread, should the program not have marked it) runs fn itself.
    if (app == nullptr || OnGuiThread() || QThread::currentThread() == app->thread()) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(app, fn, Qt::BlockingQueuedConnection);
}

void TFPThread::TerminateAll() {
    auto& w = Workers();
    std::lock_guard<std::mutex> g(w.m);
    for (TFPThread* t : w.running)
        t->Terminate();
}

int TFPThread::RunningCount() {
    auto& w = Workers();
    std::lock_guard<std::mutex> g(w.m);
    return static_cast<int>(w.running.size()) + w.freeing;
}

bool TFPThread::WaitForAll(int timeoutMs) {
    // A kept worker waiting for its next call runs nothing: it ends rather than be waited for.
    const TReleaseKeptWorkers release;
    auto& w = Workers();
    // On the GUI thread the wait keeps serving workers that synchronise with it.
    std::unique_lock<std::mutex> lk(w.m);
    const bool ended = platform::WaitPumping(
        lk, w.cv, [&] { return w.running.empty() && w.freeing == 0; },
        std::chrono::milliseconds(std::max(0, timeoutMs)));
    lk.unlock();
    if (!ended)
        return false;
    // Run the handlers (and frees) that finished workers posted.
    if (OnGuiThread())
        platform::PumpMessages();
    return true;
}

TSimpleThread::TSimpleThread(bool createSuspended, void* arg, TSimpleMethod method)
    : arg_(arg), method_(std::move(method)) {
    FreeOnTerminate = true;
    if (!createSuspended)
        Resume();
}

void TSimpleThread::Execute() {
    if (method_)
        method_(arg_);
}

TSimpleThread* RunInThread(void* arg, TSimpleThread::TSimpleMethod method) {
    return new TSimpleThread(false, arg, std::move(method));
}

void RunOnKeptThread(std::function<void()> method) {
    TKeptPool& pool = KeptPool();
    {
        std::lock_guard<std::mutex> g(pool.m);
        if (pool.idle > static_cast<int>(pool.tasks.size())) {
            pool.tasks.push_back(std::move(method));
            pool.cv.notify_one();
            return;
        }
    }
    RunInThread(nullptr, [method = std::move(method)](void*) mutable { RunKept(std::move(method)); });
}

int KeptWorkersWaiting() {
    TKeptPool& pool = KeptPool();
    std::lock_guard<std::mutex> g(pool.m);
    return pool.idle;
}

void RunAndWait(TWaitThread*& thread, void* arg, TSimpleThread::TSimpleMethod method) {
    struct Done {
        std::mutex m;
        std::condition_variable cv;
        bool finished = false;
    };
    auto done = std::make_shared<Done>();
    auto* t = new TWaitThread(arg, [done, method = std::move(method)](void* a) {
        // Ended also when the method raises (the thread logs it).
        struct Signal {
            Done& d;
            ~Signal() {
                std::lock_guard<std::mutex> g(d.m);
                d.finished = true;
                d.cv.notify_all();
            }
        } ended{*done};
        method(a);
    });
    thread = t;
    t->Resume();
    {
        // The caller's windows stay usable meanwhile (input included): code that calls this
        // must tolerate being re-entered.
        std::unique_lock<std::mutex> lk(done->m);
        platform::WaitPumping(
            lk, done->cv, [&] { return done->finished; }, platform::kWaitForever,
            platform::TPumpInput::Include);
    }
    thread = nullptr;
}

void RunAndWait(void* arg, TSimpleThread::TSimpleMethod method) {
    if (!OnGuiThread()) {
        method(arg);
        return;
    }
    TWaitThread* thread = nullptr;
    RunAndWait(thread, arg, std::move(method));
}

// Closed with the other process-wide services, in their written order (platform/services.h).
namespace {
// Every worker is asked to stop, then waited for a while (the GUI thread keeps serving its events).
void StopWorkers() {
    TFPThread::TerminateAll();
    TFPThread::WaitForAll(5000);
}
const platform::TServiceEntry closeWorkers(platform::TService::Workers, "Workers", &StopWorkers);
} // namespace
