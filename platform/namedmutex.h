#pragma once

#include <memory>
#include <string>

namespace platform {

// A mutex shared by name between the threads of this process and other processes. Recursive for
// the thread that owns it. Threads of one process wait on an in-process owner and condition
// variable; processes exclude each other with a flock on a lock file in the runtime folder, which
// the kernel releases when a holder dies. The lock file carries a "held" mark while owned, so the
// next owner after a dead holder learns that the mutex was abandoned.
//
// A named mutex is never held across a call into a plug-in. A plug-in links its own copy of this
// layer, whose table of owners does not know that the program's thread already holds the name:
// the same thread would then wait for itself until the time-out. The plug-in host checks it in
// debug builds with HeldNamedMutexes.
class NamedMutex {
  public:
    enum class Outcome { Signalled = 0, Timeout = 1, Abandoned = 2, Failed = 3 };

    // Opens or creates the mutex; an empty name makes a mutex private to this object.
    // Never throws: a mutex that cannot be made reports Failed from every wait.
    explicit NamedMutex(const std::string& name);
    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    bool Valid() const { return state_ != nullptr; }
    // Waits at most timeoutMs (negative: no limit). Signalled and Abandoned mean the caller owns it.
    Outcome Wait(int timeoutMs);
    // Releases one level of ownership; false when the caller does not own it.
    bool Release();

    struct State;

  private:
    std::shared_ptr<State> state_;
};

// How many levels of named-mutex ownership the calling thread holds in this module (zero when
// it holds none).
int HeldNamedMutexes();

// At a call into a plug-in: in debug builds, stops the program when the calling thread holds a
// named mutex (see NamedMutex).
#ifdef NDEBUG
#define QV_ASSERT_NO_NAMED_MUTEX_HELD() ((void)0)
#else
#define QV_ASSERT_NO_NAMED_MUTEX_HELD() ::platform::AssertNoNamedMutexHeld(__func__)
void AssertNoNamedMutexHeld(const char* where);
#endif

} // namespace platform
