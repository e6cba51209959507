// Joins the frame numbers read from the video to the samples of one run of the frame-number
// stream, and counts what the recording lost or repeated.
//
// A number is trusted only where it fits its neighbours: the host's numbers advance by one per
// frame of its video, and a file's presentation times advance with them, except where the host
// repeats a frame (the number holds while the time goes on), drops one (both jump together),
// misses ticks (the stream's frame_time shows where) or pauses. A reading that breaks that
// pattern is a misreading unless the frame's Timestamp line says otherwise; it is flagged
// doubtful and not joined.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "align/runs.h"
#include "align/xdf_reader.h"

struct frame_row {
    int64_t file_frame;
    double time;
    bool read;
    int64_t number;
    double confidence;
    bool matched;
    double lsl_time;
    double frame_time;
    // Same number as an earlier frame of the file.
    bool repeated;
    // The number is not one more than the last number read before it.
    bool after_gap;
    // Smaller than a number read before it: the reading or the file is out of order.
    bool out_of_order;
    // Read, but it does not fit the numbers around it: not joined.
    bool doubtful;
    // The time the frame's "Timestamp:" line shows, when it was read.
    bool time_read;
    double shown_time;
    // The run joined to (1-based), 0 for none.
    int run;
    // Set by check_sequence: the reading belongs to the longest sequence the numbers and
    // presentation times agree on, and a neighbour in it confirms it by exactly one number more
    // per frame slot.
    bool in_sequence;
    bool confirmed;
};

struct alignment_summary {
    int64_t frames;
    int64_t read;
    int64_t matched;
    int64_t numbers_missing;
    int64_t repeated;
    int64_t unreadable;
    // Frames that show the number 0: the counter was not counting when they were drawn.
    int64_t idle;
    // Readings that do not fit their neighbours, left unjoined.
    int64_t doubtful;
    // Frames whose Timestamp line was read and agreed with their sample's frame_time.
    int64_t time_confirmed;
    int64_t samples_without_frame;
    int64_t pauses;
    int64_t paused_samples;
    int64_t first_number;
    int64_t last_number;
    int run;
    int runs;
};

// Why no frame number stream was chosen.
enum class stream_refusal {
    none,
    // No stream of the type, or the one named lacks the channels.
    no_stream,
    // None has the name and source id given.
    none_fits,
    // More than one fits: one has to be named.
    several,
};

// Picks the stream of type "OBS frame numbers", narrowed by name and source id when given; false
// with a message naming the streams there are when none or more than one fits (and, when asked,
// the refusal's kind).
bool choose_frame_stream(const xdf_file &file, const std::string &name,
                         const std::string &source_id, const xdf_stream *&chosen,
                         std::string &error, stream_refusal *why = nullptr);

// Whether the stream is a frame-number stream, the only kind whose samples the tool keeps.
bool is_frame_stream(const xdf_stream &stream);

// Marks in_sequence and confirmed on the rows from their numbers and presentation times;
// frames_per_second is the video's frame rate (or, when unknown, 0: the file's frame index
// stands in for the time).
void check_sequence(std::vector<frame_row> &rows, double frames_per_second);

// What the checked rows say about the run they belong to (the start time is left to the
// caller); at most max_shown Timestamp readings, spread over the file.
video_evidence sequence_evidence(const std::vector<frame_row> &rows, double frames_per_second,
                                 size_t max_shown = 64);

// Joins the checked rows to the run (1-based) of the stream.
alignment_summary join_frames(std::vector<frame_row> &rows, const xdf_stream &stream,
                              const stream_runs &runs, int run, double frames_per_second);
