// The runs of a frame-number stream: each recording (or streaming session) the counter counted,
// from its 1 to where it fell back to 0; and the choice of the run a video belongs to, from the
// evidence in the video and in the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "align/xdf_reader.h"

// The frame-number stream's channels, by label, with the host's channel order as fallback.
struct frame_channels {
    int frame_time;
    int frame_num;
};

frame_channels find_frame_channels(const xdf_stream &stream);

// A number's first sample: the tick that drew it.
struct number_sample {
    int64_t number;
    size_t sample;
};

struct frame_run {
    // 1-based, in the order of the file.
    int index;
    size_t first_sample;
    size_t last_sample;
    int64_t first_number;
    int64_t last_number;
    double first_lsl_time;
    double last_lsl_time;
    double first_frame_time;
    double last_frame_time;
    // The wall-clock time of its number 1; earlier than first_frame_time by the frames counted
    // before the capture began, when it began during the run.
    double start_time;
    // Each number's first sample, by ascending number.
    std::vector<number_sample> numbers;
    // Numbers that more than one sample carries: the counter held them during a pause.
    std::vector<int64_t> held;
    int64_t held_samples;
};

struct stream_runs {
    std::vector<frame_run> runs;
    frame_channels channels;
    // Seconds per tick: the median frame interval of the counting samples, 0 when unknown.
    double frame_interval;
};

// Splits the stream into runs: a run begins where the number rises from 0, or falls below the
// last one (a restart whose idle samples were not captured), and ends at the next 0. False with
// a message when a sample's frame_num is not a whole number the counter can hold, or its
// frame_time is not finite.
bool split_runs(const xdf_stream &stream, stream_runs &out, std::string &error);

double frame_time_of(const xdf_stream &stream, const frame_channels &channels, size_t sample);
int64_t frame_number_of(const xdf_stream &stream, const frame_channels &channels, size_t sample);

// The first sample of the number in the run; false when the run does not have it.
bool find_number(const frame_run &run, int64_t number, size_t &sample);

// The sample of the run carrying the number whose frame_time is the shown time to the
// millisecond (a held number has several samples); false when there is none.
bool find_shown_time(const xdf_stream &stream, const stream_runs &runs, const frame_run &run,
                     int64_t number, double shown_time, size_t &sample);

// Whether any sample of the run has this frame_time, to the millisecond.
bool run_has_frame_time(const xdf_stream &stream, const stream_runs &runs, const frame_run &run,
                        double shown_time);

// What the video says about the run it belongs to.
struct video_evidence {
    // Frame numbers read that fit their neighbours; -1 when there are none.
    int64_t first_number;
    int64_t last_number;
    // The numbers the file's first and last counted frames should show, extrapolated from the
    // first and last number read by the presentation times.
    int64_t expected_first;
    int64_t expected_last;
    // Times read off the "Timestamp:" line.
    std::vector<double> shown_times;
    // The recording's own start time (wall clock) and where it comes from.
    bool start_known;
    double start_time;
    std::string start_source;
};

// Why no run was chosen.
enum class run_refusal {
    none,
    // The stream never counted a frame.
    never_counted,
    // The run forced is not one of the stream's.
    no_such_run,
    // The video's evidence does not single out one run: one has to be given.
    not_singled_out,
};

struct run_choice {
    // 1-based; 0 when none is chosen.
    int run = 0;
    // How it was chosen, for the summary; empty when it was given rather than chosen.
    std::string how;
    bool forced = false;
    run_refusal refusal = run_refusal::none;
};

// The run the video belongs to, or the one forced (1-based, 0 for none). False with a message
// naming what is missing when the evidence does not single out one run, and the refusal's kind.
bool choose_run(const xdf_stream &stream, const stream_runs &runs, const video_evidence &video,
                int forced, run_choice &choice, std::string &error);

// One line per run: its LSL times, frames and start, for people choosing one.
std::string describe_runs(const stream_runs &runs);
