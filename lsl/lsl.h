// The LSL side of an instance: the outlet that publishes its stream and the per-frame tick.
#pragma once

#include "source/frame_source.h"

constexpr const char *STREAM_TYPE = "OBS frame numbers";
constexpr int32_t STREAM_CHANNEL_COUNT = 3;
// liblsl keeps up to this many seconds of samples for a consumer that falls behind.
constexpr int32_t OUTLET_MAX_BUFFERED = 360;

// Publishes the stream from the record's name and id, keeping an outlet that has consumers.
void create_outlet(frame_source *record);
// Withdraws the stream, if there is one.
void destroy_outlet(frame_source *record);

// Seconds since 1970-01-01 00:00 UTC, truncated to whole milliseconds.
double read_frame_time();
// Advances frame_count by the host's recording or streaming state; one step per video frame.
void advance_frame_counter(frame_source *record);
