// Drawing the frame code inside the host's graphics context: a static lattice of every module
// corner, made again only when the module size or the code's place changes, and a dynamic index
// buffer that picks this frame's quads out of it, uploaded when the tick rewrote the indices
// (two bytes a vertex, not the positions and colours of every quad) and drawn in one call with
// the effect's "Solid" technique (the vertices' own colours, no texture), so that the code costs
// no texture upload.
#include "overlay/overlay.h"

#include <graphics/vec3.h>

#include "overlay/frame_code_lattice.h"

namespace
{

// Light modules and the quiet zone, and dark modules: opaque white and black, so that the code
// keeps its contrast over any scene and whatever the text's colour.
constexpr uint32_t CODE_LIGHT_COLOR = 0xFFFFFFFF;
constexpr uint32_t CODE_DARK_COLOR = 0xFF000000;

gs_vertbuffer_t *make_lattice(uint16_t module_size, uint32_t top)
{
    auto *data = static_cast<gs_vb_data *>(bzalloc(sizeof(gs_vb_data)));
    data->num = FRAME_CODE_LATTICE_VERTICES;
    data->points = static_cast<vec3 *>(bzalloc(sizeof(vec3) * FRAME_CODE_LATTICE_VERTICES));
    data->colors = static_cast<uint32_t *>(bzalloc(sizeof(uint32_t) * FRAME_CODE_LATTICE_VERTICES));

    const float module = static_cast<float>(module_size);
    const float y = static_cast<float>(top);
    const float side = module * static_cast<float>(FRAME_CODE_SPAN_MODULES);
    vec3_set(&data->points[0], 0.0f, y, 0.0f);
    vec3_set(&data->points[1], side, y, 0.0f);
    vec3_set(&data->points[2], 0.0f, y + side, 0.0f);
    vec3_set(&data->points[3], side, y + side, 0.0f);
    for (uint32_t i = 0; i < FRAME_CODE_LATTICE_FIRST_CORNER; ++i)
        data->colors[i] = CODE_LIGHT_COLOR;

    const float origin_x = module * static_cast<float>(FRAME_CODE_QUIET_MODULES);
    const float origin_y = y + module * static_cast<float>(FRAME_CODE_QUIET_MODULES);
    for (uint32_t row = 0; row < FRAME_CODE_LATTICE_SIDE; ++row)
        for (uint32_t column = 0; column < FRAME_CODE_LATTICE_SIDE; ++column) {
            const uint16_t corner = frame_code_corner(row, column);
            vec3_set(&data->points[corner], origin_x + module * static_cast<float>(column),
                     origin_y + module * static_cast<float>(row), 0.0f);
            data->colors[corner] = CODE_DARK_COLOR;
        }

    // The buffer takes over the data, also when it cannot be created; a static buffer's data is
    // copied to the device and freed at once.
    gs_vertbuffer_t *buffer = gs_vertexbuffer_create(data, 0);
    if (!buffer)
        blog(LOG_WARNING, "Kelvane: could not create the frame code's vertex buffer");
    return buffer;
}

gs_indexbuffer_t *make_index_buffer()
{
    void *indices = bzalloc(sizeof(uint16_t) * FRAME_CODE_VERTEX_CAPACITY);
    // Takes over the indices, also when it cannot be created.
    gs_indexbuffer_t *buffer =
        gs_indexbuffer_create(GS_UNSIGNED_SHORT, indices, FRAME_CODE_VERTEX_CAPACITY, GS_DYNAMIC);
    if (!buffer)
        blog(LOG_WARNING, "Kelvane: could not create the frame code's index buffer");
    return buffer;
}

// The lattice lies where the tick last placed the code, at its module size: the text above can
// grow (a taller glyph) and the module size can change.
bool bring_lattice_up_to_date(overlay_state *overlay)
{
    frame_code_buffers &buffers = overlay->code_buffers;
    if (buffers.lattice && buffers.lattice_module_size == overlay->code_module_size &&
        buffers.lattice_top == overlay->code_top)
        return true;
    if (buffers.lattice) {
        gs_vertbuffer_t *old_lattice = buffers.lattice;
        buffers.lattice = nullptr;
        gs_vertexbuffer_destroy(old_lattice);
    }
    buffers.lattice = make_lattice(overlay->code_module_size, overlay->code_top);
    buffers.lattice_module_size = overlay->code_module_size;
    buffers.lattice_top = overlay->code_top;
    return buffers.lattice != nullptr;
}

bool bring_indices_up_to_date(overlay_state *overlay)
{
    frame_code_buffers &buffers = overlay->code_buffers;
    if (!buffers.indices) {
        buffers.indices = make_index_buffer();
        overlay->code_indices_due = true;
    }
    if (!buffers.indices)
        return false;
    if (overlay->code_indices_due) {
        // Straight from the tick's memory: the host uploads the buffer's whole size from it.
        gs_indexbuffer_flush_direct(buffers.indices, overlay->code_indices);
        overlay->code_indices_due = false;
    }
    return true;
}

} // namespace

void draw_frame_code(overlay_state *overlay)
{
    if (!overlay->show_code || !overlay->code_indices || !overlay->draw_effect)
        return;
    gs_technique_t *technique = gs_effect_get_technique(overlay->draw_effect, "Solid");
    if (!technique)
        return;
    if (!bring_lattice_up_to_date(overlay) || !bring_indices_up_to_date(overlay))
        return;

    gs_load_vertexbuffer(overlay->code_buffers.lattice);
    gs_load_indexbuffer(overlay->code_buffers.indices);
    const size_t passes = gs_technique_begin(technique);
    for (size_t pass = 0; pass < passes; ++pass) {
        if (!gs_technique_begin_pass(technique, pass))
            continue;
        gs_draw(GS_TRIS, 0, overlay->code_vertex_count);
        gs_technique_end_pass(technique);
    }
    gs_technique_end(technique);
    // What the host or the next source draws after this is not meant to go through these indices.
    gs_load_indexbuffer(nullptr);
}

frame_code_buffers take_frame_code_buffers(overlay_state *overlay)
{
    const frame_code_buffers buffers = overlay->code_buffers;
    overlay->code_buffers = frame_code_buffers{};
    return buffers;
}

bool holds_frame_code_buffers(const frame_code_buffers &buffers)
{
    return buffers.lattice || buffers.indices;
}

void destroy_frame_code_buffers(frame_code_buffers *buffers)
{
    if (buffers->lattice)
        gs_vertexbuffer_destroy(buffers->lattice);
    if (buffers->indices)
        gs_indexbuffer_destroy(buffers->indices);
    *buffers = frame_code_buffers{};
}
