// The per-instance record of the Kelvane source and the callbacks the host calls on it.
#pragma once

#include <atomic>
#include <cstdint>

#include <obs-module.h>

#include "lsl/lsl_api.h"
#include "overlay/overlay.h"

struct frame_source {
    // The text overlay's own state; its glyph atlas is shared with the instances of its size.
    overlay_state overlay;
    int32_t frame_count;
    double frame_time;
    lsl_outlet outlet;
    bool count_recorded;
    bool count_streamed;
    bool auto_start;
    // Copies of the settings "id" and "name" of the last update, owned (bmalloc): the host's UI
    // thread may rewrite the settings object while the graphics thread still runs the update.
    char *stream_id;
    char *stream_name;
    // What the current outlet was built with, owned; null while there is no outlet.
    char *outlet_id;
    char *outlet_name;
    double outlet_rate;
    // Automatic start, per consumer episode (module/output_watch.cpp): whether the outlet had
    // consumers at the last tick, whether this episode's start was asked for and not yet seen
    // to come about, and the module's counts of activations and failed starts at that moment.
    bool consumers_seen;
    bool start_spent;
    // Whether the output became active after this episode's start: a start asked for later is
    // one after the output went off again.
    bool episode_activated;
    uint32_t activations_at_start;
    uint32_t failed_starts_seen;
    // Set once the module may hold an entry of this instance; until then nothing is forgotten.
    bool auto_start_tracked;
};

// Host callbacks (the descriptor in module/ points at these).
const char *frame_source_get_name(void *type_data);
void *frame_source_create(obs_data_t *settings, obs_source_t *source);
void frame_source_destroy(void *data);
uint32_t frame_source_get_width(void *data);
uint32_t frame_source_get_height(void *data);
obs_properties_t *frame_source_get_properties(void *data);
void frame_source_update(void *data, obs_data_t *settings);
void frame_source_video_tick(void *data, float seconds);
void frame_source_video_render(void *data, gs_effect_t *effect);

// Writes the defaults of every setting that has one into the settings object.
void write_default_settings(obs_data_t *settings);
