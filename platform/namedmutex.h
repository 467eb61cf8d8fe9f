#pragma once

#include <memory>
#include <string>

namespace platform {

// A mutex shared by name between the threads of this process and other processes. Recursive for
// the thread that owns it. Threads of one process wait on an in-process owner and condition
// variable; processes exclude each other with a flock on a lock file in the runtime folder, which
// the kernel releases when a holder dies. The lock file carries a "held" mark while owned, so the
// next owner after a dead holder learns that the mutex was abandoned.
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

} // namespace platform
