// Text geometry: measuring the text (the size the source reports) and laying it out as two
// textured, coloured triangles per drawable glyph in a fresh dynamic vertex buffer.
#include "overlay/overlay.h"

#include <graphics/vec2.h>
#include <graphics/vec3.h>

namespace
{

constexpr wide_char LINE_FEED = 10;
constexpr wide_char CARRIAGE_RETURN = 13;
// Vertical gap between two lines, in pixels.
constexpr uint32_t LINE_GAP = 4;
// The outline reaches 2 pixels left of the text, so every line starts that far in.
constexpr uint32_t OUTLINE_INDENT = 2;

glyph_cell *find_cell(const frame_source *record, wide_char element)
{
    const FT_UInt index = FT_Get_Char_Index(record->face, element);
    return index < GLYPH_SLOT_COUNT ? record->glyph_slots[index] : nullptr;
}

uint32_t measure_text_width(const frame_source *record)
{
    uint32_t width = 0;
    uint32_t line = 0;
    for (const wide_char *element = record->text; *element; ++element) {
        // The advance comes from the face, so glyphs that found no room in the atlas still count.
        FT_Load_Glyph(record->face, FT_Get_Char_Index(record->face, *element), FT_LOAD_DEFAULT);
        if (*element == LINE_FEED) {
            line = 0;
            continue;
        }
        line += static_cast<uint32_t>(record->face->glyph->advance.x >> 6);
        if (line > width)
            width = line;
    }
    return width;
}

void set_vertex(gs_vb_data *data, size_t vertex, float x, float y, float u, float v, uint32_t color)
{
    vec3_set(&data->points[vertex], x, y, 0.0f);
    vec2_set(&static_cast<vec2 *>(data->tvarray[0].array)[vertex], u, v);
    data->colors[vertex] = color;
}

} // namespace

void rebuild_text_geometry(frame_source *record)
{
    if (!record->text || !record->face)
        return;

    const uint32_t width = measure_text_width(record);
    record->text_height = record->line_height;
    record->text_width = width;

    const size_t length = wide_text_length(record->text);
    obs_enter_graphics();
    if (record->vertex_buffer) {
        gs_vertbuffer_t *old_buffer = record->vertex_buffer;
        record->vertex_buffer = nullptr;
        gs_vertexbuffer_destroy(old_buffer);
    }
    if (length > 0) {
        record->vertex_buffer = make_text_vertex_buffer(static_cast<uint32_t>(6 * length), true);
        write_text_vertices(record);
    }
    obs_leave_graphics();
}

gs_vertbuffer_t *make_text_vertex_buffer(uint32_t vertex_count, bool with_colours)
{
    obs_enter_graphics();
    auto *data = static_cast<gs_vb_data *>(bzalloc(sizeof(gs_vb_data)));
    data->num = vertex_count;
    data->points = static_cast<vec3 *>(bzalloc(sizeof(vec3) * vertex_count));
    data->num_tex = 1;
    data->tvarray = static_cast<gs_tvertarray *>(bzalloc(sizeof(gs_tvertarray)));
    data->tvarray[0].width = 2;
    data->tvarray[0].array = bzalloc(sizeof(vec2) * vertex_count);
    if (with_colours)
        data->colors = static_cast<uint32_t *>(bzalloc(sizeof(uint32_t) * vertex_count));

    // The buffer takes over the data, also when it cannot be created.
    gs_vertbuffer_t *buffer = gs_vertexbuffer_create(data, GS_DYNAMIC);
    if (!buffer)
        blog(LOG_WARNING, "Couldn't create UV vertex buffer.");
    obs_leave_graphics();
    return buffer;
}

void write_text_vertices(frame_source *record)
{
    if (!record->vertex_buffer || !record->text)
        return;
    gs_vb_data *data = gs_vertexbuffer_get_data(record->vertex_buffer);
    if (!data || !data->points || !data->colors || !data->tvarray)
        return;

    // The buffer was made with one vertex slot per element of this text, six per element.
    const size_t vertex_count = data->num;
    bfree(record->shade_colors);
    record->shade_colors = static_cast<uint32_t *>(bmalloc(sizeof(uint32_t) * vertex_count));
    for (size_t i = 0; i < vertex_count; ++i)
        record->shade_colors[i] = SHADE_COLOR;

    const uint32_t margin = record->outline ? OUTLINE_INDENT : 0;
    uint32_t pen_x = margin;
    uint32_t pen_y = record->line_height;
    uint32_t bottom = record->line_height;
    size_t k = 0;

    for (const wide_char *element = record->text; *element; ++element) {
        if (*element == LINE_FEED) {
            pen_y += record->line_height + LINE_GAP;
            pen_x = margin;
            continue;
        }
        if (*element == CARRIAGE_RETURN)
            continue;
        const glyph_cell *cell = find_cell(record, *element);
        if (!cell)
            continue;

        const float x0 = static_cast<float>(cell->left) + static_cast<float>(pen_x);
        const float x1 = x0 + static_cast<float>(cell->width);
        const float y0 = static_cast<float>(pen_y) - static_cast<float>(cell->top);
        const float y1 = y0 + static_cast<float>(cell->height);

        const size_t v = 6 * k;
        set_vertex(data, v + 0, x0, y0, cell->u_left, cell->v_top, record->color_top);
        set_vertex(data, v + 1, x1, y0, cell->u_right, cell->v_top, record->color_top);
        set_vertex(data, v + 2, x0, y1, cell->u_left, cell->v_bottom, record->color_bottom);
        set_vertex(data, v + 3, x0, y1, cell->u_left, cell->v_bottom, record->color_bottom);
        set_vertex(data, v + 4, x1, y0, cell->u_right, cell->v_top, record->color_top);
        set_vertex(data, v + 5, x1, y1, cell->u_right, cell->v_bottom, record->color_bottom);

        if (y1 > static_cast<float>(bottom))
            bottom = static_cast<uint32_t>(static_cast<int64_t>(cell->height) - cell->top +
                                           static_cast<int64_t>(pen_y));
        pen_x += static_cast<uint32_t>(cell->advance);
        ++k;
    }

    record->text_height = bottom;
}
