/*
 * Turns civil dates into the day-count double and back, and reads and writes that double as two
 * fixed-position texts. Reading goes from Field through FromFields, which checks the ranges, to
 * EncodeDateTime and DaysFromCivil; writing goes through DecodeDateTime to CivilFromDays. The
 * integer day arithmetic counts from 1970, and kUnixEpochDays shifts it to the 1899 base. Nothing
 * is kept between calls.
 */
#include "common/base/datetime.h"

#include "common/base/binarytext.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace {

// Days from 1899-12-30 to 1970-01-01.
constexpr long kUnixEpochDays = 25569;

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
long DaysFromCivil(long y, unsigned m, unsigned d) {
    // Years are taken to start in March, so the leap day comes last and one formula covers the
    // month lengths. 1970-01-01 falls in year 1969: era 4, yoe 369, doy 306, doe 135080, and
    // 584388 + 135080 - 719468 = 0.
    y -= m <= 2;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long>(doe) - 719468;
}

void CivilFromDays(long z, int& y, int& m, int& d) {
    z += 719468;
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days passed so far, so that dividing by 365 does not run into the next
    // year: doe 135080 gives 134991 / 365 = 369.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long yy = static_cast<long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February belong to the March-based year before, so their calendar year is one
    // higher.
    y = static_cast<int>(yy + (m <= 2));
}

// A field cut short by the end of the text reads the digits that are left, but a single character
// that is no digit makes the whole field 0: "1a" reads as 0, not 1.
int Field(const std::string& text, std::size_t from, std::size_t count) {
    // 1-based positions, as the formats describe them.
    if (from - 1 >= text.size())
        return 0;
    std::string part = text.substr(from - 1, count);
    if (part.empty())
        return 0;
    int v = 0;
    for (char c : part) {
        if (c < '0' || c > '9')
            return 0;
        v = v * 10 + (c - '0');
    }
    return v;
}

TDateTime FromFields(int y, int mo, int d, int h, int mi, int s) {
    if (!IsValidDate(y, mo, d))
        throw EConvertError("Invalid argument to date encode");
    // Field never returns a negative number, so the upper bounds are enough here.
    if (h > 23 || mi > 59 || s > 59)
        throw EConvertError("Invalid argument to time encode");
    return EncodeDateTime(y, mo, d, h, mi, s);
}

} // namespace

bool IsValidDate(int year, int month, int day) {
    // The month must pass this test before it indexes kDays below.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1)
        return false;
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    int max = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
    return day <= max;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int millisecond) {
    if (!IsValidDate(year, month, day))
        throw EConvertError("Invalid argument to date encode");
    double days = static_cast<double>(
        DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) + kUnixEpochDays);
    // Noon on 1899-12-29 is day -1 with fraction 0.5, stored as -1.5.
    double frac = (hour * 3600000.0 + minute * 60000.0 + second * 1000.0 + millisecond) / 86400000.0;
    // Before the epoch the fraction counts forward from the day as well (the sign is the day's).
    return days >= 0 ? days + frac : days - frac;
}

void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& minute, int& second,
                    int& millisecond) {
    double whole = std::trunc(value);
    double frac = std::fabs(value - whole);
    // Rounded to the nearest millisecond, because the fraction is seldom exact in a double and
    // cutting it could turn 10:00:00 into 09:59:59.999.
    long long ms = std::llround(frac * 86400000.0);
    if (ms >= 86400000) {
        ms -= 86400000;
        whole += value >= 0 ? 1 : -1;
    }
    CivilFromDays(static_cast<long>(whole) - kUnixEpochDays, year, month, day);
    hour = static_cast<int>(ms / 3600000);
    minute = static_cast<int>(ms / 60000 % 60);
    second = static_cast<int>(ms / 1000 % 60);
    millisecond = static_cast<int>(ms % 1000);
}

TDateTime Now() {
    // One clock reading feeds both the seconds and the milliseconds, so the two belong to the same
    // instant.
    auto now = std::chrono::system_clock::now();
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    int ms = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm local{};
    localtime_r(&t, &local);
    return EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                          local.tm_sec, ms);
}

std::string DateTimeToYMDText(TDateTime value) {
    if (value == 0)
        return {};
    // Milliseconds only help choose the form: half a second past midnight is written with
    // 00:00:00, and the half second is dropped.
    int y, mo, d, h, mi, s, ms;
    DecodeDateTime(value, y, mo, d, h, mi, s, ms);
    char buf[32];
    if (h == 0 && mi == 0 && s == 0 && ms == 0)
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, mo, d);
    else
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, s);
    return buf;
}

std::string DateTimeToDMYText(TDateTime value) {
    if (value == 0)
        return {};
    int y, mo, d, h, mi, s, ms;
    DecodeDateTime(value, y, mo, d, h, mi, s, ms);
    char buf[32];
    if (h == 0 && mi == 0 && s == 0 && ms == 0)
        std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", d, mo, y);
    else
        std::snprintf(buf, sizeof buf, "%02d/%02d/%04d %02d:%02d:%02d", d, mo, y, h, mi, s);
    return buf;
}

TDateTime YMDTextToDateTime(const std::string& text) {
    if (text.empty())
        return 0;
    int h = 0, mi = 0, s = 0;
    // Ten characters are a date alone. Beyond that, parts the text lacks read as 0, so "2024-03-05
    // 14" means 14:00:00.
    if (text.size() >= 11) {
        h = Field(text, 12, 2);
        mi = Field(text, 15, 2);
        s = Field(text, 18, 2);
    }
    return FromFields(Field(text, 1, 4), Field(text, 6, 2), Field(text, 9, 2), h, mi, s);
}

TDateTime DMYTextToDateTime(const std::string& text) {
    if (text.empty())
        return 0;
    int h = 0, mi = 0, s = 0;
    if (text.size() >= 11) {
        h = Field(text, 12, 2);
        mi = Field(text, 15, 2);
        s = Field(text, 18, 2);
    }
    return FromFields(Field(text, 7, 4), Field(text, 4, 2), Field(text, 1, 2), h, mi, s);
}
