// Life of a Kelvane instance: creation, destruction, the tick that hands each frame to the LSL
// side and then to the overlay, the size it reports to the host and the render call, which hands
// the overlay its part of the record.
#include "source/frame_source.h"

#include "lsl/lsl.h"
#include "module/module.h"
#include "module/paths.h"
#include "overlay/overlay.h"

const char *frame_source_get_name(void *type_data)
{
    (void)type_data;
    return "Kelvane";
}

void *frame_source_create(obs_data_t *settings, obs_source_t *source)
{
    char *font_path = font_file_in_force();
    char *effect_path = effect_file_in_force();
    blog(LOG_INFO, "Kelvane font path: %s", font_path);
    blog(LOG_INFO, "Kelvane effect path: %s", effect_path);
    bfree(font_path);
    bfree(effect_path);

    auto *record = static_cast<frame_source *>(bzalloc(sizeof(frame_source)));
    // The host's handle names the instance in the websocket's answers.
    record->status = add_source_status(source);

    // Without a library the overlay stays off; the next creation tries again.
    if (!start_font_library())
        blog(LOG_WARNING, "FT2-text: Failed to initialize FT2.");

    write_default_settings(settings);
    frame_source_update(record, settings);
    return record;
}

void frame_source_destroy(void *data)
{
    auto *record = static_cast<frame_source *>(data);
    if (!record)
        return;

    destroy_recording_events(record->events);
    remove_source_status(record->status);
    destroy_outlet(record->lsl);
    forget_auto_start(record->tick.start_watch);
    free_stream_texts(record->lsl);

    free_overlay(&record->overlay);

    bfree(record);
}

void frame_source_video_tick(void *data, float seconds)
{
    auto *record = static_cast<frame_source *>(data);
    if (!record)
        return;

    frame_tick &tick = record->tick;
    tick_frame(tick, record->lsl, seconds);
    publish_recording_events(record->events, tick.counted, tick.frame_count);
    publish_source_tick(record->status, tick.frame_count, tick.start_watch);

    compose_overlay_text(&record->overlay, tick.frame_count, tick.frame_time);
}

uint32_t frame_source_get_width(void *data)
{
    const auto *record = static_cast<const frame_source *>(data);
    return record ? overlay_reported_width(&record->overlay) : 0;
}

uint32_t frame_source_get_height(void *data)
{
    const auto *record = static_cast<const frame_source *>(data);
    return record ? overlay_reported_height(&record->overlay) : 0;
}

void frame_source_video_render(void *data, gs_effect_t *effect)
{
    // The host's default effect cannot sample a single-channel atlas as coverage.
    (void)effect;
    auto *record = static_cast<frame_source *>(data);
    if (record)
        draw_overlay(&record->overlay);
}
