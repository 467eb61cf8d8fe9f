#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace platform {

// Tells, inside a request scope (platform/requestscope.h), that a file looked at in an earlier
// scope cannot have changed since, without looking at it again: the folders of the files looked at
// are watched with inotify, and a change by any process is queued on the watch before that
// process' write, rename or unlink returns. The first check of a scope reads what is queued; when
// nothing came for a file's folder since the look, what that look found still holds.
//
// How a caller uses it: take a stamp with Before() just before looking at the file for real, keep
// it with what the look found, and in a later scope trust that outcome while Unchanged(stamp)
// says so. A stamp is trusted for at most kTrustMs of wall time (a folder above the watched one
// renamed and replaced is reported by no watch); a stamp that cannot be had (no inotify, limits,
// a folder that cannot be watched or lies on a network file system, a link at the path) is never
// trusted, so everything is then looked at each time as without the watch (inotify and a refused
// folder are tried again after some seconds).
//
// Events of this process count like any other (its own writes to a watched folder make the next
// scope look for real); callers keep counting their own writes as before, since those must be seen
// within the same scope.
//
// Threads: any thread may call everything here. The queue is read under one lock, and a thread
// that finds the queue empty while another one is reading it waits for that read to be counted.
// Each thread reads the queue once per request scope. Per module copy: a plug-in linking its own
// copy of this module watches for itself. The descriptor is close-on-exec, and a child made by
// fork() never uses its parent's (it would take the parent's events): there nothing is trusted.
class FileWatch {
  public:
    static constexpr int kTrustMs = 1000;

    // What a stamp follows in the path's folder.
    enum class TKind : std::uint8_t {
        Content, // any change: writes, size, times, modes, names
        Name     // only names made, removed or renamed (what changes which file a path means)
    };

    struct TStamp {
        int slot = -1; // -1: nothing is trusted
        TKind kind = TKind::Content;
        std::uint64_t count = 0;
        std::chrono::steady_clock::time_point taken{};
    };

    // Takes a stamp for path just before the caller looks at it. Outside a request scope, or when
    // the folder cannot be watched, the stamp is one that is never trusted.
    static TStamp Before(const std::string& path, TKind kind);

    // Inside a request scope: whether nothing the stamp follows has changed since it was taken.
    static bool Unchanged(const TStamp& stamp);

    // How many stamps were taken (each one a real look by a caller), for tests.
    static std::uint64_t Looks();

    // For tests only: forgets every watch and stamp; with usable false the module behaves as if
    // inotify could not be had until the next reset. No other thread may be using the module.
    static void ResetForTests(bool usable = true);
};

} // namespace platform
