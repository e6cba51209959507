// The stream every instance publishes and kelvane-align picks out of a recording: its type, and
// the sample one video frame publishes with the channel table that tells consumers what each of
// its values means. Both are written here, side by side, so that the values and their description
// cannot drift apart.
#pragma once

#include <cstdint>

constexpr const char *STREAM_TYPE = "OBS frame numbers";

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

// Where each value sits in a sample.
constexpr int FRAME_TIME_CHANNEL = 0;
constexpr int FRAME_NUMBER_CHANNEL = 1;
constexpr int FRAME_INTERVAL_CHANNEL = 2;

struct sample_values {
    double values[STREAM_CHANNEL_COUNT];
};

// One frame's values in the order of CHANNEL_ROWS: the wall-clock time of the frame, its number
// and the interval the host gave for it.
inline sample_values make_frame_sample(double frame_time, int32_t frame_count, float seconds)
{
    sample_values sample{};
    sample.values[FRAME_TIME_CHANNEL] = frame_time;
    sample.values[FRAME_NUMBER_CHANNEL] = static_cast<double>(frame_count);
    sample.values[FRAME_INTERVAL_CHANNEL] = static_cast<double>(seconds);
    return sample;
}
