#pragma once

#include <cstdint>
#include <string>

// Texts of durations and sizes for display.

// Appends the duration in weeks, days, hours, minutes and seconds, each the whole number of units
// left after the larger ones, units of 0 left out: "1 day 1 hr 1 min 1 sec", "2 wks". Trailing
// blanks of the whole text are removed. A duration that is negative or not a number appends
// nothing.
void FormatDuration(std::string& text, double milliseconds);

// The short size text of a byte count: "512 bytes", "1.50 KB", "10.0 MB", "100 GB" (three
// significant digits, truncated, in units of 1024); the plain decimal number for a negative count.
std::string FormatByteSize(std::int64_t bytes);

namespace durationwords {
// In the order weeks, days, hours, minutes, seconds.
inline constexpr const char* kShort[5] = {"wk", "day", "hr", "min", "sec"};
inline constexpr const char* kLong[5] = {"week", "day", "hour", "minute", "second"};
} // namespace durationwords
