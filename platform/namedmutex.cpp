#include "platform/namedmutex.h"

#include "platform/exception.h"
#include "platform/folders.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

namespace platform {

// Shared by every NamedMutex object of one name in this process.
struct NamedMutex::State {
    std::mutex m;
    std::condition_variable cv;
    std::thread::id owner{};
    int count = 0;
    int fd = -1; // lock file; -1 for an unnamed mutex
    std::string name;

    ~State() {
        if (fd >= 0)
            ::close(fd);
    }
};

namespace {

std::mutex g_tableLock;
std::map<std::string, std::weak_ptr<NamedMutex::State>>& Table() {
    static auto* t = new std::map<std::string, std::weak_ptr<NamedMutex::State>>();
    return *t;
}

} // namespace

NamedMutex::NamedMutex(const std::string& name) {
    if (name.empty()) {
        state_ = std::make_shared<State>();
        return;
    }
    std::lock_guard<std::mutex> g(g_tableLock);
    auto& slot = Table()[name];
    state_ = slot.lock();
    if (state_)
        return;
    try {
        std::string path = RuntimeDir() + "/" + EncodeObjectName("mutex-", name);
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            return;
        auto s = std::make_shared<State>();
        s->fd = fd;
        s->name = name;
        state_ = s;
        slot = s;
    } catch (const Exception&) {
        state_.reset();
    }
}

NamedMutex::~NamedMutex() {
    if (!state_)
        return;
    std::lock_guard<std::mutex> g(g_tableLock);
    std::shared_ptr<State> last = std::move(state_);
    // Drop the table entry with the last object of the name, so the lock file closes.
    if (last.use_count() == 1 && !last->name.empty())
        Table().erase(last->name);
}

namespace {
// Levels of named-mutex ownership the calling thread holds (each successful wait adds one, each
// release takes one away).
thread_local int t_held = 0;
} // namespace

int HeldNamedMutexes() {
    return t_held;
}

#ifndef NDEBUG
void AssertNoNamedMutexHeld(const char* where) {
    if (t_held == 0)
        return;
    std::fprintf(stderr, "%s: a named mutex is held across a call into a plug-in\n", where);
    std::abort();
}
#endif

NamedMutex::Outcome NamedMutex::Wait(int timeoutMs) {
    if (!state_)
        return Outcome::Failed;
    State& s = *state_;
    const auto self = std::this_thread::get_id();
    const bool unbounded = timeoutMs < 0;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));

    std::unique_lock<std::mutex> lk(s.m);
    if (s.owner == self) {
        ++s.count;
        ++t_held;
        return Outcome::Signalled;
    }
    // First the other threads of this process.
    while (s.owner != std::thread::id{}) {
        if (unbounded) {
            s.cv.wait(lk);
        } else if (s.cv.wait_until(lk, deadline) == std::cv_status::timeout && s.owner != std::thread::id{}) {
            return Outcome::Timeout;
        }
    }
    s.owner = self;
    s.count = 1;
    if (s.fd < 0) {
        ++t_held;
        return Outcome::Signalled;
    }
    lk.unlock();

    // Then the other processes. flock has no timed wait: poll with a short, growing pause.
    auto pause = std::chrono::microseconds(200);
    for (;;) {
        if (flock(s.fd, LOCK_EX | LOCK_NB) == 0)
            break;
        if (errno != EWOULDBLOCK && errno != EINTR) {
            lk.lock();
            s.owner = {};
            s.count = 0;
            s.cv.notify_one();
            return Outcome::Failed;
        }
        auto now = std::chrono::steady_clock::now();
        if (!unbounded && now >= deadline) {
            lk.lock();
            s.owner = {};
            s.count = 0;
            s.cv.notify_one();
            return Outcome::Timeout;
        }
        auto sleepFor = pause;
        if (!unbounded)
            sleepFor = std::min<std::chrono::microseconds>(
                pause, std::chrono::duration_cast<std::chrono::microseconds>(deadline - now));
        std::this_thread::sleep_for(sleepFor);
        pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(10));
    }
    // The mark says whether the previous owner released the mutex or died holding it.
    char mark = 0;
    bool abandoned = pread(s.fd, &mark, 1, 0) == 1 && mark == 'H';
    const char held = 'H';
    if (pwrite(s.fd, &held, 1, 0) != 1) {
        // Without the mark an abandonment would go unnoticed; the lock itself still holds.
    }
    ++t_held;
    return abandoned ? Outcome::Abandoned : Outcome::Signalled;
}

bool NamedMutex::Release() {
    if (!state_)
        return false;
    State& s = *state_;
    std::lock_guard<std::mutex> g(s.m);
    if (s.owner != std::this_thread::get_id() || s.count == 0)
        return false;
    --t_held;
    if (--s.count > 0)
        return true;
    if (s.fd >= 0) {
        const char freeMark = 'F';
        if (pwrite(s.fd, &freeMark, 1, 0) != 1) {
            // The next owner will report the mutex as abandoned; it still gets it.
        }
        flock(s.fd, LOCK_UN);
    }
    s.owner = {};
    s.cv.notify_one();
    return true;
}

} // namespace platform
