// Drawing: the outline copies, the shadow and the text in that order and at their offsets, each
// through the effect's "Draw" technique with the atlas, in black or in the text's colours, and the
// vertex buffer's own colours back in place after the frame.
#include <algorithm>
#include <array>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "overlay_fixture.h"

namespace
{

using ::testing::Contains;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

struct offset {
    float x;
    float y;
};

// One combination of effects and the draws it must give. The offsets are listed in drawing order
// and end with {0, 0}, the text itself, so their count is also the expected number of draws.
struct pass_case {
    const char *name;
    bool outline;
    bool shadow;
    std::vector<offset> offsets;
};

// A row shows as its name in test listings.
void PrintTo(const pass_case &row, std::ostream *out)
{
    *out << row.name;
}

// The eight copies surround the text at 2 units along each axis and diagonal. Draws are compared
// with this list index by index, so its order matters as much as its values.
const std::vector<offset> OUTLINE_OFFSETS = {{-2, 0}, {-2, -2}, {0, -2}, {2, -2},
                                             {2, 0},  {2, 2},   {0, 2},  {-2, 2}};

// Takes the first list by value, so appending leaves OUTLINE_OFFSETS itself unchanged.
std::vector<offset> joined(std::vector<offset> first, const std::vector<offset> &then)
{
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

// Must stay below OUTLINE_OFFSETS: both are initialised at run time in order of definition, and
// two rows copy from it. The rows expect 1, 2, 9 and 10 draws.
const pass_case PASS_CASES[] = {
    {"text_only", false, false, {{0, 0}}},
    {"shadow_then_text", false, true, {{4, 4}, {0, 0}}},
    {"outline_then_text", true, false, joined(OUTLINE_OFFSETS, {{0, 0}})},
    {"outline_then_shadow_then_text", true, true, joined(OUTLINE_OFFSETS, {{4, 4}, {0, 0}})},
};

class overlay_passes : public overlay_fixture, public ::testing::WithParamInterface<pass_case>
{
};

// Compares each recorded draw with the row's offsets, over two renders that follow a single tick.
// The tick alone fills the vertex data; the renders only upload and draw it.
TEST_P(overlay_passes, draw_in_order_at_their_offsets_in_black_then_in_the_text_colours)
{
    const pass_case &c = GetParam();
    overlay_settings values;
    values.show_time = true;
    values.color = 0xFF20A0E0LL;
    values.outline = c.outline;
    values.shadow = c.shadow;
    create(values);
    tick();
    const gs_vb_data *data = vertex_data();
    ASSERT_NE(data, nullptr);
    // Copied before any render, so the later comparison is with what the tick wrote and not with
    // an array that drawing might have touched.
    const std::vector<uint32_t> text_colors(data->colors, data->colors + data->num);
    ASSERT_THAT(text_colors, Contains(0xFF20A0E0u));
    const uint32_t *own_colors = nullptr;

    // Outline and shadow share one black buffer, so having both still costs one extra upload: 2
    // flushes in the first frame with either or both, 1 with neither.
    const bool shaded = c.outline || c.shadow;

    // The second frame draws the same without uploading again: the text did not change.
    for (size_t frame = 0; frame < 2; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        host_clear_graphics_calls();
        render();
        // The buffers are made by the first render; the text's keeps its own colours.
        const host_vertex_buffer *own = host_vertex_buffer_of(record->overlay.vertex_buffer);
        const host_vertex_buffer *shade = host_vertex_buffer_of(record->overlay.shade_buffer);
        ASSERT_NE(own, nullptr);
        ASSERT_NE(shade, nullptr);
        if (frame == 0)
            own_colors = own->data->colors;
        EXPECT_EQ(own->data->colors, own_colors);
        const std::vector<host_draw> draws = host_draws();
        ASSERT_EQ(draws.size(), c.offsets.size());
        const std::vector<std::string> names = host_graphics_call_names();
        const auto reset = std::find(names.begin(), names.end(), "gs_reset_blend_state");
        const auto first_pass = std::find(names.begin(), names.end(), "gs_effect_get_technique");
        ASSERT_NE(reset, names.end());
        EXPECT_LT(reset, first_pass) << "the blend state is reset before the first pass";
        EXPECT_EQ(host_count_graphics_calls("gs_vertexbuffer_flush"),
                  frame == 0 ? (shaded ? 2u : 1u) : 0u);
        // Each character is a quad of two triangles, hence 6 vertices; a text of 10 characters
        // would draw 60.
        const uint32_t vertex_count = static_cast<uint32_t>(6 * text().size());
        for (size_t i = 0; i < draws.size(); ++i) {
            SCOPED_TRACE("draw " + std::to_string(i));
            const host_draw &draw = draws[i];
            EXPECT_EQ(draw.offset_x, c.offsets[i].x);
            EXPECT_EQ(draw.offset_y, c.offsets[i].y);
            EXPECT_EQ(draw.offset_z, 0.0f);
            EXPECT_EQ(draw.mode, GS_TRIS);
            EXPECT_EQ(draw.start_vertex, 0u);
            EXPECT_EQ(draw.vertex_count, vertex_count);
            EXPECT_EQ(draw.effect, record->overlay.draw_effect);
            EXPECT_EQ(draw.technique, "Draw");
            EXPECT_EQ(draw.image, record->overlay.atlas->texture);
            // The text comes last, on top of its copies. With outline and shadow, draws 0 to 8 use
            // the shade buffer and draw 9 the text's own.
            if (i + 1 == draws.size()) {
                EXPECT_EQ(draw.vertex_buffer, record->overlay.vertex_buffer);
                // The pointer shows which array was in place at the upload, the next check what it
                // held; equal values in a swapped array would pass only the second.
                EXPECT_EQ(draw.uploaded.colors_pointer, own_colors);
                EXPECT_EQ(draw.uploaded.colors, text_colors);
            } else {
                EXPECT_EQ(draw.vertex_buffer, record->overlay.shade_buffer);
                EXPECT_EQ(draw.uploaded.colors_pointer, shade->data->colors);
                EXPECT_THAT(draw.uploaded.colors, Each(0xFF000000u));
                // The copies carry the same geometry as the text, so their shift comes from the
                // draw's offset and not from moved vertices.
                EXPECT_EQ(draw.uploaded.points, draws.back().uploaded.points);
                EXPECT_EQ(draw.uploaded.texture_coordinates,
                          draws.back().uploaded.texture_coordinates);
            }
        }
    }
    EXPECT_EQ(host_vertex_buffer_of(record->overlay.vertex_buffer)->data->colors, own_colors);
}

// The row's name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(cases, overlay_passes, ::testing::ValuesIn(PASS_CASES),
                         [](const ::testing::TestParamInfo<pass_case> &info) {
                             return std::string(info.param.name);
                         });

// The begin result applies to all passes of a row; drawn_passes lists the pass indices expected to
// reach a draw, in order.
struct technique_case {
    const char *name;
    size_t passes;
    bool begin_succeeds;
    std::vector<size_t> drawn_passes;
};

void PrintTo(const technique_case &row, std::ostream *out)
{
    *out << row.name;
}

const technique_case TECHNIQUE_CASES[] = {
    {"every_pass_is_drawn", 3, true, {0, 1, 2}},
    {"passes_that_do_not_begin_are_skipped", 3, false, {}},
    {"technique_without_passes_still_ends", 0, true, {}},
};

class overlay_technique_passes : public overlay_fixture,
                                 public ::testing::WithParamInterface<technique_case>
{
};

// Outline and shadow are left at the fixture's defaults, and the expected list has one draw for
// each pass that begins, so a single technique run is counted.
TEST_P(overlay_technique_passes, draw_each_pass_that_begins_and_end_the_technique)
{
    const technique_case &c = GetParam();
    create();
    tick();
    host_set_technique_passes(c.passes);
    host_set_begin_pass_succeeds(c.begin_succeeds);
    host_clear_graphics_calls();
    render();

    std::vector<size_t> drawn;
    for (const host_draw &draw : host_draws())
        drawn.push_back(draw.pass);
    EXPECT_THAT(drawn, ElementsAreArray(c.drawn_passes));
    EXPECT_EQ(host_count_graphics_calls("gs_technique_begin"), 1u);
    // A pass that fails to begin doesn't stop the loop: the second row still expects 3 attempts,
    // yet no draw and no pass end, since only a begun pass may be ended.
    EXPECT_EQ(host_count_graphics_calls("gs_technique_begin_pass"), c.passes);
    EXPECT_EQ(host_count_graphics_calls("gs_technique_end_pass"), c.drawn_passes.size());
    // Begin and end of the technique stay paired even when it has no passes or none of them
    // begins.
    EXPECT_EQ(host_count_graphics_calls("gs_technique_end"), 1u);
}

INSTANTIATE_TEST_SUITE_P(cases, overlay_technique_passes, ::testing::ValuesIn(TECHNIQUE_CASES),
                         [](const ::testing::TestParamInfo<technique_case> &info) {
                             return std::string(info.param.name);
                         });

class overlay_drawing : public overlay_fixture
{
};

TEST_F(overlay_drawing, colour_without_alpha_is_drawn_and_fails_nothing)
{
    overlay_settings values;
    values.color = 0x00FFFFFFLL;
    values.shadow = true;
    create(values);
    tick();
    render();

    const std::vector<host_draw> draws = host_draws();
    // The shadow is draw 0 and the text draw 1; the assertion also guards the indexing below.
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_THAT(draws[1].uploaded.colors, Contains(0x00FFFFFFu));
    // Vertices may also hold 0, so this check alone would accept an array of zeros; the Contains
    // above rules that out.
    EXPECT_THAT(draws[1].uploaded.colors, Each(testing::AnyOf(0x00FFFFFFu, 0u)));
    // Drawn as asked, but the user hears that it shows nothing.
    EXPECT_THAT(host_log_texts(LOG_WARNING),
                ElementsAre("Kelvane: the setting \"color\" 16777215 gives the colour "
                            "0x00FFFFFF, whose alpha is 0: the text is drawn fully transparent",
                            EFFECT_IS_NULL));
}

// Renders twice after each tick: the first render has to upload the new text, the second has to
// reuse it.
TEST_F(overlay_drawing, each_new_text_is_uploaded_once_before_it_is_drawn)
{
    overlay_settings values;
    values.show_time = true;
    values.outline = true;
    create(values);
    for (int frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        tick();
        const std::vector<uint32_t> colors(vertex_data()->colors,
                                           vertex_data()->colors + vertex_data()->num);
        // Copied into arrays of three floats, which compare with == and match the form of the
        // recorded points.
        const std::vector<std::array<float, 3>> points = [this] {
            std::vector<std::array<float, 3>> copy;
            for (size_t v = 0; v < vertex_data()->num; ++v)
                copy.push_back({vertex_data()->points[v].x, vertex_data()->points[v].y,
                                vertex_data()->points[v].z});
            return copy;
        }();
        host_clear_graphics_calls();
        render();
        render();
        const std::vector<host_draw> draws = host_draws();
        // Two renders of 8 outline copies and the text: 2 * 9 = 18 draws.
        ASSERT_EQ(draws.size(), 18u);
        // One flush for the text's buffer and one for the shade buffer, both owed to the first
        // render; a second upload of the same text would make it 4.
        EXPECT_EQ(host_count_graphics_calls("gs_vertexbuffer_flush"), 2u);
        for (const host_draw &draw : draws)
            EXPECT_EQ(draw.uploaded.points, points);
        // The last draw is the text of the second render, so this also shows that its own colours
        // survived the black copies drawn before it.
        EXPECT_EQ(draws.back().uploaded.colors, colors);
    }
}

} // namespace
