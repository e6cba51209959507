// Applying the overlay settings: effect, face, pixel size, charmap and a fresh atlas; switching
// the display off again when the overlay cannot work, and releasing its graphics objects.
#include "overlay/overlay.h"

#include <algorithm>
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

// The render call reads the display flags and the effect switches on whichever thread the host
// renders from (a screenshot over its remote control renders outside the graphics thread), always
// inside graphics; writing them inside graphics keeps such a render from reading them half-set.
void set_display_flags(frame_source *record, bool show_frame, bool show_time)
{
    obs_enter_graphics();
    record->show_frame = show_frame;
    record->show_time = show_time;
    obs_leave_graphics();
}

// Turns both display settings off, so that the property sheet shows the overlay as off, and says
// so: the user finds the boxes cleared and the log tells why.
void switch_display_off(frame_source *record, obs_data_t *settings, const char *reason)
{
    obs_data_set_bool(settings, "showframe", false);
    obs_data_set_bool(settings, "showts", false);
    set_display_flags(record, false, false);
    blog(LOG_WARNING, "Kelvane: %s; \"showframe\" and \"showts\" were switched off", reason);
}

void load_draw_effect(frame_source *record)
{
    blog(LOG_WARNING, " Kelvane draw effect is null");
    char *error_text = nullptr;
    char *path = effect_file_in_force();
    obs_enter_graphics();
    record->draw_effect = gs_effect_create_from_file(path, &error_text);
    obs_leave_graphics();
    if (!record->draw_effect)
        blog(LOG_WARNING, "Kelvane: could not load the effect %s: %s", path,
             error_text && error_text[0] ? error_text : "the host gave no reason");
    bfree(path);
    if (error_text)
        bfree(error_text);
}

// A face can open and still yield no pixels (a file cut short loses its glyph table, and FreeType
// then gives every glyph an empty outline without an error). Such a font draws nothing, so it is
// named, with the first error FreeType gives for the pre-load characters, if any.
void check_font_renders(frame_source *record, const char *font_path)
{
    bool cached = false;
    for (const glyph_cell *cell : record->glyph_slots) {
        if (!cell)
            continue;
        if (cell->width > 0 && cell->height > 0)
            return;
        cached = true;
    }
    if (!cached)
        return;

    const char *reason = "no error reported, but every glyph is empty";
    for (const wide_char *element = PRELOAD_CHARACTERS; *element; ++element) {
        FT_Error error =
            FT_Load_Glyph(record->face, FT_Get_Char_Index(record->face, *element), FT_LOAD_DEFAULT);
        if (!error)
            error = FT_Render_Glyph(record->face->glyph, FT_RENDER_MODE_NORMAL);
        if (error) {
            reason = font_error_text(error);
            break;
        }
    }
    blog(LOG_WARNING, "Kelvane: the font %s renders no glyph: %s", font_path, reason);
}

// Inside graphics; the caller holds the bracket.
void destroy_overlay_objects(frame_source *record)
{
    if (record->atlas_texture) {
        gs_texture_destroy(record->atlas_texture);
        record->atlas_texture = nullptr;
    }
    destroy_text_buffers(record);
    if (record->draw_effect) {
        gs_effect_destroy(record->draw_effect);
        record->draw_effect = nullptr;
    }
}

// The host's API sets "fontsize" to any 64-bit value (the property sheet's range binds only the
// sheet); narrowed as it stands, -1 gives a face 65535 pixels high and 65536 one of no size.
uint16_t font_size_in_range(long long requested)
{
    const long long size = std::min(std::max(requested, static_cast<long long>(FONT_SIZE_MIN)),
                                    static_cast<long long>(FONT_SIZE_MAX));
    if (size != requested)
        blog(LOG_WARNING, "Kelvane: \"fontsize\" %lld is outside %d to %d; using %lld", requested,
             FONT_SIZE_MIN, FONT_SIZE_MAX, size);
    return static_cast<uint16_t>(size);
}

} // namespace

bool configure_overlay(frame_source *record, obs_data_t *settings)
{
    const long long requested_size = obs_data_get_int(settings, "fontsize");

    const bool shadow = obs_data_get_bool(settings, "shadow");
    const bool outline = obs_data_get_bool(settings, "outline");
    // The render call reads these too (see set_display_flags).
    obs_enter_graphics();
    record->shadow = shadow;
    record->outline = outline;
    obs_leave_graphics();
    record->effect_margin = margin_for_effects(outline, shadow);
    publish_reported_size(record);

    const uint32_t color = static_cast<uint32_t>(obs_data_get_int(settings, "color"));
    record->color_top = color;
    record->color_bottom = color;

    if (!font_library_available()) {
        switch_display_off(record, settings, "FreeType did not start, so there is no font");
        return false;
    }

    if (!record->draw_effect)
        load_draw_effect(record);

    if (record->face) {
        close_font_face(record->face);
        record->face = nullptr;
        record->line_height = 0;
    }

    record->font_size = font_size_in_range(requested_size);
    char *font_path = font_file_in_force();
    const FT_Error open_error = open_font_face(font_path, 0, &record->face);
    if (open_error || !record->face) {
        // The line begins as the host's own text source words it; what follows says which file
        // and why.
        blog(LOG_WARNING, "FT2-text: Failed to load font %s: %s", font_path,
             open_error ? font_error_text(open_error) : "FreeType gave no face");
        bfree(font_path);
        record->face = nullptr;
        switch_display_off(record, settings, "the font could not be loaded");
        return false;
    }

    const bool sized = FT_Set_Pixel_Sizes(record->face, 0, record->font_size) == 0;
    if (!sized)
        blog(LOG_WARNING, "problem setting text size");
    if (FT_Select_Charmap(record->face, FT_ENCODING_UNICODE))
        blog(LOG_WARNING, "problem setting char map");

    bfree(record->atlas_pixels);
    record->atlas_pixels = static_cast<uint8_t *>(bzalloc(size_t{ATLAS_WIDTH} * ATLAS_HEIGHT));

    // A new configuration may hit a full atlas again; the user hears about it once more.
    record->atlas_full_reported = false;
    reset_glyph_cache(record);
    // A size the face refused leaves it unsized, which empties its glyphs for another reason.
    if (sized)
        check_font_renders(record, font_path);
    bfree(font_path);

    set_display_flags(record, record->show_frame || obs_data_get_bool(settings, "showframe"),
                      record->show_time || obs_data_get_bool(settings, "showts"));
    return true;
}

void reconcile_display_flags(frame_source *record, obs_data_t *settings)
{
    const bool frame_off = !obs_data_get_bool(settings, "showframe");
    const bool time_off = !obs_data_get_bool(settings, "showts");
    if (!(record->show_frame && frame_off) && !(record->show_time && time_off))
        return;

    obs_enter_graphics();
    if (frame_off)
        record->show_frame = false;
    if (time_off)
        record->show_time = false;
    if (!record->show_frame && !record->show_time)
        destroy_overlay_objects(record);
    obs_leave_graphics();
}

void release_overlay_graphics(frame_source *record)
{
    obs_enter_graphics();
    destroy_overlay_objects(record);
    obs_leave_graphics();
}
