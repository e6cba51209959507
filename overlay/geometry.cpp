// Text geometry: measuring the text (the size the source reports) and laying it out as two
// textured, coloured triangles per drawable glyph in a dynamic vertex buffer, with a black copy
// of it for the outline and shadow.
#include "overlay/overlay.h"

#include <cstring>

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

glyph_cell *find_cell(frame_source *record, wide_char element)
{
    const FT_UInt index = glyph_index_of(record, element);
    return index < GLYPH_SLOT_COUNT ? record->glyph_slots[index] : nullptr;
}

int32_t glyph_advance(frame_source *record, FT_UInt index)
{
    int32_t advance = 0;
    if (recall_glyph_advance(record, index, &advance))
        return advance;
    // Not loaded since the cache reset: a glyph after one that found no room, or beyond the slots.
    const FT_Error loaded = FT_Load_Glyph(record->face, index, FT_LOAD_DEFAULT);
    advance = static_cast<int32_t>(record->face->glyph->advance.x >> 6);
    if (loaded == 0)
        remember_glyph_advance(record, index, advance);
    return advance;
}

uint32_t measure_text_width(frame_source *record)
{
    uint32_t width = 0;
    uint32_t line = 0;
    for (const wide_char *element = record->text; *element; ++element) {
        if (*element == LINE_FEED) {
            line = 0;
            continue;
        }
        // Advances come with the glyphs, so glyphs that found no room in the atlas still count.
        line += static_cast<uint32_t>(glyph_advance(record, glyph_index_of(record, *element)));
        if (line > width)
            width = line;
    }
    return width;
}

uint32_t vertex_count_of(gs_vertbuffer_t *buffer)
{
    const gs_vb_data *data = buffer ? gs_vertexbuffer_get_data(buffer) : nullptr;
    return data ? static_cast<uint32_t>(data->num) : 0;
}

// Its colours never change: every vertex opaque black.
gs_vertbuffer_t *make_shade_vertex_buffer(uint32_t vertex_count)
{
    gs_vertbuffer_t *buffer = make_text_vertex_buffer(vertex_count, true);
    gs_vb_data *data = buffer ? gs_vertexbuffer_get_data(buffer) : nullptr;
    if (data && data->colors) {
        for (uint32_t i = 0; i < vertex_count; ++i)
            data->colors[i] = SHADE_COLOR;
    }
    return buffer;
}

// The shade copies take the text's positions and texture coordinates, vertex for vertex.
void copy_shape_to_shade_buffer(frame_source *record, const gs_vb_data *text)
{
    gs_vb_data *shade =
        record->shade_buffer ? gs_vertexbuffer_get_data(record->shade_buffer) : nullptr;
    if (!shade || shade->num != text->num || !shade->points || !shade->tvarray)
        return;
    std::memcpy(shade->points, text->points, sizeof(vec3) * text->num);
    std::memcpy(shade->tvarray[0].array, text->tvarray[0].array, sizeof(vec2) * text->num);
    record->shade_upload_due = true;
}

void set_vertex(gs_vb_data *data, size_t vertex, float x, float y, float u, float v, uint32_t color)
{
    vec3_set(&data->points[vertex], x, y, 0.0f);
    vec2_set(&static_cast<vec2 *>(data->tvarray[0].array)[vertex], u, v);
    data->colors[vertex] = color;
}

} // namespace

void destroy_text_buffers(frame_source *record)
{
    if (record->vertex_buffer) {
        gs_vertbuffer_t *old_buffer = record->vertex_buffer;
        record->vertex_buffer = nullptr;
        gs_vertexbuffer_destroy(old_buffer);
    }
    if (record->shade_buffer) {
        gs_vertbuffer_t *old_buffer = record->shade_buffer;
        record->shade_buffer = nullptr;
        gs_vertexbuffer_destroy(old_buffer);
    }
}

void rebuild_text_geometry(frame_source *record)
{
    if (!record->text || !record->face)
        return;

    const uint32_t width = measure_text_width(record);
    record->text_height = record->line_height;
    record->text_width = width;

    // Both buffers are kept while the text keeps its length and rewritten in place; the caller
    // holds graphics, so a render never sees them half written.
    const uint32_t vertex_count = static_cast<uint32_t>(6 * wide_text_length(record->text));
    obs_enter_graphics();
    if (vertex_count_of(record->vertex_buffer) != vertex_count || !record->shade_buffer)
        destroy_text_buffers(record);
    if (vertex_count > 0) {
        if (!record->vertex_buffer) {
            record->vertex_buffer = make_text_vertex_buffer(vertex_count, true);
            if (record->vertex_buffer)
                record->shade_buffer = make_shade_vertex_buffer(vertex_count);
        }
        write_text_vertices(record);
    }
    obs_leave_graphics();
}

void publish_reported_size(frame_source *record)
{
    const uint64_t width = record->effect_margin + record->text_width;
    const uint64_t height = record->effect_margin + record->text_height;
    record->reported_size.store((width << 32) | (height & 0xFFFFFFFFu));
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

    // Slots after the last drawn glyph hold zeros, as in a fresh buffer: they draw nothing.
    const size_t vertex_count = data->num;
    const size_t written = 6 * k;
    if (written < vertex_count) {
        auto *coordinates = static_cast<vec2 *>(data->tvarray[0].array);
        std::memset(&data->points[written], 0, sizeof(vec3) * (vertex_count - written));
        std::memset(&coordinates[written], 0, sizeof(vec2) * (vertex_count - written));
        std::memset(&data->colors[written], 0, sizeof(uint32_t) * (vertex_count - written));
    }
    record->text_upload_due = true;
    copy_shape_to_shade_buffer(record, data);

    record->text_height = bottom;
}
