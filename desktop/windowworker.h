#pragma once

#include <functional>

class QObject;

// Runs work on a worker thread (never the GUI thread: it may take the network). The function
// work returns runs afterwards on the GUI thread, and only while window still exists: a result
// for a closed window is dropped. An exception from work is logged under where; nothing follows.
void RunForWindow(QObject* window, const char* where, std::function<std::function<void()>()> work);
