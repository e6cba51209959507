// The driver of scripts/callgrind.sh: one warm instance with the overlay (outline and shadow) and
// "link" on, ticked and rendered a given number of times. Under callgrind, collecting only inside
// the tick or the render callback, the instruction count divided by that number is the count of
// one warm tick or one render, a figure that does not move with the machine's load. With "code"
// after the count, the instance is the one of the frame_code benchmarks instead: both lines, no
// effects, the frame code shown.
#include <cstdlib>
#include <cstring>

#include "bench_instance.h"

int main(int argc, char **argv)
{
    const int frames = argc > 1 ? std::atoi(argv[1]) : 100;
    use_local_lsl_configuration();
    instance_options options = linked_overlay_with_effects();
    if (argc > 2 && std::strcmp(argv[2], "code") == 0) {
        options = instance_options{};
        options.overlay = true;
        options.code = true;
    }
    bench_instance instance(options);
    for (int frame = 0; frame < frames; ++frame) {
        frame_source_video_tick(instance.record, FRAME_INTERVAL);
        host_video_render(frame_source_video_render, instance.record);
        if (frame % 256 == 0) {
            host_clear_graphics_calls();
            host_clear_frontend_calls();
        }
    }
    return 0;
}
