#include "platform/requestscope.h"

#include <atomic>
#include <ctime>

namespace platform {

namespace {

std::atomic<std::uint64_t> g_nextPoint{1};

struct TThreadScope {
    int depth = 0;
    std::uint64_t point = 0;
    std::int64_t startedMs = 0;
};

thread_local TThreadScope t_scope;

// Milliseconds of the coarse monotonic clock: a request asks for its point many times, and this
// clock costs a fraction of the precise one; its grain (a few milliseconds) is far below kTrustMs.
std::int64_t NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void StartPoint(TThreadScope& s) {
    s.point = g_nextPoint.fetch_add(1, std::memory_order_relaxed);
    s.startedMs = NowMs();
}

} // namespace

RequestScope::RequestScope() {
    if (t_scope.depth++ == 0)
        StartPoint(t_scope);
}

RequestScope::~RequestScope() {
    if (--t_scope.depth == 0)
        t_scope.point = 0;
}

std::uint64_t RequestScope::Current() {
    TThreadScope& s = t_scope;
    if (s.depth == 0)
        return 0;
    if (NowMs() - s.startedMs > kTrustMs)
        StartPoint(s);
    return s.point;
}

} // namespace platform
