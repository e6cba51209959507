// Applying the overlay settings: the first update that switches the overlay on, switching it off
// and on again, one display setting going off while the other stays on, a new font size, and an
// update that finds no FreeType library.
#include <algorithm>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>

#include "module/paths.h"
#include "overlay_fixture.h"

namespace
{

using ::testing::ElementsAre;
using ::testing::Pair;

class overlay_configuration : public overlay_fixture
{
};

TEST_F(overlay_configuration, first_update_with_showframe_loads_effect_face_and_preload_atlas)
{
    overlay_settings values;
    values.color = 0xFF3366CCLL;
    create(values);

    // This warning accompanies a load that succeeds: the checks below find the effect set and made
    // from the expected file.
    EXPECT_THAT(host_log_texts(LOG_WARNING), ElementsAre(EFFECT_IS_NULL));
    ASSERT_NE(record->overlay.draw_effect, nullptr);
    EXPECT_EQ(host_effect_of(record->overlay.draw_effect)->file, EFFECT_FILE_PATH);
    EXPECT_EQ(host_count_graphics_calls("gs_effect_create_from_file"), 1u);

    ASSERT_NE(record->overlay.atlas->face, nullptr);
    EXPECT_EQ(record->overlay.font_size, 30u);
    EXPECT_EQ(record->overlay.atlas->face->size->metrics.y_ppem, 30u);
    // Characters are looked up by code point, which needs the face's Unicode character map to be
    // the selected one.
    EXPECT_EQ(record->overlay.atlas->face->charmap->encoding, FT_ENCODING_UNICODE);
    EXPECT_TRUE(record->overlay.show_frame);
    EXPECT_FALSE(record->overlay.show_time);
    // The single colour setting ends up in both the top and the bottom colour.
    EXPECT_EQ(record->overlay.color_top, 0xFF3366CCu);
    EXPECT_EQ(record->overlay.color_bottom, 0xFF3366CCu);
    EXPECT_EQ(record->overlay.effect_margin, 0u);

    // The whole preload set must be cached by the update alone, before any tick has composed a
    // text.
    for (wide_char character : std::u32string(PRELOAD_CHARACTERS))
        EXPECT_NE(cell_of(character), nullptr) << static_cast<char>(character);
    // The texture is the render's to make, inside graphics.
    EXPECT_THAT(host_textures(), ElementsAre());
    tick();
    render();
    ASSERT_EQ(host_textures().size(), 1u);
    const host_texture *texture = host_texture_of(record->overlay.atlas->texture);
    ASSERT_NE(texture, nullptr);
    // This reads as many bytes from the atlas as the texture holds, so the atlas's pixel block
    // must be at least that large.
    EXPECT_TRUE(
        std::equal(texture->pixels.begin(), texture->pixels.end(), record->overlay.atlas->pixels));
    // Two blank images would also compare equal, so some pixels must be set.
    EXPECT_GT(std::count_if(texture->pixels.begin(), texture->pixels.end(),
                            [](uint8_t byte) { return byte != 0; }),
              0);
}

TEST_F(overlay_configuration, switching_the_overlay_off_releases_its_graphics_objects_and_atlas)
{
    create();
    tick();
    render();
    // The handles are kept in locals because switching off clears the record's pointers; the host
    // can still be asked about a destroyed object by its handle.
    gs_texture_t *texture = record->overlay.atlas->texture;
    gs_vertbuffer_t *buffer = record->overlay.vertex_buffer;
    gs_vertbuffer_t *shade = record->overlay.shade_buffer;
    gs_effect_t *effect = record->overlay.draw_effect;
    ASSERT_TRUE(texture && buffer && shade && effect);
    const wide_char *text = record->overlay.text;
    const uint8_t *atlas_pixels = record->overlay.atlas->pixels;
    const uint32_t width = record->overlay.text_width;

    overlay_settings off;
    off.show_frame = false;
    // Cleared after the first render, so that the exact list of calls below holds only what
    // switching off does.
    host_clear_graphics_calls();
    host_clear_log();
    apply(off);
    // The atlas had no other user, so its texture, face and pixels go with it.
    EXPECT_THAT(host_graphics_call_names(),
                ElementsAre("obs_enter_graphics", "gs_vertexbuffer_destroy",
                            "gs_vertexbuffer_destroy", "gs_effect_destroy", "obs_leave_graphics",
                            "obs_enter_graphics", "gs_texture_destroy", "obs_leave_graphics"));
    EXPECT_FALSE(host_texture_of(texture)->live);
    EXPECT_FALSE(host_vertex_buffer_of(buffer)->live);
    EXPECT_FALSE(host_vertex_buffer_of(shade)->live);
    EXPECT_EQ(record->overlay.shade_buffer, nullptr);
    EXPECT_FALSE(host_effect_of(effect)->live);
    EXPECT_EQ(record->overlay.atlas, nullptr);
    EXPECT_FALSE(host_is_live_block(atlas_pixels));
    EXPECT_EQ(record->overlay.vertex_buffer, nullptr);
    EXPECT_EQ(record->overlay.draw_effect, nullptr);
    EXPECT_FALSE(record->overlay.show_frame);
    // The text is not among the things released: its pointer and its width stay as the last tick
    // left them.
    EXPECT_EQ(record->overlay.text, text);
    EXPECT_EQ(record->overlay.text_width, width);

    // Another update with both settings off configures nothing and has nothing to release.
    host_clear_graphics_calls();
    apply(off);
    tick();
    render();
    EXPECT_THAT(host_graphics_call_names(), ElementsAre());
    EXPECT_THAT(host_log_texts(LOG_WARNING), ElementsAre());
    EXPECT_EQ(record->overlay.text, text);

    // Default settings have the frame line on, so this configures the overlay again from nothing,
    // with the same warning as a first update.
    apply(overlay_settings{});
    EXPECT_THAT(host_log_texts(LOG_WARNING), ElementsAre(EFFECT_IS_NULL));
    EXPECT_TRUE(record->overlay.show_frame);
    ASSERT_NE(record->overlay.draw_effect, nullptr);
    tick();
    render();
    EXPECT_NE(record->overlay.atlas->texture, nullptr);
    EXPECT_EQ(host_draws().size(), 1u);
    // The host's list keeps destroyed effects: the first one and the new one make 2, of which 1 is
    // live.
    EXPECT_EQ(host_effects().size(), 2u);
    EXPECT_EQ(host_live_effects(), 1u);
}

struct one_setting_off_case {
    const char *name;
    bool show_frame_after;
    bool show_time_after;
    // The text of the next tick.
    const char32_t *text_starts_with;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type; without it a failing case would be printed as raw bytes.
void PrintTo(const one_setting_off_case &row, std::ostream *out)
{
    *out << row.name;
}

// The time changes from run to run, so only its label can be expected; the frame line is given
// whole, with its line feed.
const one_setting_off_case ONE_SETTING_OFF_CASES[] = {
    {"showframe_off_leaves_the_time_line", false, true, U"Timestamp: "},
    {"showts_off_leaves_the_frame_line", true, false, U"Frame: 0\n"},
};

class overlay_one_setting_off : public overlay_fixture,
                                public ::testing::WithParamInterface<one_setting_off_case>
{
};

// Starts with both lines on and rendered, turns one off, and checks that the objects both lines
// share are the very same ones afterwards.
TEST_P(overlay_one_setting_off, clears_only_its_own_flag_and_releases_nothing)
{
    const one_setting_off_case &c = GetParam();
    overlay_settings both;
    both.show_time = true;
    create(both);
    tick();
    render();
    gs_vertbuffer_t *buffer = record->overlay.vertex_buffer;
    gs_effect_t *effect = record->overlay.draw_effect;
    const glyph_atlas *atlas_before = atlas();
    gs_texture_t *texture = atlas()->texture;

    // Copied from the first settings so that the two display flags are the only things that can
    // differ.
    overlay_settings one = both;
    one.show_frame = c.show_frame_after;
    one.show_time = c.show_time_after;
    host_clear_graphics_calls();
    apply(one);
    EXPECT_EQ(record->overlay.show_frame, c.show_frame_after);
    EXPECT_EQ(record->overlay.show_time, c.show_time_after);
    EXPECT_EQ(host_count_graphics_calls("gs_vertexbuffer_destroy"), 0u);
    EXPECT_EQ(host_count_graphics_calls("gs_effect_destroy"), 0u);
    EXPECT_EQ(record->overlay.vertex_buffer, buffer);
    EXPECT_EQ(record->overlay.draw_effect, effect);
    EXPECT_TRUE(host_effect_of(effect)->live);
    // Font and size are unchanged: the setting still on keeps the atlas and its texture.
    EXPECT_EQ(atlas(), atlas_before);
    EXPECT_EQ(atlas()->texture, texture);
    EXPECT_TRUE(host_texture_of(texture)->live);
    EXPECT_EQ(host_count_graphics_calls("gs_texture_destroy"), 0u);

    tick();
    const std::u32string expected_start(c.text_starts_with);
    EXPECT_EQ(text().substr(0, expected_start.size()), expected_start);
    // The time line alone has no line feed. "Frame: 0\n" has 9 characters, so with the frame line
    // alone the first line feed must be at index 8.
    EXPECT_EQ(text().find(U'\n'),
              c.show_time_after ? std::u32string::npos : expected_start.size() - 1);
}

// The case's name becomes part of the test's name, where GoogleTest accepts only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(cases, overlay_one_setting_off, ::testing::ValuesIn(ONE_SETTING_OFF_CASES),
                         [](const ::testing::TestParamInfo<one_setting_off_case> &info) {
                             return std::string(info.param.name);
                         });

TEST_F(overlay_configuration, new_font_size_empties_the_cache_and_rasterises_the_preload_set_anew)
{
    create(frame_line_at(60));
    tick();
    render();
    // The line feed is not in the preload set, so its cell exists only because of the tick. That
    // makes it the witness: if it is gone after the new size is applied, the cache was emptied.
    ASSERT_NE(cell_of(U'\n'), nullptr) << "the first tick caches the line feed's glyph";
    const uint32_t line_height_at_60 = record->overlay.line_height;
    const size_t textures = host_textures().size();

    apply(frame_line_at(30));
    EXPECT_EQ(record->overlay.font_size, 30u);
    EXPECT_EQ(record->overlay.atlas->face->size->metrics.y_ppem, 30u);
    EXPECT_EQ(cell_of(U'\n'), nullptr);
    EXPECT_EQ(host_textures().size(), textures) << "made by the next render";
    render();
    EXPECT_EQ(host_textures().size(), textures + 1);
    // The expected height is rasterised from the same face, which already stands at 30 pixels, so
    // a cell left over from size 60 would not match.
    EXPECT_EQ(
        cell_of(U'a')->height,
        static_cast<int32_t>(render_reference_glyph(record->overlay.atlas->face, U'a').height));
    // The line height starts again from the new size's glyphs.
    uint32_t tallest = 0;
    // The tallest glyph of the preload set alone decides the line height here, since no tick has
    // added other characters since the change.
    for (wide_char character : std::u32string(PRELOAD_CHARACTERS))
        tallest = std::max(tallest,
                           render_reference_glyph(record->overlay.atlas->face, character).height);
    EXPECT_EQ(record->overlay.line_height, tallest);
    EXPECT_LT(record->overlay.line_height, line_height_at_60);
    // A fresh atlas: at 30 pixels the set fills part of the first row and nothing below it.
    ASSERT_EQ(record->overlay.atlas->pen_y, 0u);
    const host_texture *texture = host_texture_of(record->overlay.atlas->texture);
    ASSERT_NE(texture, nullptr);
    // The atlas has one byte per pixel and ATLAS_WIDTH bytes per row, so this skips the first
    // tallest rows: a height of 25 would skip 25 * ATLAS_WIDTH bytes. Any byte set after them
    // would be a glyph outside the first row or left from the old size. Widening to size_t comes
    // before the multiplication.
    EXPECT_EQ(std::count_if(texture->pixels.begin() + size_t{tallest} * ATLAS_WIDTH,
                            texture->pixels.end(), [](uint8_t byte) { return byte != 0; }),
              0);

    tick();
    render();
    EXPECT_NE(cell_of(U'\n'), nullptr);
    // The tick cached the line feed again, which changed the atlas, so this render made a second
    // texture on top of the one counted above.
    EXPECT_EQ(host_textures().size(), textures + 2);
}

TEST_F(overlay_configuration, without_freetype_library_the_display_settings_are_switched_back_off)
{
    overlay_settings off;
    off.show_frame = false;
    // Created with the overlay off, so that the update below is the first to need a font.
    create(off);
    overlay_settings on;
    on.show_time = true;
    on.outline = true;
    write_settings(on);
    // Writing the settings above counts as a write too; clearing the record leaves only the writes
    // that the update itself makes.
    host_clear_settings_writes();
    host_clear_graphics_calls();
    host_clear_log();

    const FT_Library library = font_library;
    // The library is missing for this one update only. It is put back before the first check, so
    // neither a failed check nor the teardown meets a null library.
    font_library = nullptr;
    update();
    font_library = library;

    // Both settings are written back as false, "showframe" first, so that the stored settings
    // agree with what the overlay shows.
    EXPECT_THAT(bool_writes(), ElementsAre(Pair("showframe", false), Pair("showts", false)));
    expect_display_off();
    EXPECT_EQ(record->overlay.atlas, nullptr);
    EXPECT_EQ(host_count_graphics_calls("gs_effect_create_from_file"), 0u) << "no effect is loaded";
    EXPECT_THAT(host_log_texts(LOG_WARNING),
                ElementsAre("Kelvane: FreeType did not start, so there is no font; \"showframe\" "
                            "and \"showts\" were switched off"));
    // The outline gives a margin of 4, where the default settings in the first test give 0.
    EXPECT_EQ(record->overlay.effect_margin, 4u)
        << "the margin is set before the library is missed";
}

} // namespace
