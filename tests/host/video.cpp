// The host's video output, reduced to what a source may ask of it: its frame rate, the canvas
// size of the video settings, and the host's version.
#include "host_standin.h"

#include <atomic>
#include <mutex>
#include <string>

#include <obs.h>
#include <media-io/video-io.h>

#include "host_internal.h"

// Its rate is asked from the update on the graphics thread while a test may set it.
struct video_output {
    std::atomic<uint32_t> numerator{30};
    std::atomic<uint32_t> denominator{1};
    std::atomic<size_t> rate_queries{0};
    std::atomic<uint32_t> canvas_width{1280};
    std::atomic<uint32_t> canvas_height{720};
    std::mutex version_lock;
    std::string version = "29.0.2";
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

bool obs_get_video_info(struct obs_video_info *ovi)
{
    if (!ovi)
        return false;
    *ovi = obs_video_info{};
    ovi->base_width = main_video().canvas_width;
    ovi->base_height = main_video().canvas_height;
    ovi->output_width = ovi->base_width;
    ovi->output_height = ovi->base_height;
    ovi->fps_num = main_video().numerator;
    ovi->fps_den = main_video().denominator;
    return true;
}

const char *obs_get_version_string(void)
{
    // The host's text lives as long as the host; a test changes it only between instances.
    std::lock_guard<std::mutex> guard(main_video().version_lock);
    return main_video().version.c_str();
}

void host_set_canvas_size(uint32_t width, uint32_t height)
{
    main_video().canvas_width = width;
    main_video().canvas_height = height;
}

void host_set_version_string(const char *version)
{
    std::lock_guard<std::mutex> guard(main_video().version_lock);
    main_video().version = version;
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
    main_video().canvas_width = 1280;
    main_video().canvas_height = 720;
    std::lock_guard<std::mutex> guard(main_video().version_lock);
    main_video().version = "29.0.2";
    main_video().frame_time_ns = 0;
}
