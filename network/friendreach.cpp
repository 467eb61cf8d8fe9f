/*
 * Keeps, per user, the time of the last unanswered request, behind one mutex. The listener is told
 * only when a mark appears or is removed by an answer, not when one is renewed, expires or is
 * cleared.
 */
#include "network/friendreach.h"

#include <map>
#include <mutex>

namespace friendreach {
namespace {

std::mutex lock;
std::map<std::string, TClock::time_point> marks; // user -> when his last request went unanswered
std::function<void(const std::string&)> changed;

void Tell(const std::string& user) {
    std::function<void(const std::string&)> call;
    {
        const std::lock_guard<std::mutex> guard(lock);
        call = changed;
    }
    // Outside the lock: the listener may look at the marks.
    if (call)
        call(user);
}

} // namespace

void NoteUnreachable(const std::string& user, TClock::time_point now) {
    if (user.empty())
        return;
    bool fresh = false;
    {
        const std::lock_guard<std::mutex> guard(lock);
        // A repeated failure renews the time without telling the listener. Failures at 0 s and 100
        // s give one call, and the mark holds until 250 s.
        auto [it, inserted] = marks.insert_or_assign(user, now);
        (void)it;
        fresh = inserted;
    }
    if (fresh)
        Tell(user);
}

void NoteReached(const std::string& user) {
    bool had = false;
    {
        const std::lock_guard<std::mutex> guard(lock);
        had = marks.erase(user) > 0;
    }
    if (had)
        Tell(user);
}

bool IsUnreachable(const std::string& user, TClock::time_point now) {
    const std::lock_guard<std::mutex> guard(lock);
    const auto it = marks.find(user);
    if (it == marks.end())
        return false;
    // Expiry happens only on a look. Erasing the mark here makes the next failure count as new, so
    // the listener hears of it.
    if (now - it->second > std::chrono::milliseconds(kUnreachableHoldMs)) {
        marks.erase(it);
        return false;
    }
    return true;
}

void Clear() {
    const std::lock_guard<std::mutex> guard(lock);
    marks.clear();
}

void SetOnChange(std::function<void(const std::string& user)> onChange) {
    const std::lock_guard<std::mutex> guard(lock);
    changed = std::move(onChange);
}

} // namespace friendreach
