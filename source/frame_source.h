// The per-instance record of the Kelvane source and the callbacks the host calls on it.
#pragma once

#include <atomic>
#include <cstdint>

#include <obs-module.h>

#include "lsl/lsl.h"
#include "lsl/recording_events.h"
#include "lsl/video_tick.h"
#include "module/vendor_requests.h"
#include "module/setting_types.h"
#include "overlay/overlay.h"

struct frame_source {
    // The text overlay's own state; its glyph atlas is shared with the instances of its size.
    overlay_state overlay;
    // The tick's counter, clock, counted output and automatic start (lsl/video_tick.h); the
    // overlay shows the counter and clock.
    frame_tick tick;
    // The outlet, what it was built with and the settings' name and id (lsl/).
    outlet_state lsl;
    // The recording events stream beside the frame stream ("events"), when asked for.
    recording_events_state events;
    // What scripts read of the instance over the host's websocket (module/vendor_requests.h).
    source_status *status;
    // The settings of the wrong type (and the invisible colour) reported so far.
    setting_reports type_reports;
};

// Host callbacks (the descriptor that module/ registers points at these).
const char *frame_source_get_name(void *type_data);
void *frame_source_create(obs_data_t *settings, obs_source_t *source);
void frame_source_destroy(void *data);
// The defaults of every setting, the same that creation writes.
void frame_source_get_defaults(obs_data_t *settings);
uint32_t frame_source_get_width(void *data);
uint32_t frame_source_get_height(void *data);
obs_properties_t *frame_source_get_properties(void *data);
void frame_source_update(void *data, obs_data_t *settings);
void frame_source_video_tick(void *data, float seconds);
void frame_source_video_render(void *data, gs_effect_t *effect);

// Writes the defaults of every setting that has one into the settings object.
void write_default_settings(obs_data_t *settings);
