#pragma once

#include <cstdint>

// The periods and time-outs of the peer network's long-running pieces, in milliseconds, with the
// program's own values as defaults. They travel together in TQuorvelCoreOptions, the one struct
// the program gives the core controller and tests shorten: the core hands the relay's to its
// receivers, and the process-wide ping module, file-share pool and presence timer take the running
// core's timings when they are made. Each piece reads its timings when it uses them, so a change
// through its SetTimings applies from its next wait on.

// The quality ping (TPingModule).
struct TPingTimings {
    std::int64_t PeriodMs = 30000;        // from the end of one ping to the next
    long TimeoutMs = 30000;               // each ping's call to the quality service
    std::int64_t MessageHoldMs = 5000;    // how long the speed text stays shown
    std::int64_t RedirectHoldMs = 300000; // how long a "REDIRECT:" answer sends the pings elsewhere
};

// The pool of connections to friends' file servers (TTessalyPool).
struct TPoolTimings {
    int ItemSleepMs = 1000;       // the housekeeper's sleep after each connection it examined
    int PassSleepMs = 10000;      // and after each walk over all of them
    int CommandTimeoutMs = 60000; // each file command sent to a friend
};

// The relay receivers of a passive node (TPassiveReceivers).
struct TRelayTimings {
    long ClientTimeoutMs = 90000;         // each receiver's long poll of the relay
    std::int64_t RedirectHoldMs = 300000; // how long a redirect to another relay host holds
    std::int64_t QuickRefreshMs = 55000;  // a refresh without a host sooner than this is logged
    // A relay that answers polls at once without a request (a refresh, a refusal, a redirect, an
    // answer that cannot be read, no relay at all) is polled again after a pause that doubles
    // from BackoffFirstMs up to BackoffMaxMs; the first such answer is followed at once. A request,
    // or a poll the relay held for BackoffMaxMs or longer, makes the next poll immediate again.
    std::int64_t BackoffFirstMs = 250;
    std::int64_t BackoffMaxMs = 4000;
};

// The pace of the presence poller (TUniversalTimer).
struct TPollerTimings {
    int Interval = 1000;  // the timer's tick
    int FirstPoll = 1000; // the discovery delay the timer starts with
    int NextPoll = 10000; // after each cycle was started
    int Typing = 3000;    // between typing notices
};
