// Joins the frame numbers read from the video to the samples of the frame-number stream, and
// counts what the recording lost or repeated.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
    int64_t samples_without_frame;
    int64_t pauses;
    int64_t paused_samples;
    int64_t first_number;
    int64_t last_number;
};

// The frame-number stream's channels, by label, with the host's channel order as fallback.
struct frame_channels {
    int frame_time;
    int frame_num;
};

frame_channels find_frame_channels(const xdf_stream &stream);

// Picks the stream of type "OBS frame numbers", narrowed by name and source id when given; false
// with a message naming the streams there are when none or more than one fits.
bool choose_frame_stream(const xdf_file &file, const std::string &name,
                         const std::string &source_id, const xdf_stream *&chosen,
                         std::string &error);

alignment_summary join_frames(std::vector<frame_row> &rows, const xdf_stream &stream);
