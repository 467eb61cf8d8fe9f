#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform {
class NamedMutex;
}

// A mutex shared by name between all processes of the system. Acquire waits at most 60000 ms and
// says whether the caller now holds the mutex; callers refuse the guarded step when it does not.
//
// Never hold one across a call into a plug-in (a peer command handed to it, an event, its
// initialisation): the plug-in's own copy of the mutex table does not know this thread holds the
// name, so the plug-in's wait for it on the same thread times out after 60 s. Debug builds stop
// at the plug-in call when a named mutex is held (platform::HeldNamedMutexes).
class TMutex {
  public:
    enum : std::uint8_t { wrSignaled = 0, wrTimeout = 1, wrAbandoned = 2, wrError = 3 };
    static constexpr int kWaitMs = 60000;

    // An empty name makes an unnamed mutex. Creation never raises; a mutex that cannot be made
    // fails every wait with wrError.
    explicit TMutex(const std::string& name, bool initialOwner = false);
    virtual ~TMutex();
    TMutex(const TMutex&) = delete;
    TMutex& operator=(const TMutex&) = delete;

    // True when the wait ended signalled or abandoned (the caller holds the mutex).
    virtual bool Acquire();
    virtual void Release();
    virtual bool Enter();
    void Leave();

    std::uint8_t WaitResult() const { return waitResult_; }
    bool Valid() const;

  private:
    std::unique_ptr<platform::NamedMutex> mutex_;
    std::uint8_t waitResult_ = wrSignaled;
};

// Holds a TMutex for a scope: acquires on construction and releases on every path out when
// the acquisition succeeded.
class TMutexLock {
  public:
    explicit TMutexLock(TMutex& m) : m_(m), held_(m.Acquire()) {}
    ~TMutexLock() {
        if (held_)
            m_.Release();
    }
    TMutexLock(const TMutexLock&) = delete;
    TMutexLock& operator=(const TMutexLock&) = delete;
    bool Held() const { return held_; }

  private:
    TMutex& m_;
    bool held_;
};
