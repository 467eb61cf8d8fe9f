#include "common/base/displaytext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(DisplayText, Durations) {
    struct Case {
        std::string Before;
        double Ms;
        std::string After;
    };
    const Case cases[] = {
        {"", 90061000, "1 day 1 hr 1 min 1 sec"},
        {"", 1209600000, "2 wks"},
        {"", 0, ""},
        {"Took", 0, "Took"},
        {"", 999, ""},          // less than a second shows nothing
        {"", 1999, "1 sec"},    // units are cut, not rounded
        {"", 7200000, "2 hrs"}, // units of 0 are left out
        {"", 694861000, "1 wk 1 day 1 hr 1 min 1 sec"},
        {"", 121000, "2 mins 1 sec"},
        {"Time: ", 3000, "Time: 3 secs"},
        {"", -5000, ""},
        {"", std::numeric_limits<double>::quiet_NaN(), ""},
        {"", 1e300, ""}, // checked below: a number of weeks, not a crash, then the exact rest
        // Long durations, every unit exact (a fused multiply-subtract once made days and seconds
        // negative here).
        {"", 9007199254740991, "14892855 wks 6 days 8 hrs 59 mins"},
        {"", 9007199255789568, "14892855 wks 6 days 9 hrs 16 mins 29 secs"},
        {"", 100000000123456784, "165343915 wks 3 days 20 hrs 4 mins 16 secs"},
        {"", 9223372036854775808.0, "15250284452 wks 3 days 7 hrs 12 mins 55 secs"},
        {"", 1e20, "165343915343 wks 6 days 9 hrs 46 mins 40 secs"},
    };
    for (const Case& c : cases) {
        std::string text = c.Before;
        FormatDuration(text, c.Ms);
        if (c.Ms == 1e300) {
            const std::string rest = " wks 5 days 23 hrs 42 mins 20 secs";
            ASSERT_GT(text.size(), rest.size());
            EXPECT_EQ(text.substr(text.size() - rest.size()), rest);
            EXPECT_EQ(text.find_first_not_of("0123456789"), text.size() - rest.size()) << text;
        } else {
            EXPECT_EQ(text, c.After) << c.Ms;
        }
    }
}

TEST(DisplayText, ByteSizes) {
    struct Case {
        std::int64_t Bytes;
        const char* Text;
    };
    const Case cases[] = {
        {0, "0 bytes"},
        {1023, "1023 bytes"},
        {1024, "1.00 KB"},
        {1536, "1.50 KB"},
        {10239, "9.99 KB"}, // cut, not rounded up to 10.0
        {10240, "10.0 KB"},
        {102400, "100 KB"},
        {1048575, "1023 KB"},
        {1048576, "1.00 MB"},
        {5368709120LL, "5.00 GB"},
        {std::numeric_limits<std::int64_t>::max(), "7.99 EB"},
        {-1, "-1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatByteSize(c.Bytes), c.Text) << c.Bytes;
}

} // namespace
