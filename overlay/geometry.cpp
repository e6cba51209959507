// Text geometry, run by the tick: measuring the text (the size the source reports) and laying it
// out as two textured, coloured triangles per drawable glyph in plain memory, which the render
// copies into the vertex buffers (overlay/drawing.cpp).
#include "overlay/overlay.h"

#include <algorithm>
#include <cstring>

#include <graphics/vec2.h>
#include <graphics/vec3.h>

#include "frame_format/text_layout.h"

namespace
{

// Room for the text's vertices; the arrays keep their size while the text keeps its length.
void size_vertices(overlay_state *overlay, uint32_t vertex_count)
{
    if (overlay->vertex_count == vertex_count)
        return;
    bfree(overlay->points);
    bfree(overlay->coordinates);
    bfree(overlay->colors);
    overlay->points = nullptr;
    overlay->coordinates = nullptr;
    overlay->colors = nullptr;
    overlay->vertex_count = vertex_count;
    if (vertex_count == 0)
        return;
    overlay->points = static_cast<vec3 *>(bzalloc(sizeof(vec3) * vertex_count));
    overlay->coordinates = static_cast<vec2 *>(bzalloc(sizeof(vec2) * vertex_count));
    overlay->colors = static_cast<uint32_t *>(bzalloc(sizeof(uint32_t) * vertex_count));
}

void set_vertex(overlay_state *overlay, size_t vertex, float x, float y, float u, float v,
                uint32_t color)
{
    vec3_set(&overlay->points[vertex], x, y, 0.0f);
    vec2_set(&overlay->coordinates[vertex], u, v);
    overlay->colors[vertex] = color;
}

// Writes the glyphs' triangles and returns the lowest pixel row the text reaches.
uint32_t write_text_vertices(overlay_state *overlay)
{
    uint32_t bottom = overlay->line_height;
    size_t k = 0;
    text_pen pen = start_text_pen(overlay->text, overlay->outline, overlay->line_height);
    placed_glyph glyph{};
    while (place_next_glyph(overlay->atlas, pen, glyph)) {
        const glyph_cell *cell = glyph.cell;
        const float x0 = static_cast<float>(glyph.x0);
        const float x1 = x0 + static_cast<float>(glyph.width);
        const float y0 = static_cast<float>(glyph.y0);
        const float y1 = y0 + static_cast<float>(glyph.height);

        const size_t v = 6 * k;
        const uint32_t top = overlay->color_top;
        const uint32_t low = overlay->color_bottom;
        set_vertex(overlay, v + 0, x0, y0, cell->u_left, cell->v_top, top);
        set_vertex(overlay, v + 1, x1, y0, cell->u_right, cell->v_top, top);
        set_vertex(overlay, v + 2, x0, y1, cell->u_left, cell->v_bottom, low);
        set_vertex(overlay, v + 3, x0, y1, cell->u_left, cell->v_bottom, low);
        set_vertex(overlay, v + 4, x1, y0, cell->u_right, cell->v_top, top);
        set_vertex(overlay, v + 5, x1, y1, cell->u_right, cell->v_bottom, low);

        if (y1 > static_cast<float>(bottom))
            bottom = static_cast<uint32_t>(static_cast<int64_t>(glyph.height) - cell->top +
                                           static_cast<int64_t>(glyph.baseline));
        ++k;
    }

    // Slots after the last drawn glyph hold zeros, as in a fresh buffer: they draw nothing.
    const size_t written = 6 * k;
    const size_t vertex_count = overlay->vertex_count;
    if (written < vertex_count) {
        std::memset(&overlay->points[written], 0, sizeof(vec3) * (vertex_count - written));
        std::memset(&overlay->coordinates[written], 0, sizeof(vec2) * (vertex_count - written));
        std::memset(&overlay->colors[written], 0, sizeof(uint32_t) * (vertex_count - written));
    }
    overlay->vertices_due = true;
    return bottom;
}

} // namespace

void rebuild_text_geometry(overlay_state *overlay)
{
    if (!overlay->text || !overlay->atlas || !overlay->atlas->face)
        return;

    overlay->text_width = measure_text_width(overlay->atlas, overlay->text);
    overlay->text_height = overlay->line_height;

    size_vertices(overlay, static_cast<uint32_t>(6 * wide_text_length(overlay->text)));
    if (overlay->vertex_count > 0)
        overlay->text_height = write_text_vertices(overlay);
}

void publish_reported_size(overlay_state *overlay)
{
    uint64_t width = overlay->effect_margin + overlay->text_width;
    uint64_t height = overlay->effect_margin + overlay->text_height;
    // The frame code sits under the text, from the left edge.
    if (const uint32_t code_side = frame_code_side(overlay)) {
        width = std::max<uint64_t>(width, code_side);
        height += LINE_GAP + code_side;
    }
    overlay->reported_size.store((width << 32) | (height & 0xFFFFFFFFu));
}

uint32_t overlay_reported_width(const overlay_state *overlay)
{
    return static_cast<uint32_t>(overlay->reported_size.load() >> 32);
}

uint32_t overlay_reported_height(const overlay_state *overlay)
{
    return static_cast<uint32_t>(overlay->reported_size.load() & 0xFFFFFFFFu);
}
