// Text geometry: the two triangles of every drawable glyph, the lines and their baselines, and the
// measured width and height.
#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <graphics/vec2.h>
#include <graphics/vec3.h>

#include "overlay_fixture.h"

namespace
{

using ::testing::Each;
using ::testing::ElementsAre;

// Glyph k's six vertices as the vertex table lays them out for a pen at (pen_x, pen_y).
void expect_glyph_vertices(const gs_vb_data &data, size_t k, const glyph_cell &cell, uint32_t pen_x,
                           uint32_t pen_y, uint32_t color_top, uint32_t color_bottom)
{
    // Each value becomes a float before the arithmetic, so a negative left bearing or a top above
    // the pen cannot wrap around in unsigned numbers.
    const float x0 = static_cast<float>(cell.left) + static_cast<float>(pen_x);
    const float x1 = x0 + static_cast<float>(cell.width);
    // y grows downwards and pen_y is the baseline. With pen_y 30, top 22 and height 28 the glyph
    // spans 8 to 36, its last 6 pixels below the baseline.
    const float y0 = static_cast<float>(pen_y) - static_cast<float>(cell.top);
    const float y1 = y0 + static_cast<float>(cell.height);
    struct corner {
        float x, y, u, v;
        uint32_t color;
    };
    // Two triangles that share the diagonal from bottom left to top right and wind the same way.
    // The color depends only on the edge, top or bottom, which makes a vertical gradient.
    const corner corners[6] = {
        {x0, y0, cell.u_left, cell.v_top, color_top},
        {x1, y0, cell.u_right, cell.v_top, color_top},
        {x0, y1, cell.u_left, cell.v_bottom, color_bottom},
        {x0, y1, cell.u_left, cell.v_bottom, color_bottom},
        {x1, y0, cell.u_right, cell.v_top, color_top},
        {x1, y1, cell.u_right, cell.v_bottom, color_bottom},
    };
    const auto *coordinates = static_cast<const vec2 *>(data.tvarray[0].array);
    for (size_t i = 0; i < 6; ++i) {
        // k counts drawn glyphs, not characters: a line feed takes no k, so the glyph after it
        // follows directly.
        const size_t v = 6 * k + i;
        SCOPED_TRACE("glyph " + std::to_string(k) + ", vertex " + std::to_string(i));
        EXPECT_EQ(data.points[v].x, corners[i].x);
        EXPECT_EQ(data.points[v].y, corners[i].y);
        EXPECT_EQ(data.points[v].z, 0.0f);
        EXPECT_EQ(coordinates[v].x, corners[i].u);
        EXPECT_EQ(coordinates[v].y, corners[i].v);
        EXPECT_EQ(data.colors[v], corners[i].color);
    }
}

// Vertices from `first` on keep the zeros they were made with.
void expect_zero_vertices_from(const gs_vb_data &data, size_t first)
{
    // Callers pass six times the number of drawn glyphs. Triangles with all corners at the origin
    // cover no pixel, so the unused slots draw nothing.
    const auto *coordinates = static_cast<const vec2 *>(data.tvarray[0].array);
    for (size_t v = first; v < data.num; ++v) {
        SCOPED_TRACE("vertex " + std::to_string(v));
        EXPECT_EQ(data.points[v].x, 0.0f);
        EXPECT_EQ(data.points[v].y, 0.0f);
        EXPECT_EQ(data.points[v].z, 0.0f);
        EXPECT_EQ(coordinates[v].x, 0.0f);
        EXPECT_EQ(coordinates[v].y, 0.0f);
        EXPECT_EQ(data.colors[v], 0u);
    }
}

class overlay_geometry : public overlay_fixture
{
  protected:
    // The shade buffer holds the text's triangles vertex for vertex, every one opaque black.
    void expect_black_copy_of(const gs_vb_data &text)
    {
        const host_vertex_buffer *shade = host_vertex_buffer_of(record->overlay.shade_buffer);
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_NE(shade, nullptr);
        ASSERT_NE(shade->data, nullptr);
        const gs_vb_data &copy = *shade->data;
        ASSERT_EQ(copy.num, text.num);
        EXPECT_EQ(shade->flags, uint32_t{GS_DYNAMIC});
        // With a shared color array, the black of the shade would overwrite the text's own colors.
        EXPECT_NE(copy.colors, text.colors);
        // This includes the slots of undrawn characters, whose color in the text buffer is zero.
        EXPECT_THAT(std::vector<uint32_t>(copy.colors, copy.colors + copy.num), Each(0xFF000000u));
        const auto *coordinates = static_cast<const vec2 *>(text.tvarray[0].array);
        const auto *copied = static_cast<const vec2 *>(copy.tvarray[0].array);
        for (size_t v = 0; v < text.num; ++v) {
            SCOPED_TRACE("vertex " + std::to_string(v));
            EXPECT_EQ(copy.points[v].x, text.points[v].x);
            EXPECT_EQ(copy.points[v].y, text.points[v].y);
            EXPECT_EQ(copy.points[v].z, 0.0f);
            EXPECT_EQ(copied[v].x, coordinates[v].x);
            EXPECT_EQ(copied[v].y, coordinates[v].y);
        }
    }

    // The text goes straight into the instance, its glyphs into the cache, then the geometry,
    // which a render copies into the vertex buffers.
    void build(const std::u32string &characters)
    {
        // The order matters: the geometry is laid out from the cells and the line height that
        // caching has just filled in for this text.
        set_text(characters);
        cache_text_glyphs(record->overlay.atlas, record->overlay.text,
                          &record->overlay.line_height);
        rebuild_text_geometry(&record->overlay);
        render();
    }

    int32_t advance_of(wide_char character)
    {
        // Measured from the atlas's own face, so the result holds for the pixel size set on it at
        // the time of the call.
        return render_reference_glyph(record->overlay.atlas->face, character).advance;
    }
};

TEST_F(overlay_geometry, two_lines_with_descenders_follow_the_vertex_table)
{
    create();
    // Two different colors, so that mixing up the top and bottom edges would show.
    record->overlay.color_top = 0xFF0000FF;
    record->overlay.color_bottom = 0xFF00FF00;
    build(U"Wag\npy");

    const gs_vb_data *data = vertex_data();
    ASSERT_NE(data, nullptr);
    // Six characters at six vertices each. The line feed has a slot too, but only five glyphs are
    // drawn, so vertices 30 to 35 stay zero.
    ASSERT_EQ(data->num, 36u);
    EXPECT_EQ(host_vertex_buffer_of(record->overlay.vertex_buffer)->flags, uint32_t{GS_DYNAMIC});
    EXPECT_EQ(data->num_tex, 1u);
    EXPECT_EQ(data->tvarray[0].width, 2u);
    EXPECT_EQ(data->normals, nullptr);
    EXPECT_EQ(data->tangents, nullptr);
    ASSERT_NE(data->colors, nullptr);

    // The first baseline lies one line height down, the next another line height plus 4 pixels: 30
    // and 64 for a line height of 30.
    const uint32_t first = record->overlay.line_height;
    const uint32_t second = first + record->overlay.line_height + 4;
    struct placement {
        wide_char character;
        uint32_t pen_x;
        uint32_t pen_y;
    };
    const uint32_t w = static_cast<uint32_t>(advance_of(U'W'));
    const uint32_t a = static_cast<uint32_t>(advance_of(U'a'));
    const uint32_t p = static_cast<uint32_t>(advance_of(U'p'));
    // The pen returns to 0 after the line feed, and within a line it moves by the advances of the
    // characters before.
    const placement placements[] = {
        {U'W', 0, first},  {U'a', w, first},  {U'g', w + a, first},
        {U'p', 0, second}, {U'y', p, second},
    };
    for (size_t k = 0; k < 5; ++k)
        expect_glyph_vertices(*data, k, *cell_of(placements[k].character), placements[k].pen_x,
                              placements[k].pen_y, 0xFF0000FF, 0xFF00FF00);
    expect_zero_vertices_from(*data, 30);

    const uint32_t first_line = w + a + static_cast<uint32_t>(advance_of(U'g'));
    // The width expected below is that of the first line, so that line must really be the longer
    // one in this font.
    ASSERT_GT(first_line, p + static_cast<uint32_t>(advance_of(U'y')));
    EXPECT_EQ(record->overlay.text_width, first_line) << "the width of the longer line";
    const reference_glyph p_glyph = render_reference_glyph(record->overlay.atlas->face, U'p');
    const reference_glyph y_glyph = render_reference_glyph(record->overlay.atlas->face, U'y');
    // A glyph reaches height minus top below its baseline. The signed casts keep the result
    // negative for one that ends above it.
    const int32_t descent = std::max(static_cast<int32_t>(p_glyph.height) - p_glyph.top,
                                     static_cast<int32_t>(y_glyph.height) - y_glyph.top);
    ASSERT_GT(descent, 0);
    EXPECT_EQ(record->overlay.text_height, second + static_cast<uint32_t>(descent));

    expect_black_copy_of(*data);
}

TEST_F(overlay_geometry, text_of_the_same_length_is_rewritten_in_place_from_zeros)
{
    create();
    build(U"Wag\npy");
    const gs_vertbuffer_t *buffer = record->overlay.vertex_buffer;
    const gs_vertbuffer_t *shade = record->overlay.shade_buffer;
    // Drops the calls of the first build, so the counts below belong to the second alone.
    host_clear_graphics_calls();

    // Fewer drawn glyphs: the slots the longer layout wrote must read as never written.
    build(U"a\n\n\n\nb");
    // This text also has six characters, so the buffers of 36 vertices fit and are kept.
    EXPECT_EQ(host_count_graphics_calls("gs_vertexbuffer_create"), 0u);
    EXPECT_EQ(host_count_graphics_calls("gs_vertexbuffer_destroy"), 0u);
    ASSERT_EQ(record->overlay.vertex_buffer, buffer);
    ASSERT_EQ(record->overlay.shade_buffer, shade);
    const gs_vb_data *data = vertex_data();
    // 'b' stands on the fifth line, four steps below the first baseline: 30 + 4 * 34 = 166 for a
    // line height of 30.
    const uint32_t last_line = record->overlay.line_height + 4 * (record->overlay.line_height + 4);
    expect_glyph_vertices(*data, 0, *cell_of(U'a'), 0, record->overlay.line_height,
                          record->overlay.color_top, record->overlay.color_bottom);
    expect_glyph_vertices(*data, 1, *cell_of(U'b'), 0, last_line, record->overlay.color_top,
                          record->overlay.color_bottom);
    expect_zero_vertices_from(*data, 12);
    expect_black_copy_of(*data);

    // Another length needs buffers of another size.
    build(U"ab");
    // One for the text and one for its shade; the two must change size together.
    EXPECT_EQ(host_count_graphics_calls("gs_vertexbuffer_create"), 2u);
    EXPECT_FALSE(host_vertex_buffer_of(buffer)->live);
    EXPECT_FALSE(host_vertex_buffer_of(shade)->live);
    ASSERT_EQ(vertex_data()->num, 12u);
    expect_black_copy_of(*vertex_data());
}

struct measurement_case {
    const char *name;
    const char32_t *text;
    // text_height = line_heights * line_height + extra.
    uint32_t line_heights;
    // The 4 pixels between two lines plus what the lowest glyph adds. In "g\nW" the descender ends
    // 6 pixels below the first baseline, well above the second, so only the 4 remain.
    uint32_t extra;
    // Line feeds are left out, while the space in "Frame: 0" counts as one of its 8.
    size_t drawn_glyphs;
};

// A row shows as its name in test listings.
void PrintTo(const measurement_case &row, std::ostream *out)
{
    *out << row.name;
}

// At 30 pixels Roboto Black's 'g' reaches 6 pixels below its baseline; the other glyphs used here
// end on it.
const measurement_case MEASUREMENT_CASES[] = {
    {"only_a_line_feed", U"\n", 1, 0, 0},
    {"frame_line_ends_in_an_empty_line", U"Frame: 0\n", 1, 0, 8},
    {"two_lines_on_their_baselines", U"WW\nWW", 2, 4, 4},
    {"descender_stays_the_lowest_edge_of_its_line", U"gW", 1, 6, 2},
    {"descender_on_the_first_of_two_lines", U"g\nW", 2, 4, 2},
};

// overlay_geometry has no parameter of its own, so the interface adds one and the rows can use
// build() and its helpers.
class overlay_measurement : public overlay_geometry,
                            public ::testing::WithParamInterface<measurement_case>
{
};

TEST_P(overlay_measurement, measures_the_longest_line_and_the_lowest_glyph_edge)
{
    const measurement_case &c = GetParam();
    create();
    build(c.text);

    EXPECT_EQ(record->overlay.text_width, reference_width(record->overlay.atlas->face, c.text));
    // A line feed at the end adds no height: "Frame: 0\n" is as high as one line.
    EXPECT_EQ(record->overlay.text_height, c.line_heights * record->overlay.line_height + c.extra);
    const gs_vb_data *data = vertex_data();
    ASSERT_NE(data, nullptr);
    // The buffer is sized by characters, line feeds included, not by drawn glyphs.
    ASSERT_EQ(data->num, 6 * std::u32string(c.text).size());
    expect_zero_vertices_from(*data, 6 * c.drawn_glyphs);
    // Without this guard the index of a row that draws nothing would wrap around. The check itself
    // catches too few glyphs, which the test for zeros alone would let pass.
    if (c.drawn_glyphs > 0) {
        EXPECT_NE(data->colors[6 * c.drawn_glyphs - 1], 0u) << "the last drawn glyph is written";
    }
}

INSTANTIATE_TEST_SUITE_P(cases, overlay_measurement, ::testing::ValuesIn(MEASUREMENT_CASES),
                         [](const ::testing::TestParamInfo<measurement_case> &info) {
                             return std::string(info.param.name);
                         });

TEST_F(overlay_geometry, elements_measured_but_not_drawn_leave_no_gap)
{
    create();
    const uint32_t w = static_cast<uint32_t>(advance_of(U'W'));

    // A glyph that found no room in the atlas has no cell.
    build(U"WaW");
    // The atlas keeps its cells by the font's glyph index, not by character.
    const FT_UInt a = FT_Get_Char_Index(record->overlay.atlas->face, U'a');
    // The slot is cleared as well as freed, so the layout finds no cell and nothing uses the freed
    // memory later.
    bfree(record->overlay.atlas->slots[a]);
    record->overlay.atlas->slots[a] = nullptr;
    // Only the layout is repeated; build() would cache the text again and could bring the cell
    // back.
    rebuild_text_geometry(&record->overlay);
    EXPECT_EQ(record->overlay.text_width, 2 * w + static_cast<uint32_t>(advance_of(U'a')));
    // The second 'W' is drawn glyph 1 and stands at w, directly after the first, although the
    // width above includes the advance of 'a'.
    expect_glyph_vertices(*vertex_data(), 1, *cell_of(U'W'), w, record->overlay.line_height,
                          record->overlay.color_top, record->overlay.color_bottom);
    expect_zero_vertices_from(*vertex_data(), 12);

    // A carriage return moves nothing, but its advance is measured.
    build(U"W\rW");
    // The width again counts an advance that did not move the pen: the second 'W' stands at w.
    EXPECT_EQ(record->overlay.text_width, 2 * w + static_cast<uint32_t>(advance_of(U'\r')));
    expect_glyph_vertices(*vertex_data(), 1, *cell_of(U'W'), w, record->overlay.line_height,
                          record->overlay.color_top, record->overlay.color_bottom);
    expect_zero_vertices_from(*vertex_data(), 12);
}

TEST_F(overlay_geometry, measures_at_the_current_size_also_glyphs_without_room_in_the_atlas)
{
    // Starts at 60 pixels and then changes to 30, so an advance kept from the larger size would
    // make the measured width too large.
    create(frame_line_at(60));
    tick();
    apply(frame_line_at(30));
    tick();
    EXPECT_EQ(record->overlay.text_width, reference_width(record->overlay.atlas->face, text()));

    // The cursor at the last row: the first new glyph finds no room, the next is never loaded.
    record->overlay.atlas->pen_y = ATLAS_HEIGHT - 1;
    // Leaves a single row free, too little for a new accented letter.
    const std::u32string characters = U"W\u00e9\u00e8W";
    build(characters);
    ASSERT_EQ(cell_of(U'\u00e9'), nullptr);
    ASSERT_EQ(cell_of(U'\u00e8'), nullptr);
    // The two letters without a cell still count, so their advances must come from the face and
    // not from the atlas.
    EXPECT_EQ(record->overlay.text_width, reference_width(record->overlay.atlas->face, characters));
}

TEST_F(overlay_geometry, outline_starts_every_line_two_pixels_in_without_widening_the_text)
{
    create();
    build(U"Wag\npy");
    // Copied before the outline is turned on, because the layout below may write over the same
    // arrays.
    const std::vector<vec3> plain(vertex_data()->points, vertex_data()->points + 36);
    const uint32_t width = record->overlay.text_width;

    record->overlay.outline = true;
    rebuild_text_geometry(&record->overlay);
    const gs_vb_data *data = vertex_data();
    // The 30 vertices of the five drawn glyphs cover both lines, so the second line must be moved
    // in as well as the first.
    for (size_t v = 0; v < 30; ++v) {
        EXPECT_EQ(data->points[v].x, plain[v].x + 2.0f) << "vertex " << v;
        EXPECT_EQ(data->points[v].y, plain[v].y) << "vertex " << v;
    }
    expect_zero_vertices_from(*data, 30);
    // The two pixels belong to the outline and are not part of the text's measured width.
    EXPECT_EQ(record->overlay.text_width, width);
}

} // namespace
