// The frame code's per-tick work: the run it belongs to, the QR symbol of this frame's payload
// (overlay/frame_code_symbol.cpp) and its quads in plain memory under the text, which the render
// copies into the code's vertex buffer (overlay/frame_code_drawing.cpp). No graphics call.
#include "overlay/overlay.h"

#include <algorithm>
#include <cstring>

#include <graphics/vec3.h>

#include "overlay/frame_code.h"
#include "overlay/text_layout.h"

namespace
{

// Light modules and the quiet zone, and dark modules: opaque white and black, so that the code
// keeps its contrast over any scene and whatever the text's colour.
constexpr uint32_t CODE_LIGHT_COLOR = 0xFFFFFFFF;
constexpr uint32_t CODE_DARK_COLOR = 0xFF000000;

uint16_t module_size_in_range(long long requested)
{
    return static_cast<uint16_t>(std::min<long long>(
        std::max<long long>(requested, FRAME_CODE_MODULE_SIZE_MIN), FRAME_CODE_MODULE_SIZE_MAX));
}

void write_quad(vec3 *points, float x0, float y0, float x1, float y1)
{
    vec3_set(&points[0], x0, y0, 0.0f);
    vec3_set(&points[1], x1, y0, 0.0f);
    vec3_set(&points[2], x0, y1, 0.0f);
    vec3_set(&points[3], x0, y1, 0.0f);
    vec3_set(&points[4], x1, y0, 0.0f);
    vec3_set(&points[5], x1, y1, 0.0f);
}

// The quiet zone first, then each row's runs of dark modules left to right, found a run at a
// time in the row's bits rather than a module at a time.
void write_code_vertices(overlay_state *overlay, const uint32_t *rows)
{
    const float module = static_cast<float>(overlay->code_module_size);
    const float top = static_cast<float>(overlay->code_top);
    const float side = module * static_cast<float>(FRAME_CODE_SPAN_MODULES);
    vec3 *points = overlay->code_points;
    uint32_t *colors = overlay->code_colors;
    write_quad(points, 0.0f, top, side, top + side);
    std::fill(colors, colors + 6, CODE_LIGHT_COLOR);

    size_t vertex = 6;
    const float origin_x = module * static_cast<float>(FRAME_CODE_QUIET_MODULES);
    const float origin_y = top + module * static_cast<float>(FRAME_CODE_QUIET_MODULES);
    for (uint32_t row = 0; row < FRAME_CODE_MODULES; ++row) {
        const float y0 = origin_y + module * static_cast<float>(row);
        uint32_t line = rows[row];
        while (line != 0) {
            const uint32_t start = static_cast<uint32_t>(__builtin_ctz(line));
            // A row has fewer than 32 modules, so the complement always has a light bit.
            const uint32_t end = start + static_cast<uint32_t>(__builtin_ctz(~(line >> start)));
            write_quad(points + vertex, origin_x + module * static_cast<float>(start), y0,
                       origin_x + module * static_cast<float>(end), y0 + module);
            vertex += 6;
            line &= ~0u << end;
        }
    }
    // Every run is dark, so a slot's colour changes only where this frame uses more runs than
    // the last one. The slots the last frame used beyond this frame's runs become zeros, which
    // draw nothing.
    const size_t last = std::max<size_t>(overlay->code_vertex_count, 6);
    if (vertex > last)
        std::fill(colors + last, colors + vertex, CODE_DARK_COLOR);
    if (overlay->code_vertex_count > vertex) {
        const size_t rest = overlay->code_vertex_count - vertex;
        std::memset(points + vertex, 0, sizeof(vec3) * rest);
        std::memset(colors + vertex, 0, sizeof(uint32_t) * rest);
    }
    overlay->code_vertex_count = static_cast<uint32_t>(vertex);
    overlay->code_vertices_due = true;
}

} // namespace

void configure_frame_code(overlay_state *overlay, const overlay_config &settings)
{
    const bool show = settings.show_code;
    const uint16_t module_size = module_size_in_range(settings.code_module_size);
    spin_guard guard(overlay->lock);
    overlay->show_code = show;
    overlay->code_module_size = module_size;
    publish_reported_size(overlay);
}

void track_frame_code_run(overlay_state *overlay, int32_t frame_count, double frame_time)
{
    if (frame_count == 1)
        overlay->code_run_id = frame_time_milliseconds(frame_time);
    else if (frame_count <= 0)
        overlay->code_run_id = 0;
}

uint32_t frame_code_side(const overlay_state *overlay)
{
    // The code goes with the text: without a line shown there is nothing to draw it under.
    const bool shown = overlay->show_code && (overlay->show_frame || overlay->show_time);
    return shown ? overlay->code_module_size * FRAME_CODE_SPAN_MODULES : 0;
}

void compose_frame_code(overlay_state *overlay, int32_t frame_count, double frame_time)
{
    if (!overlay->show_code)
        return;
    overlay->code_top = overlay->effect_margin + overlay->text_height + LINE_GAP;
    if (!overlay->code_points) {
        overlay->code_points =
            static_cast<vec3 *>(bzalloc(sizeof(vec3) * FRAME_CODE_VERTEX_CAPACITY));
        overlay->code_colors =
            static_cast<uint32_t *>(bzalloc(sizeof(uint32_t) * FRAME_CODE_VERTEX_CAPACITY));
        // Fresh arrays are zeros: no slot holds a colour yet.
        overlay->code_vertex_count = 0;
    }

    char payload[FRAME_CODE_PAYLOAD_LENGTH + 1];
    write_frame_code_payload(payload, frame_count, overlay->code_run_id,
                             frame_time_milliseconds(frame_time));
    uint32_t rows[FRAME_CODE_MODULES];
    if (!encode_frame_code_rows(payload, rows))
        std::memset(rows, 0, sizeof(rows));
    write_code_vertices(overlay, rows);
}
