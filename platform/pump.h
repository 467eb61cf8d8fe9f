#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

// The message pump that a blocking call on the GUI thread runs while it waits, so the windows
// stay alive. The program installs it (processing events without user input); libraries below
// the desktop never call the GUI toolkit themselves. Every wait that may run on the GUI thread
// goes through WaitPumping, so there is one idea of which thread is the GUI thread and one way of
// serving it while waiting.
namespace platform {

// Whether the pump also delivers the user's input. A blocking call pumps without it (a click must
// not start a second operation inside the first); the system's waits that keep the caller's
// windows usable (RunAndWait) take it too.
enum class TPumpInput { Exclude, Include };

using PumpHook = void (*)(TPumpInput input);

// Installs the pump; answers the one it replaces (tests put it back).
PumpHook SetPumpHook(PumpHook hook);
// Marks the calling thread as the GUI thread (the program's start-up does, on its main thread).
void SetGuiThread();
// Whether the caller is the thread marked as the GUI thread. In a module that never marked one
// (a plug-in's own copy of this layer) no thread is.
bool IsGuiThread();
// Runs the hook when one is installed and the caller is the GUI thread; otherwise nothing.
void PumpMessages(TPumpInput input = TPumpInput::Exclude);

inline constexpr std::chrono::milliseconds kWaitForever{-1};

// Waits until done() answers true or timeout has passed (kWaitForever: no limit) and answers
// done()'s last answer. On the GUI thread the pump runs between the looks, so windows, timers and
// the workers that synchronise with the GUI thread are served; elsewhere the caller just sleeps.
// done is called on the waiting thread only.
bool WaitPumping(const std::function<bool()>& done, std::chrono::milliseconds timeout = kWaitForever,
                 TPumpInput input = TPumpInput::Exclude);

// The same for a wait on a condition variable guarded by lock (held by the caller on entry and on
// return, and whenever done is called). Off the GUI thread it is a plain wait on cv; on the GUI
// thread the lock is let go while the pump runs.
bool WaitPumping(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                 const std::function<bool()>& done, std::chrono::milliseconds timeout = kWaitForever,
                 TPumpInput input = TPumpInput::Exclude);

} // namespace platform
