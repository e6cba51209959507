// The host's video output, reduced to the one thing a source may ask of it: its frame rate.
#include "host_standin.h"

#include <atomic>

#include <obs.h>
#include <media-io/video-io.h>

#include "host_internal.h"

// Its rate is asked from the update on the graphics thread while a test may set it.
struct video_output {
    std::atomic<uint32_t> numerator{30};
    std::atomic<uint32_t> denominator{1};
    std::atomic<size_t> rate_queries{0};
    std::atomic<uint64_t> frame_time_ns{0};
};

namespace
{

video_output &main_video()
{
    static video_output video;
    return video;
}

} // namespace

video_t *obs_get_video(void)
{
    return &main_video();
}

double video_output_get_frame_rate(const video_t *video)
{
    if (!video)
        return 0.0;
    if (video != &main_video()) {
        host_record_fault("video_output_get_frame_rate of an unknown video output");
        return 0.0;
    }
    main_video().rate_queries++;
    return static_cast<double>(video->numerator) / static_cast<double>(video->denominator);
}

uint64_t obs_get_video_frame_time(void)
{
    return main_video().frame_time_ns;
}

void host_set_video_frame_time(uint64_t nanoseconds)
{
    main_video().frame_time_ns = nanoseconds;
}

void host_set_frame_rate(uint32_t numerator, uint32_t denominator)
{
    main_video().numerator = numerator;
    main_video().denominator = denominator ? denominator : 1;
}

size_t host_frame_rate_queries()
{
    return main_video().rate_queries;
}

void reset_video_service()
{
    main_video().numerator = 30;
    main_video().denominator = 1;
    main_video().rate_queries = 0;
    main_video().frame_time_ns = 0;
}
