// The per-frame tick's own record: the frame counter and clock the overlay shows, what the counter
// follows, this instance's part in automatic start and stop, and what became of its pushes. The
// source's tick callback hands the record over whole; the settings' update writes the choices.
#pragma once

#include <cstdint>

#include "autostart/output_watch.h"
#include "lsl/lsl.h"

// The pushes liblsl refused, counted across the instance's life, and the failure episode in
// progress: the log hears of its first failure and of the push that succeeds again, never of each
// frame in between.
struct push_record {
    uint64_t failures;
    // Failures since the last push liblsl took; 0 while pushes succeed.
    uint64_t episode_failures;
};

struct frame_tick {
    // Zero while the counted output does not run; one step per video frame while it does.
    int32_t frame_count;
    // The wall-clock seconds of this frame (read_frame_time).
    double frame_time;
    // The output the counter follows ("cntlist") and whether its consumers start and stop it
    // ("autostart").
    output_kind counted;
    bool auto_start;
    // This instance's part in the module's automatic start and stop (autostart/output_watch.h).
    auto_start_state start_watch;
    push_record pushes;
};

// Seconds since 1970-01-01 00:00 UTC, truncated to whole milliseconds.
double read_frame_time();
// Advances the frame count by the host's state of the counted output; one step per video frame.
void advance_frame_counter(int32_t &frame_count, output_kind counted);
// Notes the result of one push (liblsl's error code, 0 for success) and logs the first failure of
// an episode and the success that ends it; label names the outlet's stream.
void note_push_result(push_record &pushes, int32_t result, const char *label);
// One video frame of an instance: steps the counter by the counted output's state, reads the
// wall-clock time, lets the outlet's consumers start or stop the counted output when automatic
// start is on, and pushes the frame's sample while there is an outlet.
void tick_frame(frame_tick &tick, outlet_state &outlet, float seconds);
