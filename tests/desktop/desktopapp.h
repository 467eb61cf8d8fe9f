#pragma once

#include "tests/support/guiapp.h"

// The one application object of the desktop tests, on the offscreen platform.
inline QApplication& DesktopApp() {
    return testsupport::GuiApp();
}

using testsupport::WhenModalShows;
