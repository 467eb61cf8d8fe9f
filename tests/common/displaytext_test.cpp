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
        {"", 1e300, ""}, // checked below: a number, not a crash
    };
    for (const Case& c : cases) {
        std::string text = c.Before;
        FormatDuration(text, c.Ms);
        if (c.Ms == 1e300)
            EXPECT_EQ(text.substr(text.size() - 3), "wks");
        else
            EXPECT_EQ(text, c.After) << c.Ms;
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
