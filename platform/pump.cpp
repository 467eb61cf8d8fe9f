#include "platform/pump.h"

#include <atomic>
#include <thread>

namespace platform {

namespace {
std::atomic<PumpHook> g_hook{nullptr};
std::atomic<std::thread::id> g_guiThread{};
} // namespace

void SetPumpHook(PumpHook hook) { g_hook.store(hook); }

void SetGuiThread() { g_guiThread.store(std::this_thread::get_id()); }

bool IsGuiThread() { return g_guiThread.load() == std::this_thread::get_id(); }

void PumpMessages() {
    PumpHook hook = g_hook.load();
    if (hook != nullptr && IsGuiThread())
        hook();
}

} // namespace platform
