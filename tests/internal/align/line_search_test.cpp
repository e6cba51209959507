// The search over a whole picture and the size it settles on: the frame line is found where it
// is drawn and at its own size, also beside other text in the picture (a timecode, a clock, a
// caption, in the same font at other sizes), and not found where there is none.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "align/line_search.h"
#include "drawn_picture.h"

namespace
{

// Text that is not the frame line, painted with the same font file opened at its own size, so the
// search can't tell it apart by glyph shapes alone.
struct decoy {
    std::string text;
    int font_size;
    int x, y;
};

// font_size is the size the drawing font is opened at, while shown carries a scale on top of it.
// The test checks the two apart.
struct search_case {
    const char *what;
    int font_size;
    drawing shown;
    std::vector<decoy> decoys;
};

// "size 30 at 0.6" shows glyphs about as tall as size 18 at scale 1 (30 * 0.6 = 18), yet the
// search must name size 30 and scale 0.6, so agreeing on height is not enough.
const search_case SEARCH_CASES[] = {
    {"size 18", 18, {5, "", 30, 40, 1, 1, false, false, WHITE, DARK}, {}},
    {"size 44", 44, {5, "", 30, 40, 1, 1, false, false, WHITE, MID}, {}},
    {"size 30 at 0.6", 30, {5, "", 30, 40, 0.6, 0.6, false, false, WHITE, DARK}, {}},
    {"a timecode above, larger",
     20,
     {1234, "", 30, 120, 1, 1, false, false, WHITE, DARK},
     {{"01:23:45:12", 40, 20, 10}}},
    {"a clock beside, the same size",
     20,
     {1234, "", 30, 120, 1, 1, false, false, WHITE, DARK},
     {{"12:04:55", 20, 300, 120}}},
    {"a caption below, smaller",
     30,
     {987, "", 30, 40, 1, 1, false, false, WHITE, DARK},
     {{"Subject 12, block 3: rest", 14, 20, 180}}},
    {"a timestamp alone and a timecode",
     24,
     {31, "", 200, 150, 1, 1, true, false, WHITE, MID},
     {{"Timestamp: 5", 24, 10, 10}, {"00:00:01:07", 30, 10, 60}}},
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name instead
// of the bytes of the struct.
void PrintTo(const search_case &c, std::ostream *out)
{
    *out << c.what;
}

class line_search : public testing::TestWithParam<search_case>
{
};

TEST_P(line_search, finds_the_line_where_it_is_drawn_at_its_own_size)
{
    const search_case &c = GetParam();
    std::string error;
    glyph_font font{};
    ASSERT_TRUE(open_glyph_font(font, KELVANE_TEST_FONT, c.font_size, error)) << error;
    drawn_picture picture = draw_picture(font, c.shown, 480, 240);
    close_glyph_font(font);
    for (const decoy &d : c.decoys) {
        glyph_font other{};
        ASSERT_TRUE(open_glyph_font(other, KELVANE_TEST_FONT, d.font_size, error)) << error;
        paint_text(picture, other, d.text, d.x, d.y);
        close_glyph_font(other);
    }
    glyph_sets sets{KELVANE_TEST_FONT, {}};
    std::vector<found_label> options;
    // This check is fatal because front() on an empty list would be undefined. The null set leaves
    // the size open.
    ASSERT_TRUE(search_label(sets, nullptr, true, picture.view(), options)) << c.what;
    const found_label &best = options.front();
    EXPECT_EQ(best.set->font.font_size, c.font_size) << c.what;
    // An outline moves the found pen position right by two pixels times the scale: the outlined
    // case drawn at 200 is expected at 202.
    const double x = c.shown.x + (c.shown.outline ? 2 * c.shown.scale_x : 0);
    EXPECT_NEAR(best.placement.x, x, 1.0) << c.what;
    EXPECT_NEAR(best.placement.y, c.shown.y, 1.0) << c.what;
    EXPECT_NEAR(best.placement.scale_y, c.shown.scale_y, 0.04 * c.shown.scale_y) << c.what;
    // Searched at that size, the line is found again.
    std::vector<found_label> again;
    // The results go to a second list, since best still refers into options.
    EXPECT_TRUE(search_label(sets, best.set, false, picture.view(), again)) << c.what;
    close_glyph_sets(sets);
}

INSTANTIATE_TEST_SUITE_P(drawn_frames, line_search, testing::ValuesIn(SEARCH_CASES));

TEST(line_search_refusals, other_text_alone_is_no_frame_line)
{
    std::string error;
    drawn_picture picture = blank_picture(480, 240);
    // The same three texts as the decoys above, now together on one picture with no frame line
    // among them.
    for (const decoy &d : std::vector<decoy>{{"01:23:45:12", 40, 20, 10},
                                             {"12:04:55", 20, 300, 120},
                                             {"Subject 12, block 3: rest", 14, 20, 180}}) {
        glyph_font font{};
        ASSERT_TRUE(open_glyph_font(font, KELVANE_TEST_FONT, d.font_size, error)) << error;
        paint_text(picture, font, d.text, d.x, d.y);
        close_glyph_font(font);
    }
    glyph_sets sets{KELVANE_TEST_FONT, {}};
    std::vector<found_label> options;
    EXPECT_FALSE(search_label(sets, nullptr, true, picture.view(), options));
    EXPECT_TRUE(options.empty());
    close_glyph_sets(sets);
}

} // namespace
