#pragma once

// The trace hook (TraceLog, TraceLogData in common/base/debuglog.h) writes nothing; the calls stay so
// tracing can be switched on in one place, here. A caller that has to build a trace's text (a
// concatenation, a whole message of up to 64 MiB) asks TraceEnabled() first, so a trace that
// writes nothing costs nothing.
inline constexpr bool kTraceEnabled = false;

constexpr bool TraceEnabled() {
    return kTraceEnabled;
}
