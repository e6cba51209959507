// The two lines' values read cell by cell at a known placement: what a frame number may look like
// (no leading zero, ten digits at most, ended by a blank inside the picture) and what "%f" of a
// time looks like (six decimals, one point).
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>

#include "align/label_fit.h"
#include "align/line_values.h"
#include "drawn_picture.h"

namespace
{

// Holds one glyph set of size 20 for a test. If SetUp fails fatally, GoogleTest skips the test
// body but still runs TearDown.
class line_values : public testing::Test
{
  protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(make_glyph_set(set, KELVANE_TEST_FONT, 20, error)) << error;
    }
    void TearDown() override
    {
        close_glyph_font(set.font);
    }
    // Measures the gains at the drawing's own position and scale, with no search or climb, so a
    // failure points at the cell reading. The pen shift of an outline is not added, so it suits
    // drawings without one. The returned look points at the fixture's set.
    line_look look_at(const picture_view &frame, const drawing &d)
    {
        const text_placement p{d.x, d.y, d.scale_x, d.scale_y};
        fit = fit_label(set, frame, p, 0);
        return line_look{&set, p, 0, fit.ink_gain, fit.cover_gain};
    }
    glyph_set set{};
    label_fit fit{};
};

// The value is text because a number could not carry leading zeros. An expected -1 stands for a
// refused reading.
struct number_case {
    const char *what;
    std::string value;
    double x;
    int64_t expected;
};

// 4294967296 is 2 to the 32nd, one more than 32 unsigned bits can hold, so it also shows that the
// number is kept wide. The cut case starts at x 300 of a picture 400 wide, leaving 100 pixels for
// label and digits.
const number_case NUMBER_CASES[] = {
    {"zero", "0", 10, 0},
    {"ten digits", "4294967296", 10, 4294967296},
    {"a leading zero", "007", 10, -1},
    {"eleven digits", "12345678901", 10, -1},
    {"cut by the right edge", "123456", 300, -1},
};

TEST_F(line_values, a_frame_number_is_read_only_when_whole)
{
    for (const number_case &c : NUMBER_CASES) {
        drawing d{0, "", c.x, 20, 1, 1, false, false, WHITE, DARK};
        d.value = c.value;
        const drawn_picture picture = draw_picture(set.font, d, 400, 100);
        const number_value value = read_number(look_at(picture.view(), d), picture.view());
        // Zero is a valid frame number, so the test for a reading is >= 0 and not > 0.
        EXPECT_EQ(value.read, c.expected >= 0) << c.what;
        EXPECT_EQ(value.number, c.expected) << c.what;
        if (c.expected >= 0) {
            EXPECT_EQ(value.confidence, 1.0) << c.what;
        }
    }
}

struct time_case {
    const char *what;
    std::string time;
    bool label_seen;
    bool read;
    double seconds;
};

// Seeing the label and reading the value are separate results: "12.5" has its label seen but is
// refused, while an empty time gives neither.
const time_case TIME_CASES[] = {
    {"a time", "1798250400.123456", true, true, 1798250400.123456},
    {"a small time", "0.000001", true, true, 0.000001},
    {"one decimal", "12.5", true, false, 0},
    {"seven decimals", "1.1234567", true, false, 0},
    {"no line", "", false, false, 0},
};

TEST_F(line_values, the_time_line_is_read_only_as_six_decimals)
{
    for (const time_case &c : TIME_CASES) {
        const drawing d{42, c.time, 10, 10, 1, 1, false, false, WHITE, DARK};
        const drawn_picture picture = draw_picture(set.font, d, 400, 100);
        const line_look look = look_at(picture.view(), d);
        // The frame number must come out as 42 whatever the time line holds, even when that line
        // is refused.
        EXPECT_EQ(read_number(look, picture.view()).number, 42) << c.what;
        const time_value value = read_time(look, picture.view());
        EXPECT_EQ(value.label_seen, c.label_seen) << c.what;
        EXPECT_EQ(value.read, c.read) << c.what;
        if (c.read) {
            // Doubles near 1.8e9 lie about 2.4e-7 apart, so for the long time this tolerance
            // accepts just the nearest double.
            EXPECT_NEAR(value.seconds, c.seconds, 1e-7) << c.what;
        }
    }
}

TEST_F(line_values, the_whole_line_fits_best_with_the_number_it_shows)
{
    const drawing d{1776, "", 10, 20, 1, 1, false, false, WHITE, MID};
    const drawn_picture picture = draw_picture(set.font, d, 400, 100);
    const line_look look = look_at(picture.view(), d);
    const double right = line_fit(look, picture.view(), 1776);
    EXPECT_GT(right, 0.95);
    // The wrong numbers differ by one last digit, and by one digit too many. The second shows that
    // an extra digit over blank picture costs fit.
    EXPECT_LT(line_fit(look, picture.view(), 1778), right);
    EXPECT_LT(line_fit(look, picture.view(), 17760), right);
}

} // namespace
