// The two lines as the overlay writes them and the tool expects them: labels, the blank, the line
// feed between the lines, six decimals; and a buffer too short for them is never overrun.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "frame_format/text_lines.h"

namespace
{

// The count and the time are filled in even for rows that hide their line, so a hidden value that
// slipped into the text would be noticed.
struct lines_case {
    const char *name;
    bool show_frame;
    bool show_time;
    int32_t frame_count;
    double frame_time;
    const char *text;
};

// GoogleTest finds this overload by its name and argument type and prints the row's name on a
// failure, not the bytes of the struct.
void PrintTo(const lines_case &row, std::ostream *out)
{
    *out << row.name;
}

// The frame line keeps its line feed even when no time line follows, while the time line ends
// without one.
const lines_case LINES_CASES[] = {
    {"both_lines", true, true, 42, 1766390400.123, "Frame: 42\nTimestamp: 1766390400.123000"},
    {"frame_line_alone", true, false, 7, 1.0, "Frame: 7\n"},
    {"time_line_alone", false, true, 7, 0.5, "Timestamp: 0.500000"},
    {"no_line", false, false, 7, 0.5, ""},
    {"no_count_yet", true, true, 0, 0.0, "Frame: 0\nTimestamp: 0.000000"},
    {"largest_count", true, false, 2147483647, 0.0, "Frame: 2147483647\n"},
};

class text_lines : public testing::TestWithParam<lines_case>
{
};

TEST_P(text_lines, are_written_as_the_overlay_shows_them)
{
    const lines_case &c = GetParam();
    char text[TEXT_LINES_CAPACITY];
    const int length =
        write_text_lines(text, sizeof text, c.show_frame, c.show_time, c.frame_count, c.frame_time);
    EXPECT_EQ(std::string(text), c.text);
    EXPECT_EQ(length, static_cast<int>(std::strlen(c.text)));
}

INSTANTIATE_TEST_SUITE_P(cases, text_lines, testing::ValuesIn(LINES_CASES),
                         [](const testing::TestParamInfo<lines_case> &info) {
                             // GoogleTest accepts only letters, digits and underscores here and
                             // needs each name to be unique, so the names in the table must keep
                             // to that.
                             return std::string(info.param.name);
                         });

TEST(text_lines_buffer, too_short_for_both_lines_is_cut_and_terminated_without_overrun)
{
    char text[16];
    std::memset(text, 'x', sizeof text);
    // The writer is told of 12 bytes out of 16, so the last four serve as a guard. Eleven
    // characters and the terminator fit: the ten of the frame line with its line feed, and the "T"
    // of the next.
    const int length = write_text_lines(text, 12, true, true, 42, 1.0);
    EXPECT_EQ(std::string(text), "Frame: 42\nT");
    EXPECT_GE(length, 12) << "the length says how much was cut";
    for (size_t i = 12; i < sizeof text; ++i)
        EXPECT_EQ(text[i], 'x') << "byte " << i;
}

TEST(text_lines_buffer, with_no_room_writes_nothing)
{
    char text[1] = {'x'};
    // With no room the result is 0 and not the length that was wanted, unlike write_time_line and
    // write_frame_line, which return the full length at a capacity of 0.
    EXPECT_EQ(write_text_lines(text, 0, true, true, 1, 1.0), 0);
    EXPECT_EQ(text[0], 'x');
}

} // namespace
