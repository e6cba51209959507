// Drawing the overlay inside the host's graphics context: the buffers made when the text's length
// changed, the vertices the tick wrote and the atlas's new glyphs uploaded, then outline, drop
// shadow and the text. All graphics work of the overlay's frames happens here, in the render call
// the host already makes inside graphics, so that the tick needs no graphics context of its own.
#include "overlay/overlay.h"

#include <cstring>

#include <graphics/vec2.h>
#include <graphics/vec3.h>

#include "frame_format/text_layout.h"

namespace
{

uint32_t vertex_count_of(gs_vertbuffer_t *buffer)
{
    const gs_vb_data *data = buffer ? gs_vertexbuffer_get_data(buffer) : nullptr;
    return data ? static_cast<uint32_t>(data->num) : 0;
}

// The shade copy's colours never change: every vertex opaque black.
gs_vertbuffer_t *make_shade_vertex_buffer(uint32_t vertex_count)
{
    gs_vertbuffer_t *buffer = make_text_vertex_buffer(vertex_count);
    gs_vb_data *data = buffer ? gs_vertexbuffer_get_data(buffer) : nullptr;
    if (data && data->colors) {
        for (uint32_t i = 0; i < vertex_count; ++i)
            data->colors[i] = SHADE_COLOR;
    }
    return buffer;
}

// Copies what the tick wrote into the buffers' data; the shade copy takes positions and texture
// coordinates, vertex for vertex.
void copy_vertices(overlay_state *overlay)
{
    const size_t count = overlay->vertex_count;
    gs_vb_data *text = gs_vertexbuffer_get_data(overlay->vertex_buffer);
    if (text && text->num == count && text->points && text->colors && text->tvarray) {
        std::memcpy(text->points, overlay->points, sizeof(vec3) * count);
        std::memcpy(text->tvarray[0].array, overlay->coordinates, sizeof(vec2) * count);
        std::memcpy(text->colors, overlay->colors, sizeof(uint32_t) * count);
        overlay->text_upload_due = true;
    }
    gs_vb_data *shade =
        overlay->shade_buffer ? gs_vertexbuffer_get_data(overlay->shade_buffer) : nullptr;
    if (shade && shade->num == count && shade->points && shade->tvarray) {
        std::memcpy(shade->points, overlay->points, sizeof(vec3) * count);
        std::memcpy(shade->tvarray[0].array, overlay->coordinates, sizeof(vec2) * count);
        overlay->shade_upload_due = true;
    }
}

// Both buffers are kept while the text keeps its length and rewritten in place.
void bring_buffers_up_to_date(overlay_state *overlay)
{
    const uint32_t vertex_count = overlay->vertex_count;
    if (vertex_count_of(overlay->vertex_buffer) != vertex_count || !overlay->shade_buffer) {
        destroy_text_buffers(overlay);
        overlay->vertices_due = true;
    }
    if (vertex_count == 0 || !overlay->vertices_due)
        return;
    if (!overlay->vertex_buffer) {
        overlay->vertex_buffer = make_text_vertex_buffer(vertex_count);
        if (overlay->vertex_buffer)
            overlay->shade_buffer = make_shade_vertex_buffer(vertex_count);
    }
    if (!overlay->vertex_buffer)
        return;
    copy_vertices(overlay);
    overlay->vertices_due = false;
}

// The atlas is shared: whichever of its users renders first after glyphs were added uploads it.
gs_texture_t *bring_atlas_texture_up_to_date(overlay_atlas *atlas)
{
    spin_guard guard(atlas->lock);
    if (atlas->texture_revision != atlas->pixels_revision) {
        atlas->texture_revision = atlas->pixels_revision;
        if (atlas->texture) {
            gs_texture_t *old_texture = atlas->texture;
            atlas->texture = nullptr;
            gs_texture_destroy(old_texture);
        }
        const uint8_t *levels[1] = {atlas->pixels};
        atlas->texture = gs_texture_create(ATLAS_WIDTH, ATLAS_HEIGHT, GS_A8, 1, levels, 0);
    }
    return atlas->texture;
}

uint32_t text_vertex_count(const overlay_state *overlay)
{
    return static_cast<uint32_t>(6 * wide_text_length(overlay->text));
}

// Draws the black copy of the text at the given translations, each relative to the previous one.
void draw_shaded_copies(overlay_state *overlay, gs_texture_t *texture,
                        const text_translation *steps, size_t step_count)
{
    if (!overlay->shade_buffer)
        return;

    const uint32_t vertex_count = text_vertex_count(overlay);
    gs_matrix_push();
    for (size_t i = 0; i < step_count; ++i) {
        gs_matrix_translate3f(steps[i].x, steps[i].y, 0.0f);
        draw_text_pass(overlay->shade_buffer, texture, overlay->draw_effect, vertex_count,
                       &overlay->shade_upload_due);
    }
    gs_matrix_pop();
}

} // namespace

void draw_overlay(overlay_state *overlay)
{
    spin_guard guard(overlay->lock);
    if (!(overlay->show_frame || overlay->show_time))
        return;
    if (!overlay->atlas || !overlay->text || !overlay->text[0])
        return;

    bring_buffers_up_to_date(overlay);
    gs_texture_t *texture = bring_atlas_texture_up_to_date(overlay->atlas);
    if (!texture || !overlay->vertex_buffer)
        return;

    gs_reset_blend_state();
    if (overlay->outline)
        draw_shaded_copies(overlay, texture, OUTLINE_STEPS, 8);
    if (overlay->shadow)
        draw_shaded_copies(overlay, texture, &SHADOW_OFFSET, 1);
    draw_text_pass(overlay->vertex_buffer, texture, overlay->draw_effect,
                   text_vertex_count(overlay), &overlay->text_upload_due);
    draw_frame_code(overlay);
}

gs_vertbuffer_t *make_text_vertex_buffer(uint32_t vertex_count)
{
    auto *data = static_cast<gs_vb_data *>(bzalloc(sizeof(gs_vb_data)));
    data->num = vertex_count;
    data->points = static_cast<vec3 *>(bzalloc(sizeof(vec3) * vertex_count));
    data->num_tex = 1;
    data->tvarray = static_cast<gs_tvertarray *>(bzalloc(sizeof(gs_tvertarray)));
    data->tvarray[0].width = 2;
    data->tvarray[0].array = bzalloc(sizeof(vec2) * vertex_count);
    data->colors = static_cast<uint32_t *>(bzalloc(sizeof(uint32_t) * vertex_count));

    // The buffer takes over the data, also when it cannot be created.
    gs_vertbuffer_t *buffer = gs_vertexbuffer_create(data, GS_DYNAMIC);
    if (!buffer)
        blog(LOG_WARNING, "Couldn't create UV vertex buffer.");
    return buffer;
}

void destroy_text_buffers(overlay_state *overlay)
{
    if (overlay->vertex_buffer) {
        gs_vertbuffer_t *old_buffer = overlay->vertex_buffer;
        overlay->vertex_buffer = nullptr;
        gs_vertexbuffer_destroy(old_buffer);
    }
    if (overlay->shade_buffer) {
        gs_vertbuffer_t *old_buffer = overlay->shade_buffer;
        overlay->shade_buffer = nullptr;
        gs_vertexbuffer_destroy(old_buffer);
    }
}

void draw_text_pass(gs_vertbuffer_t *buffer, gs_texture_t *texture, gs_effect_t *effect,
                    uint32_t vertex_count, bool *upload_due)
{
    if (!buffer || !texture || !effect)
        return;
    gs_technique_t *technique = gs_effect_get_technique(effect, "Draw");
    gs_eparam_t *image = gs_effect_get_param_by_name(effect, "image");
    if (!technique)
        return;

    // The render rewrites the data in place; passes after the first draw what is uploaded already.
    if (*upload_due) {
        gs_vertexbuffer_flush(buffer);
        *upload_due = false;
    }
    gs_load_vertexbuffer(buffer);
    gs_load_indexbuffer(nullptr);

    const size_t passes = gs_technique_begin(technique);
    for (size_t pass = 0; pass < passes; ++pass) {
        if (!gs_technique_begin_pass(technique, pass))
            continue;
        gs_effect_set_texture(image, texture);
        gs_draw(GS_TRIS, 0, vertex_count);
        gs_technique_end_pass(technique);
    }
    gs_technique_end(technique);
}
