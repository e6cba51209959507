// Drawing the overlay inside the host's graphics context: outline, drop shadow, then the text.
#include "overlay/overlay.h"

namespace
{

struct translation {
    float x;
    float y;
};

// Applied one after another to the same matrix, so each step is relative to the previous copy;
// together they visit the eight neighbours 2 pixels around the text.
constexpr translation OUTLINE_STEPS[8] = {
    {-2.0f, 0.0f}, {0.0f, -2.0f}, {2.0f, 0.0f},  {2.0f, 0.0f},
    {0.0f, 2.0f},  {0.0f, 2.0f},  {-2.0f, 0.0f}, {-2.0f, 0.0f},
};
constexpr translation SHADOW_OFFSET = {4.0f, 4.0f};

uint32_t text_vertex_count(const frame_source *record)
{
    return static_cast<uint32_t>(6 * wide_text_length(record->text));
}

// Draws the black copy of the text at the given translations, each relative to the previous one.
void draw_shaded_copies(frame_source *record, const translation *steps, size_t step_count)
{
    if (!record->shade_buffer || !record->text)
        return;

    const uint32_t vertex_count = text_vertex_count(record);
    gs_matrix_push();
    for (size_t i = 0; i < step_count; ++i) {
        gs_matrix_translate3f(steps[i].x, steps[i].y, 0.0f);
        draw_text_pass(record->shade_buffer, record->atlas_texture, record->draw_effect,
                       vertex_count, &record->shade_upload_due);
    }
    gs_matrix_pop();
}

} // namespace

void frame_source_video_render(void *data, gs_effect_t *effect)
{
    // The host's default effect cannot sample a single-channel atlas as coverage.
    (void)effect;
    auto *record = static_cast<frame_source *>(data);
    if (!record || !(record->show_frame || record->show_time))
        return;
    if (!record->atlas_texture || !record->vertex_buffer || !record->text || !record->text[0])
        return;

    gs_reset_blend_state();
    if (record->outline)
        draw_text_outline(record);
    if (record->shadow)
        draw_text_shadow(record);
    draw_text_pass(record->vertex_buffer, record->atlas_texture, record->draw_effect,
                   text_vertex_count(record), &record->text_upload_due);
}

void draw_text_outline(frame_source *record)
{
    draw_shaded_copies(record, OUTLINE_STEPS, 8);
}

void draw_text_shadow(frame_source *record)
{
    draw_shaded_copies(record, &SHADOW_OFFSET, 1);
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

    // The tick rewrites the data in place; passes after the first draw what is uploaded already.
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
