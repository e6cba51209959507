// Reading the frame code (its payload: frame_format/frame_code_payload.h) off a video frame with
// zxing-cpp (built into the tool, cmake/kelvane_zxing.cmake), and choosing the stream's run by the
// code's run id. A frame whose code does not decode goes to the text reader alone.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "align/joiner.h"
#include "align/number_reader.h"
#include "align/runs.h"
#include "frame_format/frame_code_payload.h"

// Whether this build can read the code at all.
bool frame_code_reader_available();

// Where the code was last found, so that the next frame looks there first.
struct frame_code_finder {
    bool seen;
    int left;
    int top;
    int right;
    int bottom;
    // Frames looked at, since the code was last read, and since the whole picture was last
    // searched.
    int64_t frames_seen;
    int64_t frames_since_read;
    int64_t frames_since_search;
    // Totals for the summary.
    int64_t frames_read;
};

// The code's payload when the frame shows a code that decodes and passes its check; false
// otherwise (the frame then goes to the text reader).
bool read_frame_code(frame_code_finder &finder, const luma_view &frame,
                     frame_code_reading &reading);

// The run whose frame 1 has the run id as its frame_time; false when no run of the stream has
// (its frame 1 was not recorded, or the code belongs to another stream).
bool choose_run_by_code(const xdf_stream &stream, const stream_runs &runs, int64_t run_id,
                        run_choice &choice);

// What the code said over the whole video, beside the text reader.
struct frame_code_tally {
    int64_t frames_read;
    // Frames where the text was read too: agreeing with the code, and not.
    int64_t text_agrees;
    int64_t text_disagrees;
    // The run id of the first code read; set when a later code named another.
    int64_t run_id;
    bool run_ids_differ;
};

// Reads the frame's code; where it decodes, its number and time become the row's reading (the
// time as the shown time, which the joiner matches to the sample's frame_time to the
// millisecond) and the text's reading is counted as agreeing or not. Without a code the row keeps
// the text's reading.
void take_frame_code(frame_code_finder &finder, const luma_view &frame, const frame_reading &text,
                     frame_row &row, frame_code_tally &tally);
// The one run id the video's codes name; 0 when none was read or they named several.
int64_t code_run_id(const frame_code_tally &tally);
// A summary line, when any code was read.
void write_frame_code_summary(std::FILE *out, const frame_code_tally &tally);
