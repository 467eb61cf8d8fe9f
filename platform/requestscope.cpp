#include "platform/requestscope.h"

#include <atomic>
#include <chrono>

namespace platform {

namespace {

std::atomic<std::uint64_t> g_nextPoint{1};

struct TThreadScope {
    int depth = 0;
    std::uint64_t point = 0;
    std::chrono::steady_clock::time_point started{};
};

thread_local TThreadScope t_scope;

void StartPoint(TThreadScope& s) {
    s.point = g_nextPoint.fetch_add(1, std::memory_order_relaxed);
    s.started = std::chrono::steady_clock::now();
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
    if (std::chrono::steady_clock::now() - s.started > std::chrono::milliseconds(kTrustMs))
        StartPoint(s);
    return s.point;
}

} // namespace platform
