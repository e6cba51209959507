// The reader over a whole video: every frame read in turn, except that until the frame line is
// first seen only the key frames are decoded and searched (a preparation scene of many minutes
// costs little more than its demuxing); from the key frame before the one that shows the line,
// every frame.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "align/joiner.h"
#include "align/number_reader.h"
#include "align/video_reader.h"

struct video_scan_result {
    bool truncated;
    // Whether the line was seen in any frame searched.
    bool line_found;
    // Whether the frames were first looked at by their key frames, and how many were searched.
    bool scanned;
    int64_t key_frames_searched;
};

// One row per frame of the video in rows (frames not decoded while scanning are rows that were
// not read). every_frame decodes and searches every frame from the start. progress gets each
// frame's time and the rows so far; on_reading, when given, sees each decoded frame with the
// text's reading and may change the frame's row (the frame code's reading takes its place); it
// answers whether the frame showed what it reads, which ends the scan as the frame line does. A
// frame can be decoded twice: once while scanning and again after the search went back. False
// with a message when the video cannot be decoded.
bool read_video_numbers(
    const std::string &path, number_reader &reader, bool every_frame, video_info &info,
    std::vector<frame_row> &rows, video_scan_result &result,
    const std::function<void(double time, int64_t rows)> &progress, std::string &error,
    const std::function<bool(const decoded_frame &frame, const frame_reading &reading,
                             frame_row &row)> &on_reading = {});
