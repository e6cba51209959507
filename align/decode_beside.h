// Decoding on a thread of its own while the caller reads the frames decoded before: the same
// calls as decode_video, made on the caller's thread and in the same order, with a few frames
// decoded ahead.
#pragma once

#include <string>

#include "align/video_reader.h"

// As decode_video. on_info and on_frame run on the calling thread, in decoding order. While a
// key-frame scan is active, the decoder waits for each frame's on_frame before it goes on (the
// scan's hooks decide from what on_frame saw, and run while the caller waits); after it, up to
// a few frames are decoded ahead of the reading.
bool decode_video_beside(const std::string &path,
                         const std::function<void(const video_info &)> &on_info,
                         const std::function<bool(const decoded_frame &)> &on_frame,
                         bool &truncated, std::string &error, const key_frame_scan *scan = nullptr);
