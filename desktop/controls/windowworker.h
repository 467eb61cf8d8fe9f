#pragma once

#include <functional>

class QObject;

// The one way a window hands work to a worker and gets its result back. Called on the GUI thread.
//
// Runs work on a worker thread (never the GUI thread: it may take the network). The function
// work returns runs afterwards on the GUI thread, and only while window still exists: a result
// for a closed window is dropped. An exception from work is logged under where; nothing follows.
// work must not capture the window (it may be gone while work runs); what the GUI side needs of
// the window the second form's done captures.
void RunForWindow(QObject* window, const char* where, std::function<std::function<void()>()> work);

// The same with the two halves apart: work runs on the worker and keeps what it found in state
// that done reads; done is made here, on the GUI thread, so it is the one that may capture the
// window, and it runs on the GUI thread only while window still exists.
void RunForWindow(QObject* window, const char* where, std::function<void()> work, std::function<void()> done);
