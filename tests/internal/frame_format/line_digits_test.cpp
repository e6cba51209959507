// The overlay's lines without printf read exactly as printf's "Frame: %d\n" and "Timestamp: %f":
// every time the clock can give, the times it cannot (left to printf), and lines cut short.
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "frame_format/line_digits.h"

namespace
{

std::string printf_time(double time)
{
    // The largest double has 309 digits before the point. With the 11 characters of the label and
    // 7 for the point and decimals that makes 327, so 512 bytes hold any time uncut.
    char line[512];
    std::snprintf(line, sizeof(line), "Timestamp: %f", time);
    return line;
}

std::string written_time(double time)
{
    char line[512];
    const int length = write_time_line(line, sizeof(line), time);
    // The returned length excludes the terminator, and comparing it with the string's size also
    // shows that the terminator is in the right place.
    EXPECT_EQ(length, static_cast<int>(std::string(line).size())) << time;
    return line;
}

TEST(line_digits, the_frame_line_reads_as_printf_writes_it)
{
    // 9 and 10 lie on either side of a change in the number of digits. The smallest int32_t has no
    // positive counterpart in its own type, so a plain negation would overflow.
    for (const int32_t frame :
         {0, 1, 9, 10, 42, 99999, -1, -10, 2147483647, std::numeric_limits<int32_t>::min()}) {
        char expected[64];
        std::snprintf(expected, sizeof(expected), "Frame: %d\n", static_cast<int>(frame));
        char line[64];
        // The length counts the line feed but not the terminator, as snprintf does: 42 gives
        // "Frame: 42\n", which is 10.
        EXPECT_EQ(write_frame_line(line, sizeof(line), frame),
                  static_cast<int>(std::string(expected).size()));
        EXPECT_STREQ(line, expected);
    }
}

TEST(line_digits, the_time_line_reads_as_printf_writes_it)
{
    // Clock readings (whole milliseconds divided by 1000.0) and what a clock never gives.
    const double times[] = {0.0,
                            0.001,
                            0.999,
                            1.0,
                            1767225600.0,
                            1767225600.001,
                            1767225600.5,
                            1767225600.999,
                            2147483647.999,
                            4294967295.999,
                            4294967296.0,
                            1e12 + 0.125,
                            0.0005,
                            1e-7,
                            1767225600.0004,
                            -0.0,
                            -1.5,
                            std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN(),
                            std::numeric_limits<double>::max(),
                            std::numeric_limits<double>::denorm_min()};
    // Comparing text and not numbers keeps apart what == would not, such as 0.0 and -0.0, and lets
    // NaN be compared at all.
    for (const double time : times)
        EXPECT_EQ(written_time(time), printf_time(time)) << time;

    // Clock readings over the years a recording may carry, and every millisecond of a second.
    std::mt19937_64 random(7);
    // The upper end is 4294967295.999 seconds, the last millisecond whose whole seconds still fit
    // in 32 unsigned bits.
    std::uniform_int_distribution<int64_t> milliseconds(0, 4294967295999ll);
    for (int i = 0; i < 200000; ++i) {
        // Most thousandths have no exact double. Just below 2^32 doubles are about 4.8e-7 apart,
        // so the quotient is off by at most about 2.4e-7, less than half a unit of the sixth
        // decimal. The printed text is therefore the milliseconds followed by three zeros.
        const double time = static_cast<double>(milliseconds(random)) / 1000.0;
        ASSERT_EQ(written_time(time), printf_time(time)) << time;
    }
    for (int64_t ms = 1767225600000ll; ms < 1767225601000ll; ++ms) {
        const double time = static_cast<double>(ms) / 1000.0;
        ASSERT_EQ(written_time(time), printf_time(time)) << time;
    }
}

TEST(line_digits, a_line_that_does_not_fit_is_cut_as_printf_cuts_it)
{
    // The time line has 28 characters, so all these sizes cut it: 11 loses the label's blank, 12
    // holds just the label and 22 ends after the ten whole digits. The frame line needs 14 bytes
    // with its terminator, so it is cut up to 12 and fits from 20.
    for (const size_t capacity : {0, 1, 5, 11, 12, 20, 21, 22}) {
        // Both buffers start with the same text, so with a capacity of 0 the comparison shows that
        // not even a terminator is written.
        char expected[32] = "untouched";
        char line[32] = "untouched";
        // snprintf returns the length of the uncut text whatever the capacity, and the writers
        // have to return the same.
        const int wanted = std::snprintf(expected, capacity, "Timestamp: %f", 1767225600.25);
        EXPECT_EQ(write_time_line(line, capacity, 1767225600.25), wanted) << capacity;
        EXPECT_STREQ(line, expected) << capacity;
        const int frame_wanted = std::snprintf(expected, capacity, "Frame: %d\n", 12345);
        EXPECT_EQ(write_frame_line(line, capacity, 12345), frame_wanted) << capacity;
        EXPECT_STREQ(line, expected) << capacity;
    }
}

} // namespace
