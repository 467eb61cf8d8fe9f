#pragma once

#include <string>
#include <vector>

// The files on the clipboard (its text/uri-list, local files only), for the engine's
// GetClipboardFiles. Needs a running Qt GUI application and its GUI thread; empty otherwise.
std::vector<std::string> ReadClipboardFiles();

// Installs the program's message pump, clipboard reader and picture readers (Qt's image formats)
// into the engine libraries. Called on the GUI thread once the application object exists.
void InstallDesktopHooks();
