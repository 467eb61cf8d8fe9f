#pragma once

#include <chrono>
#include <functional>
#include <string>

// Friends whose program could not be reached: the last request to the friend got no answer at
// his own address (no connection, or no answer in time). The relay's silence marks nobody: it
// says as much of the relay as of him. The
// discovery service goes on reporting a program that died as online until it sees him gone
// (about two minutes); meanwhile the friends list shows him as not reachable, and offers nothing
// that needs his program.
//
// A mark ends when a request to him is answered (a refusal is an answer too), when a request of
// his arrives here, when the discovery service reports him offline, or after kUnreachableHoldMs,
// by when the service has either seen him gone or he is back. Any thread.
namespace friendreach {

inline constexpr std::int64_t kUnreachableHoldMs = 150000;

using TClock = std::chrono::steady_clock;

void NoteUnreachable(const std::string& user, TClock::time_point now = TClock::now());
void NoteReached(const std::string& user);
bool IsUnreachable(const std::string& user, TClock::time_point now = TClock::now());
// Forgets every mark (log-off, tests).
void Clear();

// Called, on the thread that noted it, whenever a friend gains or loses the mark (not for the
// mark's end by time, which the next look shows). Set by the program to refresh the friends list.
void SetOnChange(std::function<void(const std::string& user)> onChange);

} // namespace friendreach
