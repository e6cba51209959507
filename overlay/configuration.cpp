// Applying the overlay settings: effect, colours, margins and the atlas of the font and size;
// switching the display off again when the overlay cannot work, and releasing what it holds.
//
// Colour, outline and shadow only rewrite fields; the face and the atlas are looked up again only
// when the font file or the size changed, so that the update (which the host runs on its graphics
// thread, in the next tick) does not stall the video.
#include "overlay/overlay.h"

#include <algorithm>
#include <string>

#include "module/data_file_check.h"
#include "module/module.h"
#include "module/paths.h"
#include "frame_format/text_layout.h"

namespace
{

void set_display_flags(overlay_state *overlay, bool show_frame, bool show_time)
{
    spin_guard guard(overlay->lock);
    overlay->show_frame = show_frame;
    overlay->show_time = show_time;
}

// Turns the display off and says so; the update then clears both display settings, so that the
// user finds the boxes cleared and the log tells why.
void switch_display_off(overlay_state *overlay, const char *reason)
{
    set_display_flags(overlay, false, false);
    blog(LOG_WARNING, "Kelvane: %s; \"showframe\" and \"showts\" were switched off", reason);
}

void load_draw_effect(overlay_state *overlay)
{
    blog(LOG_WARNING, " Kelvane draw effect is null");
    char *error_text = nullptr;
    char *path = effect_file_in_force();
    const data_file_check check = check_data_file(path, EFFECT_FILE_MAX_BYTES);
    const std::string refusal = data_file_refusal(check, EFFECT_FILE_MAX_BYTES);
    if (!refusal.empty()) {
        // Refused as a failed load is: nothing is drawn, and the next update looks again.
        blog(LOG_WARNING, "Kelvane: could not load the effect %s: %s", path, refusal.c_str());
        bfree(path);
        return;
    }
    obs_enter_graphics();
    gs_effect_t *effect = gs_effect_create_from_file(path, &error_text);
    obs_leave_graphics();
    if (!effect)
        blog(LOG_WARNING, "Kelvane: could not load the effect %s: %s", path,
             error_text && error_text[0] ? error_text : "the host gave no reason");
    bfree(path);
    if (error_text)
        bfree(error_text);
    spin_guard guard(overlay->lock);
    overlay->draw_effect = effect;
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

// Takes the buffers, the effect and the atlas out of the state, so that a render that follows
// finds none, and destroys them inside graphics.
void release_held_objects(overlay_state *overlay)
{
    gs_vertbuffer_t *text_buffer = nullptr;
    gs_vertbuffer_t *shade_buffer = nullptr;
    gs_effect_t *effect = nullptr;
    overlay_atlas *atlas = nullptr;
    frame_code_buffers code_buffers{};
    {
        spin_guard guard(overlay->lock);
        code_buffers = take_frame_code_buffers(overlay);
        std::swap(text_buffer, overlay->vertex_buffer);
        std::swap(shade_buffer, overlay->shade_buffer);
        std::swap(effect, overlay->draw_effect);
        std::swap(atlas, overlay->atlas);
    }
    if (text_buffer || shade_buffer || effect || holds_frame_code_buffers(code_buffers)) {
        obs_enter_graphics();
        destroy_frame_code_buffers(&code_buffers);
        if (text_buffer)
            gs_vertexbuffer_destroy(text_buffer);
        if (shade_buffer)
            gs_vertexbuffer_destroy(shade_buffer);
        if (effect)
            gs_effect_destroy(effect);
        obs_leave_graphics();
    }
    release_shared_atlas(atlas);
}

// Puts the atlas of the font and size in place; false (and the display off) when the font
// cannot be opened.
bool use_font(overlay_state *overlay, uint16_t font_size)
{
    char *font_path = font_file_in_force();
    if (shared_atlas_matches(overlay->atlas, font_path, font_size)) {
        bfree(font_path);
        return true;
    }

    // FreeType is not handed what is no font file: opening a FIFO would wait for a writer.
    const data_file_check check = check_data_file(font_path, FONT_FILE_MAX_BYTES);
    const std::string refusal = data_file_refusal(check, FONT_FILE_MAX_BYTES);
    FT_Error open_error = 0;
    overlay_atlas *atlas =
        refusal.empty() ? acquire_shared_atlas(font_path, font_size, &open_error) : nullptr;
    overlay_atlas *previous = nullptr;
    {
        spin_guard guard(overlay->lock);
        previous = overlay->atlas;
        overlay->atlas = atlas;
        overlay->line_height = 0;
        if (atlas) {
            spin_guard atlas_guard(atlas->lock);
            overlay->line_height = atlas->preload_line_height;
        }
    }
    release_shared_atlas(previous);

    if (!atlas) {
        // The line begins as the host's own text source words it; what follows says which file
        // and why.
        blog(LOG_WARNING, "FT2-text: Failed to load font %s: %s", font_path,
             !refusal.empty() ? refusal.c_str()
             : open_error     ? font_error_text(open_error)
                              : "FreeType gave no face");
        bfree(font_path);
        switch_display_off(overlay, "the font could not be loaded");
        return false;
    }
    bfree(font_path);
    return true;
}

} // namespace

bool configure_overlay(overlay_state *overlay, const overlay_config &settings)
{
    const long long requested_size = settings.font_size;
    const bool shadow = settings.shadow;
    const bool outline = settings.outline;
    const uint32_t color = settings.color;
    {
        spin_guard guard(overlay->lock);
        overlay->shadow = shadow;
        overlay->outline = outline;
        overlay->effect_margin = effect_margin_for(outline, shadow);
        overlay->color_top = color;
        overlay->color_bottom = color;
        publish_reported_size(overlay);
    }

    if (!font_library_available()) {
        switch_display_off(overlay, "FreeType did not start, so there is no font");
        return false;
    }

    if (!overlay->draw_effect)
        load_draw_effect(overlay);

    const uint16_t font_size = font_size_in_range(requested_size);
    overlay->font_size = font_size;
    if (!use_font(overlay, font_size))
        return false;

    // A new configuration may meet a full atlas again; the user hears about it once more.
    {
        spin_guard guard(overlay->atlas->lock);
        overlay->atlas->full_reported = false;
    }

    set_display_flags(overlay, overlay->show_frame || settings.show_frame,
                      overlay->show_time || settings.show_time);
    return true;
}

void reconcile_display_flags(overlay_state *overlay, const overlay_config &settings)
{
    const bool frame_off = !settings.show_frame;
    const bool time_off = !settings.show_time;
    bool all_off = false;
    {
        spin_guard guard(overlay->lock);
        if (!(overlay->show_frame && frame_off) && !(overlay->show_time && time_off))
            return;
        if (frame_off)
            overlay->show_frame = false;
        if (time_off)
            overlay->show_time = false;
        all_off = !overlay->show_frame && !overlay->show_time;
    }
    if (all_off)
        release_held_objects(overlay);
}

void release_overlay_graphics(overlay_state *overlay)
{
    release_held_objects(overlay);
}

void free_overlay(overlay_state *overlay)
{
    release_held_objects(overlay);
    bfree(overlay->text);
    overlay->text = nullptr;
    bfree(overlay->points);
    bfree(overlay->coordinates);
    bfree(overlay->colors);
    overlay->points = nullptr;
    overlay->coordinates = nullptr;
    overlay->colors = nullptr;
    overlay->vertex_count = 0;
    free_frame_code(overlay);
}
