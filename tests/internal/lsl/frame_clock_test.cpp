// The frame's LSL time stamp: the offset between the host's video clock and LSL's clock, read with
// a bound on its error, and one stamp per frame however many sources ask and however late.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include <gmock/gmock.h>

#include "lsl/frame_clock.h"
#include "lsl/lsl_api.h"

namespace
{

// Scripted clocks: each read of the video clock returns the next of its values; the LSL clock
// reads the true time (the video clock's at that moment plus a fixed offset).
struct scripted_clocks {
    std::vector<uint64_t> video_reads;
    size_t next_video = 0;
    double lsl_value = 0.0;
};

scripted_clocks script;

uint64_t scripted_video_ns()
{
    const uint64_t value = script.video_reads[script.next_video];
    if (script.next_video + 1 < script.video_reads.size())
        script.next_video++;
    return value;
}

double scripted_lsl_seconds()
{
    return script.lsl_value;
}

struct reading_case {
    const char *situation;
    uint64_t before_ns;
    uint64_t after_ns;
    // When, between the two video reads, the LSL clock was read (0 at the first, 1 at the second).
    double lsl_at;
};

TEST(frame_clock, one_reading_is_off_by_no_more_than_its_bound)
{
    const double true_offset = 1234.5678;
    const reading_case cases[] = {
        {"reads in the same nanosecond", 5000000000, 5000000000, 0.0},
        {"LSL read in the middle", 5000000000, 5000002000, 0.5},
        {"LSL read right after the first", 5000000000, 5000002000, 0.0},
        {"LSL read right before the second", 5000000000, 5000002000, 1.0},
        {"preempted for 3 ms", 7000000000, 7003000000, 0.9},
    };
    for (const reading_case &c : cases) {
        SCOPED_TRACE(c.situation);
        script = {};
        script.video_reads = {c.before_ns, c.after_ns};
        const double lsl_true_ns = static_cast<double>(c.before_ns) +
                                   c.lsl_at * static_cast<double>(c.after_ns - c.before_ns);
        script.lsl_value = lsl_true_ns * 1e-9 + true_offset;
        const clock_offset offset = read_clock_offset(scripted_video_ns, scripted_lsl_seconds);
        EXPECT_DOUBLE_EQ(offset.error, static_cast<double>(c.after_ns - c.before_ns) / 2.0 * 1e-9);
        // Doubles near 1e3 s hold the offset to about 0.2 ns.
        EXPECT_LE(std::fabs(offset.lsl_minus_video - true_offset), offset.error + 1e-9);
    }
}

TEST(frame_clock, the_narrowest_of_several_readings_is_taken)
{
    script = {};
    // Three readings: 4 us, 1 us and 10 us wide.
    script.video_reads = {1000000, 1004000, 2000000, 2001000, 3000000, 3010000};
    script.lsl_value = 10.0;
    const clock_offset offset = measure_clock_offset(scripted_video_ns, scripted_lsl_seconds, 3);
    EXPECT_DOUBLE_EQ(offset.error, 500e-9);
    EXPECT_DOUBLE_EQ(offset.lsl_minus_video, 10.0 - 2000500e-9);
}

TEST(frame_clock, every_source_of_a_frame_gets_the_same_stamp)
{
    script = {};
    frame_clock clock{};
    script.video_reads = {1000000000, 1000000400, 1000000000, 1000000400, 1000000000, 1000000400};
    script.lsl_value = 5.0000002;
    const double first = map_frame_time(clock, 999000000, scripted_video_ns, scripted_lsl_seconds);
    // Later sources of the same frame, with the clocks moved on: the same stamp, to the bit.
    script.video_reads = {1004000000, 1009000000, 1004000000, 1009000000, 1004000000, 1009000000};
    script.next_video = 0;
    script.lsl_value = 7.0;
    for (int source = 1; source < 8; source++)
        EXPECT_EQ(map_frame_time(clock, 999000000, scripted_video_ns, scripted_lsl_seconds), first);
    EXPECT_NEAR(first, 0.999 + (5.0000002 - 1.0000002), 1e-12);

    // The next frame measures again; a preempted (wide) reading keeps the better offset.
    const double next = map_frame_time(clock, 1032333333, scripted_video_ns, scripted_lsl_seconds);
    EXPECT_NEAR(next - first, 0.033333333, 1e-9);
    EXPECT_DOUBLE_EQ(clock.offset.error, 200e-9);
}

// The clocks themselves: on Linux the host's video clock and liblsl's both read the monotonic
// clock, so the measured offset is 0 within its bound; everywhere the bound is small.
uint64_t monotonic_ns()
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

TEST(frame_clock, the_real_clocks_map_with_a_small_error)
{
    const clock_offset offset =
        measure_clock_offset(monotonic_ns, lsl_local_clock, CLOCK_READINGS_PER_FRAME);
    EXPECT_LT(offset.error, 1e-3);
#if defined(__linux__)
    EXPECT_LE(std::fabs(offset.lsl_minus_video), offset.error + 1e-6);
#endif
}

} // namespace
