// Drawing the frame code inside the host's graphics context: one vertex buffer of fixed size,
// made on the first frame that shows the code, rewritten in place each frame, and drawn in one
// call with the effect's "Solid" technique (the vertices' own colours, no texture), so that the
// code costs no texture upload.
#include "overlay/overlay.h"

#include <algorithm>
#include <cstring>

#include <graphics/vec3.h>

namespace
{

gs_vertbuffer_t *make_code_vertex_buffer()
{
    auto *data = static_cast<gs_vb_data *>(bzalloc(sizeof(gs_vb_data)));
    data->num = FRAME_CODE_VERTEX_CAPACITY;
    data->points = static_cast<vec3 *>(bzalloc(sizeof(vec3) * FRAME_CODE_VERTEX_CAPACITY));
    data->colors = static_cast<uint32_t *>(bzalloc(sizeof(uint32_t) * FRAME_CODE_VERTEX_CAPACITY));
    // The buffer takes over the data, also when it cannot be created.
    gs_vertbuffer_t *buffer = gs_vertexbuffer_create(data, GS_DYNAMIC);
    if (!buffer)
        blog(LOG_WARNING, "Kelvane: could not create the frame code's vertex buffer");
    return buffer;
}

} // namespace

void draw_frame_code(overlay_state *overlay)
{
    if (!overlay->show_code || !overlay->code_points || !overlay->draw_effect)
        return;
    gs_technique_t *technique = gs_effect_get_technique(overlay->draw_effect, "Solid");
    if (!technique)
        return;
    if (!overlay->code_buffer) {
        overlay->code_buffer = make_code_vertex_buffer();
        overlay->code_vertices_due = true;
        overlay->code_copied_count = 0;
    }
    if (!overlay->code_buffer)
        return;

    if (overlay->code_vertices_due) {
        gs_vb_data *data = gs_vertexbuffer_get_data(overlay->code_buffer);
        if (data && data->points && data->colors) {
            // A fresh buffer's data is zeros; after that only the slots either frame used change.
            const uint32_t count = std::max(overlay->code_vertex_count, overlay->code_copied_count);
            std::memcpy(data->points, overlay->code_points, sizeof(vec3) * count);
            std::memcpy(data->colors, overlay->code_colors, sizeof(uint32_t) * count);
            overlay->code_copied_count = overlay->code_vertex_count;
            gs_vertexbuffer_flush(overlay->code_buffer);
        }
        overlay->code_vertices_due = false;
    }
    gs_load_vertexbuffer(overlay->code_buffer);
    gs_load_indexbuffer(nullptr);

    const size_t passes = gs_technique_begin(technique);
    for (size_t pass = 0; pass < passes; ++pass) {
        if (!gs_technique_begin_pass(technique, pass))
            continue;
        gs_draw(GS_TRIS, 0, overlay->code_vertex_count);
        gs_technique_end_pass(technique);
    }
    gs_technique_end(technique);
}

gs_vertbuffer_t *take_frame_code_buffer(overlay_state *overlay)
{
    gs_vertbuffer_t *buffer = overlay->code_buffer;
    overlay->code_buffer = nullptr;
    return buffer;
}
