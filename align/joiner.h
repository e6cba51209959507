// Joins the frame numbers read from the video to the samples of one run of the frame-number
// stream, and counts what the recording lost or repeated.
//
// A number is trusted only where it fits its neighbours: the host's numbers advance by one per
// frame of its video, and a file's presentation times advance with them, except where the host
// repeats a frame (the number holds while the time goes on), drops one (both jump together),
// misses ticks (the stream's frame_time shows where) or pauses. A reading that breaks that
// pattern is a misreading unless the frame's Timestamp line says otherwise; it is flagged
// doubtful and its number is not joined (the frames around it may still give it a time).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "align/runs.h"
#include "align/xdf_reader.h"

// Why a frame was given no LSL time.
enum class untimed_reason {
    none,
    // The counter showed 0: no sample belongs to the frame.
    idle,
    // The number read is not in the run.
    not_in_run,
    // No run was joined to.
    no_run,
    // No trusted frame before it, or none after it, to bound it.
    before_first_trusted,
    after_last_trusted,
    // Between its trusted neighbours the file, the numbers or the stream's ticks skip, repeat
    // or hold: more than one sample could fit.
    across_gap,
    // Its own doubtful reading is not the number its neighbours imply.
    reading_disagrees,
};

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
    // Where the frame's time comes from when its number was not trusted: the Timestamp line
    // alone, or the trusted frames around it (their file_frame in inferred_before and
    // inferred_after). sample is the joined sample's index in the stream, sample_number its
    // frame_num; both kept for every matched row.
    bool by_timestamp;
    bool inferred;
    size_t sample;
    int64_t sample_number;
    int64_t inferred_before;
    int64_t inferred_after;
    // Why a frame of the file has no time: set for every row left unmatched.
    untimed_reason untimed;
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
    // Frames given a time without a trusted number of their own.
    int64_t by_timestamp;
    int64_t inferred;
    // Frames left without a time, and why.
    int64_t untimed;
    int64_t untimed_idle;
    int64_t untimed_not_in_run;
    int64_t untimed_no_run;
    int64_t untimed_before_first;
    int64_t untimed_after_last;
    int64_t untimed_across_gap;
    int64_t untimed_disagreeing;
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

// The rate frame slots are counted in: the file's frame rate, unless the stream's nominal rate
// (the host's own) differs from it, as after a frame-rate conversion; then the host's ticks,
// whose numbers the frames show. The stream's median tick when neither is known; 0 for none.
double slot_rate(double file_rate, const xdf_stream &stream, const stream_runs &runs);

// Marks in_sequence and confirmed on the rows from their numbers and presentation times;
// frames_per_second is the video's frame rate (or, when unknown, 0: the file's frame index
// stands in for the time).
void check_sequence(std::vector<frame_row> &rows, double frames_per_second);

// What the checked rows say about the run they belong to (the start time is left to the
// caller); at most max_shown Timestamp readings, spread over the file.
video_evidence sequence_evidence(const std::vector<frame_row> &rows, double frames_per_second,
                                 size_t max_shown = 64);

// Joins the checked rows to the run (1-based) of the stream; frames without a trusted number
// then get the time their Timestamp line or their neighbours imply (see align/inference.h).
alignment_summary join_frames(std::vector<frame_row> &rows, const xdf_stream &stream,
                              const stream_runs &runs, int run, double frames_per_second);
