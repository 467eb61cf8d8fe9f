#pragma once

#include <functional>

namespace testsupport {

// Polls done() every few milliseconds until it holds (true) or timeoutMs has passed (false: done()
// asked once more at the end). The default bound is far above what any wait takes on an idle
// machine, so that one loaded at several times its cores still passes. On the thread of the
// application object the event loop is served meanwhile, so results posted to that thread arrive;
// on any other thread it only sleeps.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 60000);

} // namespace testsupport
