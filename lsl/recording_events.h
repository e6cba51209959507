// An instance's second stream, on request: one JSON text per recording event of the counted
// output (started, paused, resumed, stopped), with the file the host writes and the frame number
// at which it happened, so that a recorder's file says which video belongs to which frames.
#pragma once

#include <cstdint>
#include <string>

#include "lsl/lsl.h"
#include "module/recording_journal.h"

constexpr const char *EVENTS_STREAM_TYPE = "Markers";
// Appended to the frame stream's name and source id.
constexpr const char *EVENTS_STREAM_SUFFIX = "-events";

// Zero-filled when there is no events stream. Texts are owned (bmalloc).
struct recording_events_state {
    lsl_outlet outlet;
    // The frame stream's name and id this stream was made for.
    char *frame_name;
    char *frame_id;
    // The newest journal entry already published or skipped.
    uint64_t seen;
    // The last frame number counted, for the stop that comes after the counter fell to 0.
    int32_t last_counted;
};

// Makes, keeps or withdraws the events stream: it exists while enabled and the frame stream has
// an outlet, under the frame stream's name and id with EVENTS_STREAM_SUFFIX; a stream with
// consumers is kept as the frame stream's is.
void update_recording_events(recording_events_state &events, bool enabled,
                             const outlet_state &frame_stream);
void destroy_recording_events(recording_events_state &events);
// At every tick, after the counter's step: publishes the journal's new events of the counted
// output, each stamped with the moment the host announced it.
void publish_recording_events(recording_events_state &events, output_kind counted,
                              int32_t frame_count);

// One event as its sample's text: {"event":"started","output":"recording","frame":1,
// "path":"/x.mkv"}; "path" only when the host named a file. Valid UTF-8 whatever the path's
// bytes (a byte that is not is written as U+FFFD).
std::string recording_event_json(recording_event event, output_kind output, int64_t frame,
                                 const std::string &path);
