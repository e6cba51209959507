// Decodes every frame of a video file in presentation order, handing out its picture (luma and
// chroma planes) and its presentation time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "align/planes.h"

struct video_info {
    int width;
    int height;
    double duration;
    double frame_rate;
    std::string codec;
};

struct decoded_frame {
    int64_t index;
    double time;
    luma_view luma;
    // The same luma with the chroma planes beside it (none for a grey video).
    picture_view picture;
    // Keeps the planes alive after on_frame returns, for a reader on another thread.
    std::shared_ptr<const void> planes_owner;
};

// A cheap first look at a long video: while scanning() is true only its key frames are decoded
// (the others are told to on_skipped with their index and time, in presentation order); once a
// key frame has shown what the consumer looks for (scanning() turns false after it), decoding
// starts again, every frame, from the key frame before it; when none has, the last group of
// pictures is decoded in full. on_rewind gets the index from which frames are delivered again.
struct key_frame_scan {
    std::function<bool()> scanning;
    std::function<void(int64_t index, double time)> on_skipped;
    std::function<void(int64_t index)> on_rewind;
};

// Calls on_info once, then on_frame for each decoded frame (false from it stops). False with a
// message when the file cannot be opened as a video, has no video stream, or holds no decodable
// frame. A file that ends in a damaged part (cut short) sets truncated with a message in error,
// and is true when frames before it were delivered. With a scan, the video is first looked at by
// its key frames (see key_frame_scan).
bool decode_video(const std::string &path, const std::function<void(const video_info &)> &on_info,
                  const std::function<bool(const decoded_frame &)> &on_frame, bool &truncated,
                  std::string &error, const key_frame_scan *scan = nullptr);
