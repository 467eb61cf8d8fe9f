#pragma once

#include "platform/pump.h"

namespace testsupport {

// Marks the calling thread as the GUI thread and installs the program's message pump (Qt's
// events of the application object, when there is one), as the program's start-up does. The test
// main and the helper process call it on their main thread.
void InstallGuiThreadPump();
// The pump InstallGuiThreadPump installs.
void PumpQtEvents(platform::TPumpInput input);

} // namespace testsupport
