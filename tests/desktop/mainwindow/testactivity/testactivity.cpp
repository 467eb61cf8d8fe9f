// An activity library for the idle monitor's tests, whose answers the test scripts. Built twice:
// whole, and without MouseHook (QV_LEAVE_OUT_MOUSE_HOOK) to stand for a library that falls short.
//
// Script: answers queued by TestActivityQueue are given in order; with no answer queued the
// library answers its default, or, while stepping, waits until an answer is queued (or stepping
// ends). TestActivityCalls counts the questions that arrived, so a test knows when the monitor
// has dealt with an answer: the next question has come.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

#define QV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct TState {
    std::mutex m;
    std::condition_variable cv;
    std::deque<bool> queued;
    bool defaultAnswer = false;
    bool stepping = false;
    int calls = 0;
    int keyEvents = 0;
    int mouseEvents = 0;
    void* keyHook = nullptr;
    void* mouseHook = nullptr;
};

TState& State() {
    static TState state;
    return state;
}

} // namespace

QV_EXPORT std::intptr_t KeyHook(int, std::uintptr_t, std::intptr_t) {
    std::lock_guard<std::mutex> g(State().m);
    ++State().keyEvents;
    return 0;
}

#ifndef QV_LEAVE_OUT_MOUSE_HOOK
QV_EXPORT std::intptr_t MouseHook(int, std::uintptr_t, std::intptr_t) {
    std::lock_guard<std::mutex> g(State().m);
    ++State().mouseEvents;
    return 0;
}
#endif

QV_EXPORT void SetKeyHook(void* hook) {
    std::lock_guard<std::mutex> g(State().m);
    State().keyHook = hook;
}

QV_EXPORT void SetMouseHook(void* hook) {
    std::lock_guard<std::mutex> g(State().m);
    State().mouseHook = hook;
}

QV_EXPORT bool IsThereActivity() {
    TState& s = State();
    std::unique_lock<std::mutex> g(s.m);
    ++s.calls;
    s.cv.notify_all();
    s.cv.wait(g, [&s] { return !s.queued.empty() || !s.stepping; });
    if (s.queued.empty())
        return s.defaultAnswer;
    const bool answer = s.queued.front();
    s.queued.pop_front();
    return answer;
}

QV_EXPORT void TestActivityReset() {
    TState& s = State();
    std::lock_guard<std::mutex> g(s.m);
    s.queued.clear();
    s.defaultAnswer = false;
    s.stepping = false;
    s.calls = s.keyEvents = s.mouseEvents = 0;
    s.keyHook = s.mouseHook = nullptr;
    s.cv.notify_all();
}

QV_EXPORT void TestActivityQueue(bool answer, int count) {
    TState& s = State();
    std::lock_guard<std::mutex> g(s.m);
    for (int i = 0; i < count; ++i)
        s.queued.push_back(answer);
    s.cv.notify_all();
}

QV_EXPORT void TestActivitySetDefault(bool answer) {
    std::lock_guard<std::mutex> g(State().m);
    State().defaultAnswer = answer;
}

QV_EXPORT void TestActivitySetStepping(bool on) {
    TState& s = State();
    std::lock_guard<std::mutex> g(s.m);
    s.stepping = on;
    s.cv.notify_all();
}

// Counters: 0 questions asked, 1 key events, 2 mouse events, 3 answers still queued.
QV_EXPORT int TestActivityCount(int which) {
    TState& s = State();
    std::lock_guard<std::mutex> g(s.m);
    switch (which) {
    case 0:
        return s.calls;
    case 1:
        return s.keyEvents;
    case 2:
        return s.mouseEvents;
    default:
        return static_cast<int>(s.queued.size());
    }
}

// 0 the keyboard hook's handle, 1 the mouse hook's.
QV_EXPORT void* TestActivityHook(int which) {
    std::lock_guard<std::mutex> g(State().m);
    return which == 0 ? State().keyHook : State().mouseHook;
}
