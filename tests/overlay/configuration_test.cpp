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

// Each test writes settings, lets the plug-in take them in through create or apply, and compares
// three things: the fields of the instance's record, the graphics calls the test host has
// recorded, and the warnings in its log. The two recordings pile up until cleared, so a test
// clears them right before the step it wants to observe. Handles and pointers are saved before an
// update, because afterwards the record may hold null or a different object. Where text or a
// vertex buffer is needed, a tick has to come first.
class overlay_configuration : public overlay_fixture
{
};

TEST_F(overlay_configuration, first_update_with_showframe_loads_effect_face_and_preload_atlas)
{
    // Only the colour is set here; the expectations below show that the defaults switch the frame
    // line on and the time line off.
    overlay_settings values;
    values.color = 0xFF3366CCLL;
    create(values);

    // Exactly one warning is expected, and it comes with a successful load: the effect is checked
    // to exist right after.
    EXPECT_THAT(host_log_texts(LOG_WARNING), ElementsAre(EFFECT_IS_NULL));
    ASSERT_NE(record->draw_effect, nullptr);
    EXPECT_EQ(host_effect_of(record->draw_effect)->file, EFFECT_FILE_PATH);
    EXPECT_EQ(host_count_graphics_calls("gs_effect_create_from_file"), 1u);

    ASSERT_NE(record->face, nullptr);
    EXPECT_EQ(record->font_size, 30u);
    EXPECT_EQ(record->face->size->metrics.y_ppem, 30u);
    EXPECT_EQ(record->face->charmap->encoding, FT_ENCODING_UNICODE);
    EXPECT_TRUE(record->show_frame);
    EXPECT_FALSE(record->show_time);
    // The single colour setting feeds both ends of the gradient, so 0xFF3366CC must arrive
    // unchanged in the top and in the bottom field.
    EXPECT_EQ(record->color_top, 0xFF3366CCu);
    EXPECT_EQ(record->color_bottom, 0xFF3366CCu);
    EXPECT_EQ(record->effect_margin, 0u);

    for (wide_char character : std::u32string(PRELOAD_CHARACTERS))
        EXPECT_NE(cell_of(character), nullptr) << static_cast<char>(character);
    // One texture for the whole preload set: the glyphs are rasterised first and uploaded
    // together, not with a new texture for each glyph.
    ASSERT_EQ(host_textures().size(), 1u);
    const host_texture *texture = host_texture_of(record->atlas_texture);
    ASSERT_NE(texture, nullptr);
    EXPECT_TRUE(std::equal(texture->pixels.begin(), texture->pixels.end(), record->atlas_pixels));
    // Equality alone would also hold for two blank atlases, so at least one byte must be non-zero.
    EXPECT_GT(std::count_if(texture->pixels.begin(), texture->pixels.end(),
                            [](uint8_t byte) { return byte != 0; }),
              0);
}

TEST_F(overlay_configuration, switching_the_overlay_off_releases_its_graphics_objects_only)
{
    create();
    tick();
    // These handles are kept because the update sets the record's fields to null, while the host
    // can still be asked about a destroyed object's live flag.
    gs_texture_t *texture = record->atlas_texture;
    gs_vertbuffer_t *buffer = record->vertex_buffer;
    gs_vertbuffer_t *shade = record->shade_buffer;
    gs_effect_t *effect = record->draw_effect;
    ASSERT_TRUE(texture && buffer && shade && effect);
    // This second group lives outside the graphics system and must survive the switch-off at the
    // same addresses.
    const FT_Face face = record->face;
    const wide_char *text = record->text;
    const uint8_t *atlas = record->atlas_pixels;
    const glyph_cell *cell = cell_of(U'a');
    const uint32_t width = record->text_width;

    overlay_settings off;
    off.show_frame = false;
    host_clear_graphics_calls();
    host_clear_log();
    apply(off);
    // The order matters: all four destroy calls have to sit between one enter and one leave of the
    // graphics context. The two vertex buffers are the text's and the shade's.
    EXPECT_THAT(host_graphics_call_names(),
                ElementsAre("obs_enter_graphics", "gs_texture_destroy", "gs_vertexbuffer_destroy",
                            "gs_vertexbuffer_destroy", "gs_effect_destroy", "obs_leave_graphics"));
    EXPECT_FALSE(host_texture_of(texture)->live);
    EXPECT_FALSE(host_vertex_buffer_of(buffer)->live);
    EXPECT_FALSE(host_vertex_buffer_of(shade)->live);
    EXPECT_EQ(record->shade_buffer, nullptr);
    EXPECT_FALSE(host_effect_of(effect)->live);
    EXPECT_EQ(record->atlas_texture, nullptr);
    EXPECT_EQ(record->vertex_buffer, nullptr);
    EXPECT_EQ(record->draw_effect, nullptr);
    EXPECT_FALSE(record->show_frame);
    EXPECT_EQ(record->face, face);
    EXPECT_EQ(record->text, text);
    EXPECT_EQ(record->atlas_pixels, atlas);
    EXPECT_EQ(cell_of(U'a'), cell);
    EXPECT_EQ(record->text_width, width);

    // Another update with both settings off configures nothing and has nothing to release.
    host_clear_graphics_calls();
    // The log was last cleared before the first switch-off, so the empty warning list below covers
    // both updates.
    apply(off);
    tick();
    render();
    EXPECT_THAT(host_graphics_call_names(), ElementsAre());
    EXPECT_THAT(host_log_texts(LOG_WARNING), ElementsAre());
    EXPECT_EQ(record->text, text);

    // Switching on again has to load a new effect, because the old one was destroyed. The host
    // keeps destroyed effects in its list, hence two in total and one live.
    apply(overlay_settings{});
    EXPECT_THAT(host_log_texts(LOG_WARNING), ElementsAre(EFFECT_IS_NULL));
    EXPECT_TRUE(record->show_frame);
    ASSERT_NE(record->draw_effect, nullptr);
    EXPECT_NE(record->atlas_texture, nullptr);
    EXPECT_EQ(host_effects().size(), 2u);
    EXPECT_EQ(host_live_effects(), 1u);
}

// The two flags serve twice, as the settings written by the update and as the values expected in
// the record. In each row exactly one of them is false.
struct one_setting_off_case {
    const char *name;
    bool show_frame_after;
    bool show_time_after;
    // The text of the next tick.
    const char32_t *text_starts_with;
};

// GoogleTest finds this overload through the type's namespace and prints the row's name instead of
// its raw bytes.
void PrintTo(const one_setting_off_case &row, std::ostream *out)
{
    *out << row.name;
}

const one_setting_off_case ONE_SETTING_OFF_CASES[] = {
    {"showframe_off_leaves_the_time_line", false, true, U"Timestamp: "},
    {"showts_off_leaves_the_frame_line", true, false, U"Frame: 0\n"},
};

class overlay_one_setting_off : public overlay_fixture,
                                public ::testing::WithParamInterface<one_setting_off_case>
{
};

TEST_P(overlay_one_setting_off, clears_only_its_own_flag_and_releases_nothing)
{
    const one_setting_off_case &c = GetParam();
    overlay_settings both;
    both.show_time = true;
    create(both);
    tick();
    gs_vertbuffer_t *buffer = record->vertex_buffer;
    gs_effect_t *effect = record->draw_effect;

    overlay_settings one = both;
    one.show_frame = c.show_frame_after;
    one.show_time = c.show_time_after;
    host_clear_graphics_calls();
    apply(one);
    EXPECT_EQ(record->show_frame, c.show_frame_after);
    EXPECT_EQ(record->show_time, c.show_time_after);
    // The buffer and the effect are shared by both lines, so they may go only when neither line is
    // shown; the unchanged pointers below confirm that they were not replaced either.
    EXPECT_EQ(host_count_graphics_calls("gs_vertexbuffer_destroy"), 0u);
    EXPECT_EQ(host_count_graphics_calls("gs_effect_destroy"), 0u);
    EXPECT_EQ(record->vertex_buffer, buffer);
    EXPECT_EQ(record->draw_effect, effect);
    EXPECT_TRUE(host_effect_of(effect)->live);
    // The update reloaded the face and rebuilt the atlas for the setting still on.
    ASSERT_NE(record->atlas_texture, nullptr);
    EXPECT_TRUE(host_texture_of(record->atlas_texture)->live);

    tick();
    const std::u32string expected_start(c.text_starts_with);
    EXPECT_EQ(text().substr(0, expected_start.size()), expected_start);
    // This proves that the other line is gone. "Frame: 0\n" has 9 characters, so the first line
    // feed must be at index 8; the time line alone contains none, so the search must give npos.
    EXPECT_EQ(text().find(U'\n'),
              c.show_time_after ? std::u32string::npos : expected_start.size() - 1);
}

INSTANTIATE_TEST_SUITE_P(cases, overlay_one_setting_off, ::testing::ValuesIn(ONE_SETTING_OFF_CASES),
                         [](const ::testing::TestParamInfo<one_setting_off_case> &info) {
                             // The name becomes part of the test's name, so it must be unique and
                             // hold only letters, digits and underscores.
                             return std::string(info.param.name);
                         });

TEST_F(overlay_configuration, new_font_size_empties_the_cache_and_rasterises_the_preload_set_anew)
{
    create(frame_line_at(60));
    tick();
    // The line feed is not in the preload set, which makes its cell a marker: it can be present
    // only after a tick, and its absence after the update shows that the old cache was emptied.
    ASSERT_NE(cell_of(U'\n'), nullptr) << "the first tick caches the line feed's glyph";
    const uint32_t line_height_at_60 = record->line_height;
    const size_t textures = host_textures().size();

    apply(frame_line_at(30));
    EXPECT_EQ(record->font_size, 30u);
    EXPECT_EQ(record->face->size->metrics.y_ppem, 30u);
    EXPECT_EQ(cell_of(U'\n'), nullptr);
    // The count includes destroyed textures, so one more means that the preload set was uploaded
    // once at the new size.
    EXPECT_EQ(host_textures().size(), textures + 1);
    EXPECT_EQ(cell_of(U'a')->height,
              static_cast<int32_t>(render_reference_glyph(record->face, U'a').height));
    // The line height starts again from the new size's glyphs.
    uint32_t tallest = 0;
    // The expected height is worked out from FreeType's own bitmaps of the preload set. A maximum
    // carried over from size 60 would be larger and fail.
    for (wide_char character : std::u32string(PRELOAD_CHARACTERS))
        tallest = std::max(tallest, render_reference_glyph(record->face, character).height);
    EXPECT_EQ(record->line_height, tallest);
    EXPECT_LT(record->line_height, line_height_at_60);
    // A fresh atlas: at 30 pixels the set fills part of the first row and nothing below it.
    ASSERT_EQ(record->atlas_y, 0u);
    const host_texture *texture = host_texture_of(record->atlas_texture);
    ASSERT_NE(texture, nullptr);
    // Skips the first tallest rows of ATLAS_WIDTH bytes each; whatever follows must be zero.
    // Widening to size_t keeps the product out of 32-bit arithmetic.
    EXPECT_EQ(std::count_if(texture->pixels.begin() + size_t{tallest} * ATLAS_WIDTH,
                            texture->pixels.end(), [](uint8_t byte) { return byte != 0; }),
              0);

    tick();
    EXPECT_NE(cell_of(U'\n'), nullptr);
    // The tick rasterises the line feed again, and that addition to the atlas costs one more
    // texture.
    EXPECT_EQ(host_textures().size(), textures + 2);
}

TEST_F(overlay_configuration, without_freetype_library_the_display_settings_are_switched_back_off)
{
    overlay_settings off;
    off.show_frame = false;
    create(off);
    overlay_settings on;
    on.show_time = true;
    on.outline = true;
    // The settings are only written here and not yet applied, so the update below is the first to
    // see them, and it runs without the library.
    write_settings(on);
    host_clear_settings_writes();
    host_clear_graphics_calls();
    host_clear_log();

    const FT_Library library = font_library;
    // The library handle is global, so it is taken away for this one update and put back before
    // anything is checked.
    font_library = nullptr;
    update();
    font_library = library;

    // The switch-off must reach the stored settings too, not just the record, with showframe
    // written before showts.
    EXPECT_THAT(bool_writes(), ElementsAre(Pair("showframe", false), Pair("showts", false)));
    expect_display_off();
    EXPECT_EQ(record->face, nullptr);
    EXPECT_EQ(host_count_graphics_calls("gs_effect_create_from_file"), 0u) << "no effect is loaded";
    EXPECT_THAT(host_log_texts(LOG_WARNING),
                ElementsAre("Kelvane: FreeType did not start, so there is no font; \"showframe\" "
                            "and \"showts\" were switched off"));
    EXPECT_EQ(record->effect_margin, 4u) << "the margin is set before the library is missed";
}

} // namespace
