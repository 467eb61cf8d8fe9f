#include "common/base/displaytext.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace {
const std::uint64_t kUnitMs[5] = {604800000, 86400000, 3600000, 60000, 1000};
} // namespace

void FormatDuration(std::string& text, double milliseconds) {
    if (milliseconds >= 0 && std::isfinite(milliseconds)) {
        // Weeks counted as a double (a duration beyond the range of the integers is still a
        // number), the rest in integers from the exact remainder: fmod and a subtraction of it are
        // exact, so no unit can come out negative or past its range, whether or not the compiler
        // fuses a multiply and a subtract.
        const double week = static_cast<double>(kUnitMs[0]);
        const double rest = std::fmod(milliseconds, week);
        const double weeks = std::floor((milliseconds - rest) / week);
        std::uint64_t left = static_cast<std::uint64_t>(rest);
        for (int i = 0; i < 5; ++i) {
            double n = weeks;
            if (i > 0) {
                n = static_cast<double>(left / kUnitMs[i]);
                left %= kUnitMs[i];
            }
            if (n == 0)
                continue;
            char number[64];
            std::snprintf(number, sizeof number, "%.0f", n);
            text += std::string(number) + " " + durationwords::kShort[i] + (n == 1 ? "" : "s") + " ";
        }
    }
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
}

std::string FormatByteSize(std::int64_t bytes) {
    if (bytes < 0)
        return std::to_string(bytes);
    if (bytes < 1024)
        return std::to_string(bytes) + " bytes";
    static const char* const kUnits[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    // Long double holds every 64-bit count exactly, so the largest counts are not rounded up.
    long double value = static_cast<long double>(bytes) / 1024.0L;
    int unit = 0;
    while (value >= 1024.0L && unit < 5) {
        value /= 1024.0L;
        ++unit;
    }
    // Three significant digits, cut rather than rounded (1023.9 KB stays "1023 KB").
    const int decimals = value < 10 ? 2 : value < 100 ? 1 : 0;
    const long double scale = decimals == 2 ? 100.0L : decimals == 1 ? 10.0L : 1.0L;
    const long double cut = std::floor(value * scale) / scale;
    char text[64];
    std::snprintf(text, sizeof text, "%.*Lf %s", decimals, cut, kUnits[unit]);
    return text;
}
