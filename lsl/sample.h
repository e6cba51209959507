// The sample that one video frame publishes, and the channel table that tells consumers what each
// of its values means. Both are written here, side by side, so that the values and their
// description cannot drift apart.
#pragma once

#include <cstdint>

#include "lsl/lsl_api.h"

constexpr int32_t STREAM_CHANNEL_COUNT = 3;

struct channel_row {
    const char *label;
    const char *unit;
    const char *type;
};

// In sample order; a recorder reads the meaning of each channel from these.
inline constexpr channel_row CHANNEL_ROWS[STREAM_CHANNEL_COUNT] = {
    {"frame_time", "seconds", "timestamp"},
    {"frame_num", "count", "frameID"},
    {"frame_dtime", "seconds", "time_diff"},
};

struct sample_values {
    double values[STREAM_CHANNEL_COUNT];
};

// One frame's values in the order of CHANNEL_ROWS: the wall-clock time of the frame, its number
// and the interval the host gave for it.
inline sample_values make_frame_sample(double frame_time, int32_t frame_count, float seconds)
{
    return {{frame_time, static_cast<double>(frame_count), static_cast<double>(seconds)}};
}

// Appends "channels" with one "channel" per row (its "label", "unit" and "type") to the stream
// info's description; false when liblsl gave no element.
bool describe_channels(lsl_streaminfo info);
