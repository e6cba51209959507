// The glyph cache and its atlas: where the packing cursor puts each glyph, when it wraps and when
// a glyph no longer fits, what a cell records, which characters every fresh atlas holds, and when
// the atlas texture is made again.
#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>

#include <gmock/gmock.h>

#include "freetype_renders.h"
#include "overlay_fixture.h"

namespace
{

using ::testing::ElementsAre;

// The packing cursor as a case sets or expects it; it is copied to and compared with the atlas's
// pen_x, pen_y and row_height. line_height is the tallest bitmap met on the current row so far.
struct cursor {
    uint32_t x;
    uint32_t y;
    uint32_t line_height;
};

// A glyph at a font size, with its bitmap's size as FreeType renders it: the premise of a case.
struct glyph_at_size {
    // Pixel size given to size_face, unless it is 30, which the test takes to be the size that
    // create() sets up.
    long long font_size;
    wide_char character;
    uint32_t width;
    uint32_t height;
};

// What one caching call should leave behind. The cursor is compared in every case, because a glyph
// that finds no place may still move the cursor or raise the line height.
struct packing_outcome {
    // Whether FreeType was asked to render the glyph.
    bool rendered;
    // When false, the test expects no cell, one out-of-space warning and an unchanged revision;
    // cell_x and cell_y are then not read.
    bool placed;
    uint32_t cell_x;
    uint32_t cell_y;
    cursor after;
};

struct packing_case {
    const char *name;
    glyph_at_size glyph;
    cursor before;
    packing_outcome expected;
};

// A row shows as its name in test listings.
void PrintTo(const packing_case &row, std::ostream *out)
{
    *out << row.name;
}

// A space has no bitmap, so it covers no atlas bytes, yet it still gets a cell and moves the
// cursor by the one-pixel gap.
constexpr glyph_at_size SPACE_AT_30 = {30, U' ', 0, 0};
constexpr glyph_at_size W_AT_30 = {30, U'W', 26, 21};
constexpr glyph_at_size DOT_AT_30 = {30, U'.', 5, 5};
// At these sizes one glyph is about as large as the atlas itself.
constexpr glyph_at_size W_ONE_NARROWER_THAN_THE_ATLAS = {2421, U'W', 2047, 1722};
// Together with its neighbours this brackets the width limit: 2047 pixels is placed, 2048 is
// rendered and then turned away, and 2049 is turned away without a render.
constexpr glyph_at_size W_AS_WIDE_AS_THE_ATLAS = {2422, U'W', 2048, 1722};
constexpr glyph_at_size W_ONE_WIDER_THAN_THE_ATLAS = {2424, U'W', 2049, 1723};
constexpr glyph_at_size DOLLAR_AS_TALL_AS_THE_ATLAS = {2203, U'$', 1100, 2048};

// The rows spell out these rules. The line height rises to the bitmap's height first, even if the
// glyph then finds no place. An edge that reaches 2048 counts as outside, so x 2022 plus width 26
// wraps, while 2021 plus 26 stays. A wrap before placing adds the line height and one pixel: 40 +
// 21 + 1 = 62. After placing, x moves by the width plus one; if that reaches 2048, the row ends
// and y grows by the line height alone: 40 + 30 = 70.
const packing_case PACKING_CASES[] = {
    {"space_takes_an_empty_cell_and_one_pixel",
     SPACE_AT_30,
     {100, 40, 0},
     {true, true, 100, 40, {101, 40, 0}}},
    {"right_edge_at_2048_wraps_first_by_the_raised_line_height_plus_one",
     W_AT_30,
     {ATLAS_WIDTH - 26, 40, 10},
     {true, true, 0, 40 + 21 + 1, {27, 62, 21}}},
    {"right_edge_one_short_fills_the_row_which_wraps_by_the_line_height",
     W_AT_30,
     {ATLAS_WIDTH - 27, 40, 30},
     {true, true, ATLAS_WIDTH - 27, 40, {0, 40 + 30, 30}}},
    {"bottom_edge_at_2048_does_not_fit_but_raises_the_line_height",
     W_AT_30,
     {100, ATLAS_HEIGHT - 21, 10},
     {true, false, 0, 0, {100, ATLAS_HEIGHT - 21, 21}}},
    {"bottom_edge_one_short_fits",
     W_AT_30,
     {100, ATLAS_HEIGHT - 22, 30},
     {true, true, 100, ATLAS_HEIGHT - 22, {127, ATLAS_HEIGHT - 22, 30}}},
    {"wrap_onto_a_row_without_room_is_kept_in_the_cursor",
     W_AT_30,
     {ATLAS_WIDTH - 26, ATLAS_HEIGHT - 21 - 31, 30},
     {true, false, 0, 0, {0, ATLAS_HEIGHT - 21, 30}}},
    {"cursor_below_the_atlas_fits_nothing",
     DOT_AT_30,
     {0, 3000, 30},
     {true, false, 0, 0, {0, 3000, 30}}},
    {"glyph_one_pixel_narrower_than_the_atlas_fills_a_row",
     W_ONE_NARROWER_THAN_THE_ATLAS,
     {0, 0, 0},
     {true, true, 0, 0, {0, 1722, 1722}}},
    {"bitmap_as_wide_as_the_atlas_fits_on_no_row_and_leaves_the_cursor",
     W_AS_WIDE_AS_THE_ATLAS,
     {500, 0, 0},
     {true, false, 0, 0, {500, 0, 1722}}},
    {"outline_wider_than_the_atlas_is_refused_before_rendering",
     W_ONE_WIDER_THAN_THE_ATLAS,
     {500, 0, 0},
     {false, false, 0, 0, {500, 0, 0}}},
    {"bitmap_as_tall_as_the_atlas_fits_nowhere",
     DOLLAR_AS_TALL_AS_THE_ATLAS,
     {500, 0, 0},
     {true, false, 0, 0, {500, 0, 2048}}},
};

// The texture holds the glyph's bitmap with its top left corner at (x, y) and zeros elsewhere.
void expect_texture_holds_only(const host_texture &texture, const reference_glyph &glyph,
                               uint32_t x, uint32_t y)
{
    // Fatal, because the loops below index the whole atlas and would read past the end of a
    // shorter texture.
    ASSERT_EQ(texture.pixels.size(), size_t{ATLAS_WIDTH} * ATLAS_HEIGHT);
    // Mismatches are counted and reported once per kind; an expectation on each byte could print
    // millions of failures.
    size_t wrong_inside = 0;
    size_t wrong_outside = 0;
    for (uint32_t row = 0; row < ATLAS_HEIGHT; ++row) {
        for (uint32_t column = 0; column < ATLAS_WIDTH; ++column) {
            const uint8_t byte = texture.pixels[size_t{row} * ATLAS_WIDTH + column];
            // The offsets are unsigned, so row >= y and column >= x are tested before subtracting.
            // A 26 by 21 glyph at (0, 62) covers columns 0 to 25 and rows 62 to 82. A glyph of
            // size zero is inside nowhere, so the whole texture must then be zero.
            const bool inside =
                row >= y && row - y < glyph.height && column >= x && column - x < glyph.width;
            if (inside)
                wrong_inside += byte != glyph.bitmap[size_t{row - y} * glyph.width + column - x];
            else
                wrong_outside += byte != 0;
        }
    }
    EXPECT_EQ(wrong_inside, 0u) << "atlas bytes that differ from the glyph's bitmap";
    EXPECT_EQ(wrong_outside, 0u) << "atlas bytes written outside the glyph's cell";
}

class overlay_glyph_packing : public overlay_fixture,
                              public ::testing::WithParamInterface<packing_case>
{
};

// Sets the cursor by hand, caches a single glyph and compares render count, cursor, cell and
// uploaded bytes with the row. The reference bitmap comes from the same face at the same size, so
// cell metrics and pixels are compared with FreeType's own result.
TEST_P(overlay_glyph_packing, places_the_glyph_by_the_packing_rules)
{
    const packing_case &c = GetParam();
    create();
    if (c.glyph.font_size != 30)
        size_face(static_cast<uint32_t>(c.glyph.font_size));
    const reference_glyph glyph =
        render_reference_glyph(record->overlay.atlas->face, c.glyph.character);
    // If FreeType renders another size here, the row's expected cursor no longer follows from its
    // rules, so the test stops before comparing positions.
    ASSERT_EQ(glyph.width, c.glyph.width);
    ASSERT_EQ(glyph.height, c.glyph.height);

    // An empty cache and a blank atlas, with the cursor where the case puts it.
    free_glyph_cells(record->overlay.atlas);
    // expect_texture_holds_only counts every non-zero byte outside the cell, so pixels left by the
    // pre-loaded glyphs would fail it.
    std::memset(record->overlay.atlas->pixels, 0, size_t{ATLAS_WIDTH} * ATLAS_HEIGHT);
    record->overlay.atlas->pen_x = c.before.x;
    record->overlay.atlas->pen_y = c.before.y;
    record->overlay.atlas->row_height = c.before.line_height;
    // The warning comes once per configuration, and pre-loading at a huge size may have used it
    // up. Clearing the flag lets the rows that expect a warning see one.
    record->overlay.atlas->full_reported = false;
    const uint64_t revision = record->overlay.atlas->pixels_revision;
    host_clear_log();
    host_clear_graphics_calls();

    // The count is cumulative, so only the difference matters. It is read after the reference
    // glyph was rendered, which keeps that render out of it.
    const size_t renders = freetype_renders();
    const wide_char characters[] = {c.glyph.character, 0};
    cache_text_glyphs(record->overlay.atlas, characters, &record->overlay.line_height);
    const packing_outcome &expected = c.expected;
    EXPECT_EQ(freetype_renders() - renders, expected.rendered ? 1u : 0u);
    EXPECT_EQ(record->overlay.atlas->pen_x, expected.after.x);
    EXPECT_EQ(record->overlay.atlas->pen_y, expected.after.y);
    EXPECT_EQ(record->overlay.atlas->row_height, expected.after.line_height);
    const glyph_cell *cell = cell_of(c.glyph.character);
    // Without a cell there is nothing more to compare. The unchanged revision shows that a refused
    // glyph does not cause a new upload.
    if (!expected.placed) {
        EXPECT_EQ(cell, nullptr);
        EXPECT_THAT(host_log_texts(LOG_WARNING), ElementsAre(OUT_OF_SPACE));
        EXPECT_EQ(record->overlay.atlas->pixels_revision, revision) << "no glyph added, no upload";
        return;
    }

    ASSERT_NE(cell, nullptr);
    EXPECT_THAT(host_log_texts(LOG_WARNING), ElementsAre());
    // The width also scales the vertical coordinates, which works because the atlas is 2048 both
    // ways. Dividing by a power of two is exact for these whole numbers, so the floats can be
    // compared with EXPECT_EQ.
    const float atlas_size = static_cast<float>(ATLAS_WIDTH);
    EXPECT_EQ(cell->u_left, static_cast<float>(expected.cell_x) / atlas_size);
    EXPECT_EQ(cell->v_top, static_cast<float>(expected.cell_y) / atlas_size);
    EXPECT_EQ(cell->u_right, static_cast<float>(expected.cell_x + glyph.width) / atlas_size);
    EXPECT_EQ(cell->v_bottom, static_cast<float>(expected.cell_y + glyph.height) / atlas_size);
    EXPECT_EQ(cell->width, static_cast<int32_t>(glyph.width));
    EXPECT_EQ(cell->height, static_cast<int32_t>(glyph.height));
    EXPECT_EQ(cell->left, glyph.left);
    EXPECT_EQ(cell->top, glyph.top);
    EXPECT_EQ(cell->advance, glyph.advance);

    // The next render uploads the atlas.
    set_text(U"x");
    render();
    ASSERT_EQ(host_count_graphics_calls("gs_texture_create"), 1u);
    const host_texture *texture = host_texture_of(record->overlay.atlas->texture);
    ASSERT_NE(texture, nullptr);
    expect_texture_holds_only(*texture, glyph, expected.cell_x, expected.cell_y);
}

INSTANTIATE_TEST_SUITE_P(cases, overlay_glyph_packing, ::testing::ValuesIn(PACKING_CASES),
                         [](const ::testing::TestParamInfo<packing_case> &info) {
                             // The row's name becomes part of the test's name, so it must be
                             // unique in the table and hold only letters, digits and underscores.
                             return std::string(info.param.name);
                         });

class overlay_glyph_cache : public overlay_fixture
{
};

// Checks the set itself first, then reads the order of rasterising back from the cells' positions
// on the first row.
TEST_F(overlay_glyph_cache, preload_set_is_cached_in_its_order_without_the_line_feed)
{
    std::u32string expected = U"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890";
    // These 32 codes follow the 62 letters and digits, which gives the 94 characters checked
    // below.
    for (char32_t code : {0x21, 0x40, 0x23, 0x24, 0x25, 0x5E, 0x26, 0x2A, 0x28, 0x29, 0x2D,
                          0x5F, 0x3D, 0x2B, 0x2C, 0x3C, 0x2E, 0x3A, 0x3E, 0x2F, 0x3F, 0x5C,
                          0x7C, 0x5B, 0x5D, 0x7B, 0x7D, 0x60, 0x7E, 0x20, 0x27, 0x22})
        expected += code;
    const std::u32string preload(PRELOAD_CHARACTERS);
    // Fatal, since substr(91) below throws if the string is shorter than that.
    ASSERT_EQ(preload.size(), 94u);
    EXPECT_EQ(preload.substr(0, 3), U"abc");
    EXPECT_EQ(preload.substr(91), U" '\"");
    EXPECT_TRUE(preload == expected);

    // At 30 pixels the whole set fits on the first row, so the cells follow each other in the
    // order the set was rasterised.
    create();
    // Replays the cursor: each cell should start one pixel after the previous one ends. A space
    // has width 0 and so moves x by 1.
    uint32_t x = 0;
    for (wide_char character : preload) {
        const glyph_cell *cell = cell_of(character);
        ASSERT_NE(cell, nullptr) << static_cast<char>(character);
        EXPECT_EQ(cell->u_left * ATLAS_WIDTH, static_cast<float>(x))
            << static_cast<char>(character);
        EXPECT_EQ(cell->v_top, 0.0f) << static_cast<char>(character);
        x += static_cast<uint32_t>(cell->width) + 1;
    }
    EXPECT_EQ(record->overlay.atlas->pen_x, x);
    EXPECT_EQ(record->overlay.atlas->pen_y, 0u);
    // Slots are indexed by the face's glyph index, not by character code.
    EXPECT_EQ(record->overlay.atlas->slots[FT_Get_Char_Index(record->overlay.atlas->face, U'\n')],
              nullptr);
    size_t cached = 0;
    // Counting every slot rules out extra glyphs, and also two characters of the set sharing one
    // slot.
    for (const glyph_cell *cell : record->overlay.atlas->slots)
        cached += cell != nullptr;
    EXPECT_EQ(cached, 94u);
}

TEST_F(overlay_glyph_cache, texture_is_made_again_only_by_a_render_after_a_glyph_was_added)
{
    overlay_settings time_line;
    time_line.show_frame = false;
    time_line.show_time = true;
    create(time_line);
    tick();
    host_clear_graphics_calls();
    render();
    const std::vector<host_graphics_call> calls = host_graphics_calls();
    const auto upload = std::find_if(calls.begin(), calls.end(), [](const host_graphics_call &c) {
        return c.name == "gs_texture_create";
    });
    ASSERT_NE(upload, calls.end());
    EXPECT_TRUE(upload->in_context());
    // Width, height, format, one mip level and no flags.
    EXPECT_THAT(upload->numbers, ElementsAre(ATLAS_WIDTH, ATLAS_HEIGHT, GS_A8, 1, 0));
    EXPECT_EQ(upload->pointers.at(1), atlas()->pixels) << "level 0 is the atlas itself";
    EXPECT_EQ(host_count_graphics_calls("gs_texture_create"), 1u);
    // Kept so that the end of the test can check that this very texture was destroyed.
    gs_texture_t *first = atlas()->texture;

    // Other graphics calls of a render are dropped, so the expectations below see texture work
    // alone.
    const auto texture_calls = [] {
        std::vector<std::string> names;
        for (const std::string &name : host_graphics_call_names()) {
            if (name.rfind("gs_texture_", 0) == 0)
                names.push_back(name);
        }
        return names;
    };
    host_clear_graphics_calls();
    // The characters of "Frame: 0" are all pre-loaded and the empty string has none, so the cursor
    // must not move and the next render must leave the texture alone.
    const uint32_t x = atlas()->pen_x;
    cache_text_glyphs(atlas(), U"Frame: 0", &record->overlay.line_height);
    cache_text_glyphs(atlas(), U"", &record->overlay.line_height);
    render();
    EXPECT_THAT(texture_calls(), ElementsAre());
    EXPECT_EQ(atlas()->pen_x, x);

    // The line feed is no pre-load character: its glyph is the first one added.
    host_clear_graphics_calls();
    cache_text_glyphs(atlas(), U"\n", &record->overlay.line_height);
    EXPECT_THAT(host_graphics_call_names(), ElementsAre()) << "caching alone uploads nothing";
    render();
    // The old texture goes before the new one is made, and each happens once.
    EXPECT_THAT(texture_calls(), ElementsAre("gs_texture_destroy", "gs_texture_create"));
    EXPECT_FALSE(host_texture_of(first)->live);
    const host_texture *second = host_texture_of(atlas()->texture);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(second->live);
    EXPECT_TRUE(std::equal(second->pixels.begin(), second->pixels.end(), atlas()->pixels));
    EXPECT_NE(cell_of(U'\n'), nullptr);
}

// A failed creation is not retried on each frame: once creation works again, the second render
// still draws nothing, and only a newly added glyph brings about another attempt.
TEST_F(overlay_glyph_cache,
       texture_that_fails_to_create_leaves_nothing_drawn_until_a_glyph_is_added)
{
    create();
    host_fail_texture_create(true);
    tick();
    render();
    EXPECT_EQ(atlas()->texture, nullptr);
    EXPECT_THAT(host_draws(), ElementsAre());
    EXPECT_THAT(host_log_texts(LOG_WARNING), ElementsAre(EFFECT_IS_NULL));

    host_fail_texture_create(false);
    tick();
    render();
    EXPECT_THAT(host_draws(), ElementsAre()) << "every glyph of the frame line is cached";

    // This character is outside the pre-load set, so caching it adds a glyph, which the following
    // render uploads.
    cache_text_glyphs(atlas(), U"\u00e9", &record->overlay.line_height);
    render();
    EXPECT_NE(atlas()->texture, nullptr);
    EXPECT_EQ(host_draws().size(), 1u);
}

TEST_F(overlay_glyph_cache, full_atlas_warns_once_per_configuration_and_later_calls_resume)
{
    // At 300 pixels the pre-load set outgrows the atlas at the opening bracket.
    create();
    size_face(300);
    EXPECT_EQ(warnings_of(OUT_OF_SPACE), 1u);
    EXPECT_NE(cell_of(U'|'), nullptr);
    // The nine characters from the opening bracket on have no cells. Pre-loading stops at the
    // first glyph that does not fit: the tilde is missing here although it fits at the same cursor
    // further down.
    for (wide_char character : std::u32string(U"[]{}`~ '\""))
        EXPECT_EQ(cell_of(character), nullptr) << static_cast<char>(character);
    const uint32_t x = record->overlay.atlas->pen_x;
    const uint32_t y = record->overlay.atlas->pen_y;

    // Later calls in the same configuration meet the full atlas without a warning each.
    host_clear_log();
    host_clear_graphics_calls();
    cache_text_glyphs(record->overlay.atlas, U"[]", &record->overlay.line_height);
    EXPECT_EQ(warnings_of(OUT_OF_SPACE), 0u);
    EXPECT_EQ(record->overlay.atlas->pen_x, x);
    EXPECT_EQ(record->overlay.atlas->pen_y, y);

    // The tilde is far lower than the bracket and still fits where the cursor stopped.
    set_text(U"|");
    render();
    // Taken after a render, so that any upload still due is already counted and the tilde accounts
    // for exactly one more.
    const size_t uploads = host_count_graphics_calls("gs_texture_create");
    cache_text_glyphs(record->overlay.atlas, U"~", &record->overlay.line_height);
    render();
    const glyph_cell *tilde = cell_of(U'~');
    ASSERT_NE(tilde, nullptr);
    EXPECT_EQ(tilde->u_left, static_cast<float>(x) / ATLAS_WIDTH);
    EXPECT_EQ(tilde->v_top, static_cast<float>(y) / ATLAS_HEIGHT);
    EXPECT_EQ(host_count_graphics_calls("gs_texture_create"), uploads + 1);

    tick(30);
    // The bracket still finds no room after the tilde was placed, and this must stay silent too.
    cache_text_glyphs(record->overlay.atlas, U"[", &record->overlay.line_height);
    EXPECT_EQ(warnings_of(OUT_OF_SPACE), 0u);
    render();
    EXPECT_FALSE(host_draws().empty()) << "the glyphs cached before still draw";

    // A new configuration that is still too big says so once more.
    update();
    // The log was last cleared before the silent calls above, so the single warning counted below
    // belongs to this new configuration.
    size_face(300);
    tick(30);
    EXPECT_EQ(warnings_of(OUT_OF_SPACE), 1u);
}

} // namespace
