// Applying the overlay settings: effect, face, pixel size, charmap and a fresh atlas; switching
// the display off again when the overlay cannot work, and releasing its graphics objects.
#include "overlay/overlay.h"

#include <cstring>

#include "module/module.h"
#include "module/paths.h"

namespace
{

uint32_t margin_for_effects(bool outline, bool shadow)
{
    if (outline && shadow)
        return 6;
    if (outline || shadow)
        return 4;
    return 0;
}

// Turns both display settings off, so that the property sheet shows the overlay as off.
void switch_display_off(frame_source *record, obs_data_t *settings)
{
    obs_data_set_bool(settings, "showframe", false);
    obs_data_set_bool(settings, "showts", false);
    record->show_frame = false;
    record->show_time = false;
}

void load_draw_effect(frame_source *record)
{
    blog(LOG_WARNING, " Kelvane draw effect is null");
    char *error_text = nullptr;
    char *path = effect_file_in_force();
    obs_enter_graphics();
    record->draw_effect = gs_effect_create_from_file(path, &error_text);
    obs_leave_graphics();
    bfree(path);
    if (error_text)
        bfree(error_text);
}

} // namespace

bool configure_overlay(frame_source *record, obs_data_t *settings)
{
    const long long requested_size = obs_data_get_int(settings, "fontsize");

    record->shadow = obs_data_get_bool(settings, "shadow");
    record->outline = obs_data_get_bool(settings, "outline");
    record->effect_margin = margin_for_effects(record->outline, record->shadow);

    const uint32_t color = static_cast<uint32_t>(obs_data_get_int(settings, "color"));
    record->color_top = color;
    record->color_bottom = color;

    if (!font_library_available()) {
        switch_display_off(record, settings);
        return false;
    }

    if (!record->draw_effect)
        load_draw_effect(record);

    if (record->face) {
        close_font_face(record->face);
        record->face = nullptr;
        record->line_height = 0;
    }

    record->font_size = static_cast<uint16_t>(requested_size);
    char *font_path = font_file_in_force();
    const FT_Error open_error = open_font_face(font_path, 0, &record->face);
    bfree(font_path);
    if (open_error || !record->face) {
        blog(LOG_WARNING, "FT2-text: Failed to load font ");
        record->face = nullptr;
        switch_display_off(record, settings);
        return false;
    }

    if (FT_Set_Pixel_Sizes(record->face, 0, record->font_size))
        blog(LOG_WARNING, "problem setting text size");
    if (FT_Select_Charmap(record->face, FT_ENCODING_UNICODE))
        blog(LOG_WARNING, "problem setting char map");

    bfree(record->atlas_pixels);
    record->atlas_pixels = static_cast<uint8_t *>(bzalloc(size_t{ATLAS_WIDTH} * ATLAS_HEIGHT));

    reset_glyph_cache(record);

    if (obs_data_get_bool(settings, "showframe"))
        record->show_frame = true;
    if (obs_data_get_bool(settings, "showts"))
        record->show_time = true;
    return true;
}

void reconcile_display_flags(frame_source *record, obs_data_t *settings)
{
    const bool frame_off = !obs_data_get_bool(settings, "showframe");
    const bool time_off = !obs_data_get_bool(settings, "showts");
    if (!(record->show_frame && frame_off) && !(record->show_time && time_off))
        return;

    if (frame_off)
        record->show_frame = false;
    if (time_off)
        record->show_time = false;
    if (!record->show_frame && !record->show_time)
        release_overlay_graphics(record);
}

void release_overlay_graphics(frame_source *record)
{
    obs_enter_graphics();
    if (record->atlas_texture) {
        gs_texture_destroy(record->atlas_texture);
        record->atlas_texture = nullptr;
    }
    if (record->vertex_buffer) {
        gs_vertexbuffer_destroy(record->vertex_buffer);
        record->vertex_buffer = nullptr;
    }
    if (record->shade_buffer) {
        gs_vertexbuffer_destroy(record->shade_buffer);
        record->shade_buffer = nullptr;
    }
    if (record->draw_effect) {
        gs_effect_destroy(record->draw_effect);
        record->draw_effect = nullptr;
    }
    obs_leave_graphics();
}
