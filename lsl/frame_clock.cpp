// Carrying the host's video clock over to LSL's. On Linux both read the monotonic clock and the
// offset is 0 within the reading's error; on Windows the host reads the performance counter and
// liblsl its steady clock. Measured on every frame, the mapping follows any drift between them.
#include "lsl/frame_clock.h"

#include <mutex>

#include <obs.h>
#include <util/platform.h>

#include "lsl/lsl_api.h"

namespace
{

uint64_t host_video_ns()
{
    return os_gettime_ns();
}

double lsl_seconds_now()
{
    return lsl_local_clock();
}

std::mutex module_clock_lock;
frame_clock module_clock;

} // namespace

clock_offset read_clock_offset(uint64_t (*video_ns)(), double (*lsl_seconds)())
{
    const uint64_t before = video_ns();
    const double lsl = lsl_seconds();
    const uint64_t after = video_ns();
    const double middle =
        (static_cast<double>(before) + static_cast<double>(after - before) / 2.0) * 1e-9;
    return {lsl - middle, static_cast<double>(after - before) / 2.0 * 1e-9};
}

clock_offset measure_clock_offset(uint64_t (*video_ns)(), double (*lsl_seconds)(), int readings)
{
    clock_offset best = read_clock_offset(video_ns, lsl_seconds);
    for (int reading = 1; reading < readings; reading++) {
        const clock_offset next = read_clock_offset(video_ns, lsl_seconds);
        if (next.error < best.error)
            best = next;
    }
    return best;
}

double map_frame_time(frame_clock &clock, uint64_t frame_ns, uint64_t (*video_ns)(),
                      double (*lsl_seconds)())
{
    if (clock.offset_known && frame_ns == clock.frame_ns)
        return clock.stamp;
    const clock_offset measured =
        measure_clock_offset(video_ns, lsl_seconds, CLOCK_READINGS_PER_FRAME);
    if (!clock.offset_known || measured.error <= CLOCK_OFFSET_GOOD_ERROR ||
        measured.error <= clock.offset.error)
        clock.offset = measured;
    clock.offset_known = true;
    clock.frame_ns = frame_ns;
    clock.stamp = static_cast<double>(frame_ns) * 1e-9 + clock.offset.lsl_minus_video;
    return clock.stamp;
}

double frame_lsl_stamp()
{
    const uint64_t frame_ns = obs_get_video_frame_time();
    if (frame_ns == 0)
        return 0.0;
    std::lock_guard<std::mutex> guard(module_clock_lock);
    return map_frame_time(module_clock, frame_ns, host_video_ns, lsl_seconds_now);
}

double frame_stamp_error()
{
    std::lock_guard<std::mutex> guard(module_clock_lock);
    return module_clock.offset_known ? module_clock.offset.error : 0.0;
}
