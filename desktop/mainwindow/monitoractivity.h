#pragma once

#include "common/base/fpthread.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class QObject;

// Notices when the user has not touched keyboard or mouse for a while and marks the local user
// idle in the user-settings block (the presence poll tells friends; some pop-ups keep quiet).
//
// The detection itself lives in the activity library, which is not part of this program: the
// monitor loads it after log-in, hands it the keyboard and mouse events of this program's windows
// through its two hook procedures, and asks it every ten seconds whether input happened since the
// last question. What it watches beyond those events is the library's own affair. When the library
// or one of its five exports is missing, idle detection is off and the user is never marked idle.
//
// The library's C exports, as this program calls them:
//   intptr_t KeyHook(int code, uintptr_t wParam, intptr_t lParam)
//       code 0; wParam the key (Qt key code); lParam bit 31 set for a key release.
//   intptr_t MouseHook(int code, uintptr_t wParam, intptr_t lParam)
//       code 0; wParam the kind of mouse event (move, press, release, wheel: Qt event type).
//   void SetKeyHook(void* hook), void SetMouseHook(void* hook)
//       once each, with the handle of the installed hook.
//   bool IsThereActivity()
//       true when any input happened since the previous call; called from the polling thread.

namespace activitylibrary {
// The file name of the library; looked up beside the program first, then on the library path.
inline constexpr char kFileName[] = "libactivity.so";
using THookProc = std::intptr_t (*)(int code, std::uintptr_t wParam, std::intptr_t lParam);
using TSetHookProc = void (*)(void* hook);
using TIsThereActivityProc = bool (*)();
} // namespace activitylibrary

class TMonitorActivity;

// Asks the library every period whether input happened; after kIdlePolls quiet answers in a row
// (15 minutes) the user is idle, and the first answer with input ends it. The flag changes on the
// GUI thread.
class TCheckActivityThread : public TFPThread {
  public:
    static constexpr int kIdlePolls = 90;

    TCheckActivityThread(activitylibrary::TIsThereActivityProc isThereActivity, int periodMs);
    // Asks the thread to end and wakes it from its sleep.
    void Stop();

    // One answer of the library: what the idle flag becomes, or -1 to leave it. quietCount is the
    // number of quiet answers in a row, kept by the caller.
    static int NextIdleState(bool activity, int& quietCount);

  protected:
    void Execute() override;

  private:
    // False when the thread was asked to end during the sleep.
    bool Sleep();

    activitylibrary::TIsThereActivityProc FIsThereActivity;
    int FPeriodMs;
    std::mutex FLock;
    std::condition_variable FWake;
    bool FStop = false;
};

class TMonitorActivity {
  public:
    static constexpr int kPollMs = 10000;

    // Loads the activity library (libraryName: a file name looked up as kFileName is, or a path),
    // installs the two hooks and starts polling every periodMs. Must be made on the GUI thread of
    // a running application; otherwise, and whenever the library falls short, detection stays off.
    explicit TMonitorActivity(const std::string& libraryName = activitylibrary::kFileName,
                              int periodMs = kPollMs);
    // Removes the hooks, stops the polling thread and waits for it, then unloads the library.
    ~TMonitorActivity();
    TMonitorActivity(const TMonitorActivity&) = delete;
    TMonitorActivity& operator=(const TMonitorActivity&) = delete;

    // True when the library and all five exports were found.
    bool Loaded() const { return FLoaded; }
    // True while the polling thread runs (both hooks installed).
    bool Active() const { return FThread != nullptr; }
    void* KeyboardHook() const { return FKeyboardHook; }
    void* MouseHookHandle() const { return FMouseHook; }

    // Where a library file name is looked for, in order: beside the program, then the name as
    // it is for the dynamic loader's own search. A name with a "/" is used as it is.
    static std::vector<std::string> LibraryCandidates(const std::string& libraryName);

  private:
    bool SetupHooks(const std::string& libraryName);
    void RemoveHooks();

    void* FLibrary = nullptr; // dlopen handle
    bool FLoaded = false;
    QObject* FKeyboardHook = nullptr;
    QObject* FMouseHook = nullptr;
    TCheckActivityThread* FThread = nullptr;

    activitylibrary::THookProc FKeyHook = nullptr;
    activitylibrary::THookProc FMouseHookProc = nullptr;
    activitylibrary::TSetHookProc FSetKeyHook = nullptr;
    activitylibrary::TSetHookProc FSetMouseHook = nullptr;
    activitylibrary::TIsThereActivityProc FIsThereActivity = nullptr;
};

// The process's monitor, made on first use (after log-in, on the GUI thread).
TMonitorActivity& MonitorActivityInstance();
// Frees it (program end; tests).
void FreeMonitorActivity();
