// The recording events that the plug-in publishes beside a frame stream (a "Markers" stream of
// JSON texts whose source id is the frame stream's with "-events"): which file each recording
// wrote, when it started and stopped, and its last frame number; and the runs of the frame
// stream they belong to.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "align/runs.h"
#include "align/xdf_reader.h"

constexpr const char *EVENTS_SOURCE_ID_SUFFIX = "-events";

// One event as its JSON text says: {"event":"started","output":"recording","frame":1,
// "path":"/x.mkv"}.
struct recording_event_text {
    std::string event;
    std::string output;
    int64_t frame;
    std::string path;
};

// False when the text is not such an object (other keys are allowed and skipped).
bool parse_recording_event(const std::string &text, recording_event_text &event);

// One recording (or streaming session) as its events tell it.
struct event_recording {
    std::string path;
    std::string output;
    bool started;
    bool stopped;
    // LSL times (the recorder's clock, as the stream's stamps) of its start and stop.
    double start_time;
    double stop_time;
    // The stop's frame number, the last one the recording counted; -1 without a stop.
    int64_t last_frame;
    int pauses;
    // The run of the frame stream it belongs to, 1-based; 0 when none fits.
    int run;
};

// Whether a stream header is one of the plug-in's events streams.
bool is_events_stream(const xdf_stream &stream);
// The events stream that belongs to the frame stream, or null.
const xdf_stream *find_events_stream(const xdf_file &file, const xdf_stream &frame_stream);

// The recordings the events tell of, in the order of the file, each given the run it belongs
// to: the run whose numbers begin at its start (or end at its stop, when the capture began after
// the start), and whose last number is its stop's frame.
std::vector<event_recording> read_event_recordings(const xdf_stream &events,
                                                   const xdf_stream &frame_stream,
                                                   const stream_runs &runs);

// What is known of a video file for finding its recording.
struct video_file_facts {
    std::string path;
    // Frames in the file; -1 when unknown.
    int64_t frames;
    // Its modification time, wall-clock seconds since 1970; 0 when unknown.
    double modified;
};

// The recording a video belongs to: the one whose start names the file (by file name), else,
// for a renamed file, the one whose stop's frame count matches the file's and whose stop time
// its modification time, when exactly one does. -1 when the events do not tell.
int find_video_recording(const std::vector<event_recording> &recordings,
                         const xdf_stream &frame_stream, const stream_runs &runs,
                         const video_file_facts &video, std::string &how);

// The file name of a path written on Linux or Windows.
std::string file_name_of(const std::string &path);

// The wall-clock time of an LSL time, from the frame stream's sample nearest to it.
double wall_time_of(const xdf_stream &frame_stream, const stream_runs &runs, double lsl_time);

// Keeps the frame streams and the events streams of a file (a read_xdf filter).
bool is_frame_or_events_stream(const xdf_stream &stream);

// The run of the video by the events beside the frame stream: false when the file has none or
// they do not tell (the caller goes on with the video's own evidence).
bool choose_run_by_events(const xdf_file &file, const xdf_stream &frame_stream,
                          const stream_runs &runs, const std::string &video_path,
                          int64_t video_frames, run_choice &choice);
