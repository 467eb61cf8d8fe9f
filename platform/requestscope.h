#pragma once

#include <cstdint>

namespace platform {

// One peer request (or one call into a plug-in) taken as one point in time for the checks that
// tell whether something kept is still current: the header of a database file, the identity of a
// file at a path, a hive file's identity. Inside a scope such a check is made once and its outcome
// trusted for the rest of the scope; outside one every check is made each time, as before.
//
// Changes made by this process are never hidden: the users of a scope count this module's writes
// and look again after one. What another process changes meanwhile is seen from the next scope
// on, as if the change had come after the request. A scope that lasts longer than kTrustMs starts
// a new point in time at its next check, so a slow request never works from an old one.
//
// Per thread: a scope opened inside another one on the same thread is part of it. A plug-in links
// its own copy of this module, so a call into it opens a scope of its own.
class RequestScope {
  public:
    static constexpr int kTrustMs = 100;

    RequestScope();
    ~RequestScope();
    RequestScope(const RequestScope&) = delete;
    RequestScope& operator=(const RequestScope&) = delete;

    // The point in time of the calling thread's scope: never the same number for two scopes (of
    // any thread), 0 outside a scope.
    static std::uint64_t Current();
};

} // namespace platform
