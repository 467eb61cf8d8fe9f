#pragma once

// The message pump that a blocking call on the GUI thread runs while it waits, so the windows
// stay alive. The program installs it (processing events without user input); libraries below
// the desktop never call the GUI toolkit themselves.
namespace platform {

using PumpHook = void (*)();

void SetPumpHook(PumpHook hook);
// Marks the calling thread as the GUI thread.
void SetGuiThread();
bool IsGuiThread();
// Runs the hook when one is installed and the caller is the GUI thread; otherwise nothing.
void PumpMessages();

} // namespace platform
