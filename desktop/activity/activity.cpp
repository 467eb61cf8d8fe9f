// libactivity.so: the activity library the idle monitor loads (see desktop/mainwindow/monitoractivity.h for
// its five exports). Input counts as activity when it reached this program's windows (the two
// hooks) or anywhere in the session, so a user working in other programs is not idle: on X11 the
// screen-saver extension tells how long the display has had no input; where there is no X11
// display (Wayland) the session's idle interface on D-Bus does, GNOME's
// org.gnome.Mutter.IdleMonitor or else org.freedesktop.ScreenSaver.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariant>

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <algorithm>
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
    std::mutex displayLock; // guards the display connection below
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

// Milliseconds since the last input in the session by its idle interface on the session bus, or -1
// where none answers. Called from the monitor's polling thread: the calls wait at most a second.
long BusIdleMs() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return -1;
    struct TInterface {
        const char* Service;
        const char* Path;
        const char* Name;
        const char* Method;
    };
    // GNOME answers milliseconds (uint64); the screen-saver interface as KDE serves it, milliseconds
    // (uint32).
    static constexpr TInterface kInterfaces[] = {
        {"org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core", "org.gnome.Mutter.IdleMonitor",
         "GetIdletime"},
        {"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver",
         "GetSessionIdleTime"},
    };
    for (const TInterface& i : kInterfaces) {
        const QDBusMessage reply =
            bus.call(QDBusMessage::createMethodCall(i.Service, i.Path, i.Name, i.Method), QDBus::Block, 1000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1)
            continue;
        bool ok = false;
        const qulonglong idle = reply.arguments().at(0).toULongLong(&ok);
        if (ok)
            return static_cast<long>(std::min<qulonglong>(idle, 0x7fffffffULL));
    }
    return -1;
}

// The display connection ends with the library (the monitor unloads it at its end).
__attribute__((destructor)) void CloseDisplay() {
    TState& s = State();
    std::lock_guard<std::mutex> guard(s.displayLock);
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
    long sinceAsked = 0;
    bool activity = false;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        const auto now = std::chrono::steady_clock::now();
        sinceAsked = static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(now - s.lastAsked).count());
        s.lastAsked = now;
        activity = s.ownInput;
        s.ownInput = false;
    }
    // The session's idle time is asked without the hooks' lock: the hooks run on the GUI thread,
    // and the bus may take its time to answer. Only the polling thread asks.
    long idle = -1;
    {
        std::lock_guard<std::mutex> guard(s.displayLock);
        idle = SessionIdleMs(s);
    }
    if (idle < 0)
        idle = BusIdleMs();
    if (idle >= 0 && idle < sinceAsked)
        activity = true;
    return activity;
}
