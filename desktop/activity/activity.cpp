// libactivity.so: the activity library the idle monitor loads (see desktop/monitoractivity.h for
// its five exports). Input counts as activity when it reached this program's windows (the two
// hooks) or, on X11, anywhere on the display: the screen-saver extension tells how long the whole
// session has had no input, so a user working in other programs is not idle.
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <chrono>
#include <cstdint>
#include <mutex>

#define QV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct TState {
    std::mutex lock;
    bool ownInput = false;
    void* keyHook = nullptr;
    void* mouseHook = nullptr;
    Display* display = nullptr;
    bool displayTried = false;
    bool haveExtension = false;
    std::chrono::steady_clock::time_point lastAsked = std::chrono::steady_clock::now();
};

TState& State() {
    static TState state;
    return state;
}

// Milliseconds since the last input on the display, or -1 where the extension cannot tell.
long SessionIdleMs(TState& s) {
    if (!s.displayTried) {
        s.displayTried = true;
        s.display = XOpenDisplay(nullptr);
        int event = 0, error = 0;
        s.haveExtension = s.display != nullptr && XScreenSaverQueryExtension(s.display, &event, &error);
    }
    if (!s.haveExtension)
        return -1;
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    if (info == nullptr)
        return -1;
    long idle = -1;
    if (XScreenSaverQueryInfo(s.display, DefaultRootWindow(s.display), info) != 0)
        idle = static_cast<long>(info->idle);
    XFree(info);
    return idle;
}

// The display connection ends with the library (the monitor unloads it at its end).
__attribute__((destructor)) void CloseDisplay() {
    TState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.display != nullptr)
        XCloseDisplay(s.display);
    s.display = nullptr;
    s.haveExtension = false;
}

} // namespace

QV_EXPORT std::intptr_t KeyHook(int, std::uintptr_t, std::intptr_t) {
    std::lock_guard<std::mutex> guard(State().lock);
    State().ownInput = true;
    return 0;
}

QV_EXPORT std::intptr_t MouseHook(int, std::uintptr_t, std::intptr_t) {
    std::lock_guard<std::mutex> guard(State().lock);
    State().ownInput = true;
    return 0;
}

QV_EXPORT void SetKeyHook(void* hook) {
    std::lock_guard<std::mutex> guard(State().lock);
    State().keyHook = hook;
}

QV_EXPORT void SetMouseHook(void* hook) {
    std::lock_guard<std::mutex> guard(State().lock);
    State().mouseHook = hook;
}

// True when input happened since the previous question: in this program's windows, or on the
// display within the time since that question.
QV_EXPORT bool IsThereActivity() {
    TState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    const auto now = std::chrono::steady_clock::now();
    const long sinceAsked =
        static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(now - s.lastAsked).count());
    s.lastAsked = now;
    bool activity = s.ownInput;
    s.ownInput = false;
    const long idle = SessionIdleMs(s);
    if (idle >= 0 && idle < sinceAsked)
        activity = true;
    return activity;
}
