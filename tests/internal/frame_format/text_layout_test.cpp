// The one layout loop the overlay's vertices and the tool's drawings come from: pens, baselines,
// the outline's margin, line feeds and what is skipped; and the width the source reports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame_format/text_layout.h"

namespace
{

class text_layout_test : public testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(FT_Init_FreeType(&library), 0);
        ASSERT_EQ(FT_New_Face(library, KELVANE_TEST_FONT, 0, &face), 0) << KELVANE_TEST_FONT;
        // No services are passed, so the atlas takes its memory from the C library. It holds the
        // pre-load set only, on which the tests for characters without a cell depend.
        atlas = create_glyph_atlas(face, 30, nullptr);
        line_height = atlas->preload_line_height;
    }
    void TearDown() override
    {
        // The reverse of the order in SetUp: the atlas was made from the face, and the face
        // belongs to the library.
        free_glyph_atlas(atlas);
        FT_Done_Face(face);
        FT_Done_FreeType(library);
    }
    std::vector<placed_glyph> lay_out(const wide_char *text, bool outline)
    {
        std::vector<placed_glyph> glyphs;
        // The pen carries the position in the text and on the canvas from one call to the next.
        // Each call places one glyph, passing over what has none, and returns false at the end of
        // the text.
        text_pen pen = start_text_pen(text, outline, line_height);
        placed_glyph glyph{};
        while (place_next_glyph(atlas, pen, glyph))
            glyphs.push_back(glyph);
        return glyphs;
    }
    int32_t advance_of(wide_char character)
    {
        // The advance is looked up by glyph index and not through a cell, so it is also available
        // for a character that was never rendered.
        return glyph_advance_of(atlas, glyph_index_of(atlas, character));
    }
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    glyph_atlas *atlas = nullptr;
    uint32_t line_height = 0;
};

TEST_F(text_layout_test, a_line_runs_from_the_margin_on_the_first_baseline)
{
    for (const bool outline : {false, true}) {
        const std::vector<placed_glyph> glyphs = lay_out(U"Fr 7", outline);
        ASSERT_EQ(glyphs.size(), 4u) << "the blank has a cell too";
        // The outline widens the glyphs, so the line starts at the indent. The expected pen is
        // then summed up here from the cells' advances, independently of the loop under test.
        int32_t pen_x = outline ? static_cast<int32_t>(OUTLINE_INDENT) : 0;
        for (const placed_glyph &glyph : glyphs) {
            const glyph_cell *cell = glyph_cell_of(atlas, glyph.character);
            ASSERT_EQ(glyph.cell, cell);
            EXPECT_EQ(glyph.pen_x, pen_x);
            EXPECT_EQ(glyph.baseline, static_cast<int32_t>(line_height));
            EXPECT_EQ(glyph.x0, pen_x + cell->left);
            // y grows downwards, so the cell's top, its height above the baseline, is subtracted.
            // The pen itself stays on the baseline and does not include the cell's left offset.
            EXPECT_EQ(glyph.y0, glyph.baseline - cell->top);
            EXPECT_EQ(glyph.width, cell->width);
            EXPECT_EQ(glyph.height, cell->height);
            pen_x += cell->advance;
        }
    }
}

TEST_F(text_layout_test, a_line_feed_starts_the_next_line_below_the_gap_and_returns_are_skipped)
{
    const std::vector<placed_glyph> glyphs = lay_out(U"ab\r\ncd", true);
    ASSERT_EQ(glyphs.size(), 4u);
    // The first baseline is one line height down. The line feed adds another line height and the
    // gap, which makes twice the line height plus LINE_GAP.
    const int32_t second = static_cast<int32_t>(2 * line_height + LINE_GAP);
    EXPECT_EQ(glyphs[2].character, U'c');
    EXPECT_EQ(glyphs[2].pen_x, static_cast<int32_t>(OUTLINE_INDENT));
    EXPECT_EQ(glyphs[2].baseline, second);
    EXPECT_EQ(glyphs[3].pen_x, static_cast<int32_t>(OUTLINE_INDENT) + advance_of(U'c'));
}

TEST_F(text_layout_test, a_character_without_a_cell_is_skipped_without_moving_the_pen)
{
    // Not in the pre-load set, so not cached.
    const std::vector<placed_glyph> glyphs = lay_out(U"a\u00e9b", false);
    ASSERT_EQ(glyphs.size(), 2u);
    EXPECT_EQ(glyphs[1].character, U'b');
    // The pen stands where it was after "a", so the skipped character leaves no hole.
    EXPECT_EQ(glyphs[1].pen_x, advance_of(U'a'));
}

TEST_F(text_layout_test, an_empty_or_missing_text_places_nothing)
{
    EXPECT_TRUE(lay_out(U"", false).empty());
    EXPECT_TRUE(lay_out(nullptr, false).empty());
    EXPECT_EQ(measure_text_width(atlas, nullptr), 0u);
}

TEST_F(text_layout_test, the_width_is_the_widest_line_with_glyphs_that_have_no_cell)
{
    // Unlike the layout, the measured width counts a character that has no cell, so it can be
    // larger than what the placed glyphs cover.
    const uint32_t first = static_cast<uint32_t>(advance_of(U'a') + advance_of(U'\u00e9'));
    const uint32_t second = static_cast<uint32_t>(advance_of(U'W') * 3);
    EXPECT_EQ(measure_text_width(atlas, U"a\u00e9\nWWW"), std::max(first, second));
    // Measured alone, the first line shows that its uncached glyph counts, even if the second line
    // was the wider one above.
    EXPECT_EQ(measure_text_width(atlas, U"a\u00e9"), first);
}

} // namespace
