// Decodes every frame of a video file in presentation order, handing out its picture (luma and
// chroma planes) and its presentation time.
#pragma once

#include <cstdint>
#include <functional>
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
};

// Calls on_info once, then on_frame for each decoded frame (false from it stops). False with a
// message when the file cannot be opened as a video, has no video stream, or ends in a damaged
// part (truncated is then set; the frames before it were delivered).
bool decode_video(const std::string &path, const std::function<void(const video_info &)> &on_info,
                  const std::function<bool(const decoded_frame &)> &on_frame, bool &truncated,
                  std::string &error);
