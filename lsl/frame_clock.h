// The LSL time stamp of a video frame: the frame's own time on the host's video clock (the time
// obs_get_video_frame_time gives every source's tick of that frame, on os_gettime_ns's clock),
// carried over to LSL's clock. Every source of one frame gets the same stamp, however late in the
// frame its tick runs.
#pragma once

#include <cstdint>

// The LSL clock minus the video clock, in seconds, and how far it may be off.
struct clock_offset {
    double lsl_minus_video;
    double error;
};

// One reading: the video clock, the LSL clock, the video clock again. The LSL reading lies
// between the two video readings, so the offset taken at their middle is off by at most half
// their distance, plus the clocks' own resolution.
clock_offset read_clock_offset(uint64_t (*video_ns)(), double (*lsl_seconds)());
// The narrowest of the given number of readings.
clock_offset measure_clock_offset(uint64_t (*video_ns)(), double (*lsl_seconds)(), int readings);

// A reading wider than this (the thread was preempted between the reads) does not replace an
// offset already known to be better.
constexpr double CLOCK_OFFSET_GOOD_ERROR = 50e-6;
// Readings per frame: the narrowest is taken.
constexpr int CLOCK_READINGS_PER_FRAME = 3;

// The offset is measured anew once per frame, when the first source asks for a frame time it has
// not seen; the sources after it reuse that frame's stamp.
struct frame_clock {
    uint64_t frame_ns;
    double stamp;
    clock_offset offset;
    bool offset_known;
};

// The stamp of the frame at frame_ns on the clock's mapping, measuring the offset with the given
// clocks when frame_ns is a frame not mapped before. The caller serialises the calls.
double map_frame_time(frame_clock &clock, uint64_t frame_ns, uint64_t (*video_ns)(),
                      double (*lsl_seconds)());

// The module's mapping on the host's clock and liblsl's, shared by every instance (thread-safe);
// 0.0 (liblsl stamps the sample when it is pushed) when the host gives no frame time.
double frame_lsl_stamp();
// The error bound of the offset in force, in seconds (0 before the first frame).
double frame_stamp_error();
