// The text of every tick: its lines and their exact format, a warm tick that only looks glyphs up,
// and font sizes a scene file can carry although the property sheet never offers them.
#include <climits>
#include <cstdio>
#include <regex>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "freetype_renders.h"
#include "overlay_fixture.h"

namespace
{

std::string narrowed(const std::u32string &text)
{
    std::string narrow;
    for (char32_t character : text)
        narrow += static_cast<char>(character);
    return narrow;
}

struct text_case {
    const char *name;
    bool show_frame;
    bool show_time;
    bool recording;
    bool paused;
    int32_t frame_count;
    int ticks;
    const char *frame_line;
};

// A row shows as its name in test listings.
void PrintTo(const text_case &row, std::ostream *out)
{
    *out << row.name;
}

// A paused recording holds whatever count the record has, the negative ones included.
const text_case TEXT_CASES[] = {
    {"idle_frame_line_shows_zero", true, false, false, false, 0, 1, "Frame: 0\n"},
    {"recorded_frames_then_the_time", true, true, true, false, 0, 3, "Frame: 3\n"},
    {"time_line_alone_has_no_line_feed", false, true, false, false, 0, 1, ""},
    {"negative_count_prints_a_minus_sign", true, false, true, true, -42, 1, "Frame: -42\n"},
    {"lowest_count_in_full", true, true, true, true, INT32_MIN, 1, "Frame: -2147483648\n"},
};

class overlay_tick_text : public overlay_fixture, public ::testing::WithParamInterface<text_case>
{
};

TEST_P(overlay_tick_text, shows_the_frame_and_time_lines_exactly)
{
    const text_case &c = GetParam();
    overlay_settings values;
    values.show_frame = c.show_frame;
    values.show_time = c.show_time;
    create(values);
    record->tick.frame_count = c.frame_count;
    host_set_recording_active(c.recording);
    host_set_recording_paused(c.paused);
    tick(c.ticks);

    std::string expected = c.frame_line;
    if (c.show_time) {
        char time[64];
        std::snprintf(time, sizeof(time), "%f", record->tick.frame_time);
        expected += std::string("Timestamp: ") + time;
        // Seconds since 1970, cut to whole milliseconds.
        EXPECT_TRUE(std::regex_match(time, std::regex("[0-9]{10,}\\.[0-9]{3}000"))) << time;
    }
    EXPECT_EQ(narrowed(text()), expected);
}

INSTANTIATE_TEST_SUITE_P(cases, overlay_tick_text, ::testing::ValuesIn(TEXT_CASES),
                         [](const ::testing::TestParamInfo<text_case> &info) {
                             return std::string(info.param.name);
                         });

struct warm_case {
    const char *name;
    bool show_frame;
    bool show_time;
    // Only the line feed is missing from the pre-load set.
    size_t glyphs_at_first_tick;
};

void PrintTo(const warm_case &row, std::ostream *out)
{
    *out << row.name;
}

const warm_case WARM_CASES[] = {
    {"frame_line", true, false, 1},
    {"time_line", false, true, 0},
    {"both_lines", true, true, 1},
};

class overlay_warm_ticks : public overlay_fixture, public ::testing::WithParamInterface<warm_case>
{
};

TEST_P(overlay_warm_ticks, rasterise_no_glyph_and_upload_no_texture)
{
    const warm_case &c = GetParam();
    overlay_settings values;
    values.show_frame = c.show_frame;
    values.show_time = c.show_time;
    create(values);
    host_set_recording_active(true);

    host_clear_graphics_calls();
    size_t renders = freetype_renders();
    tick();
    EXPECT_EQ(freetype_renders() - renders, c.glyphs_at_first_tick);
    render();
    EXPECT_EQ(host_count_graphics_calls("gs_texture_create"), 1u)
        << "the first render makes the atlas's texture, with the glyphs of the first tick";

    const uint32_t x = record->overlay.atlas->pen_x;
    const uint32_t y = record->overlay.atlas->pen_y;
    host_clear_graphics_calls();
    renders = freetype_renders();
    for (int frame = 0; frame < 5; ++frame) {
        tick();
        render();
    }
    EXPECT_EQ(freetype_renders(), renders);
    EXPECT_EQ(host_count_graphics_calls("gs_texture_create"), 0u);
    EXPECT_EQ(host_count_graphics_calls("gs_texture_destroy"), 0u);
    EXPECT_EQ(record->overlay.atlas->pen_x, x);
    EXPECT_EQ(record->overlay.atlas->pen_y, y);
    // The texts keep their length, so the geometry is rewritten in its buffers, uploaded once
    // per tick.
    EXPECT_EQ(host_count_graphics_calls("gs_vertexbuffer_create"), 0u);
    EXPECT_EQ(host_live_vertex_buffers(), 2u);
    EXPECT_EQ(host_count_graphics_calls("gs_vertexbuffer_flush"), 5u);
    EXPECT_EQ(host_draws().size(), 5u);
}

INSTANTIATE_TEST_SUITE_P(cases, overlay_warm_ticks, ::testing::ValuesIn(WARM_CASES),
                         [](const ::testing::TestParamInfo<warm_case> &info) {
                             return std::string(info.param.name);
                         });

class overlay_tick : public overlay_fixture
{
};

TEST_F(overlay_tick, caches_the_glyphs_of_its_text_before_laying_it_out)
{
    create();
    free_glyph_cells(record->overlay.atlas);
    tick();
    ASSERT_EQ(text(), U"Frame: 0\n");
    const gs_vb_data *data = vertex_data();
    ASSERT_NE(data, nullptr);
    // All eight elements before the line feed are drawn in this very tick.
    EXPECT_NE(data->colors[6 * 8 - 1], 0u);
    EXPECT_EQ(data->colors[6 * 8], 0u);
}

TEST_F(overlay_tick, leaves_every_graphics_call_to_the_render)
{
    // Entering graphics costs a context switch per source and frame; the tick needs none, even
    // when its text is new, longer than the last and brings glyphs the atlas lacks.
    create();
    tick();
    render();
    free_glyph_cells(
        record->overlay.atlas); // the tick then adds glyphs, so the atlas is uploaded too
    overlay_settings both;
    both.show_time = true;
    apply(both);
    host_clear_graphics_calls();
    tick();
    EXPECT_THAT(host_graphics_call_names(), ::testing::ElementsAre());

    render();
    EXPECT_THAT(host_graphics_calls_outside_context(), ::testing::ElementsAre());
    EXPECT_EQ(host_count_graphics_calls("gs_texture_create"), 1u);
    EXPECT_EQ(host_count_graphics_calls("gs_vertexbuffer_create"), 2u) << "a longer text";
    ASSERT_EQ(host_draws().size(), 1u);
    EXPECT_EQ(host_draws()[0].vertex_count, 6 * text().size());
    EXPECT_EQ(host_draws()[0].image, record->overlay.atlas->texture);
}

struct font_size_case {
    const char *name;
    long long font_size;
    // Held to the property sheet's range of 1 to 100.
    uint16_t stored;
};

void PrintTo(const font_size_case &row, std::ostream *out)
{
    *out << row.name;
}

const font_size_case FONT_SIZE_CASES[] = {
    {"zero", 0, 1},
    {"negative", -5, 1},
    {"thousands", 5000, 100},
    {"largest_16_bit_size", 65535, 100},
    {"beyond_16_bits", 65536 + 30, 100},
    {"beyond_32_bits", 1LL << 40, 100},
};

class overlay_scene_font_size : public overlay_fixture,
                                public ::testing::WithParamInterface<font_size_case>
{
};

TEST_P(overlay_scene_font_size, keeps_every_glyph_inside_the_atlas)
{
    const font_size_case &c = GetParam();
    overlay_settings values;
    values.show_time = true;
    values.outline = true;
    values.shadow = true;
    values.font_size = c.font_size;
    create(values);
    host_set_recording_active(true);
    for (int frame = 0; frame < 3; ++frame) {
        tick();
        render();
    }
    update();
    tick();
    render();

    EXPECT_EQ(record->overlay.font_size, c.stored);
    EXPECT_LE(record->overlay.line_height, ATLAS_HEIGHT)
        << "no bitmap taller than the atlas was rendered";
    for (const glyph_cell *cell : record->overlay.atlas->slots) {
        if (!cell)
            continue;
        EXPECT_LE(cell->u_right, 1.0f);
        EXPECT_LE(cell->v_bottom, 1.0f);
        EXPECT_GE(cell->width, 0);
        EXPECT_GE(cell->height, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(cases, overlay_scene_font_size, ::testing::ValuesIn(FONT_SIZE_CASES),
                         [](const ::testing::TestParamInfo<font_size_case> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
