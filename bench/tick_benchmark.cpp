// Cost of the per-frame work and of a settings change, measured on the host stand-in with the
// real FreeType, font and liblsl. The host gives a source a few hundred microseconds of a 60 fps
// frame at most, so the warm tick is the figure to watch.
#include <benchmark/benchmark.h>

#include "host_standin.h"
#include "module/outlet_disposal.h"
#include "source/frame_source.h"

namespace
{

struct bench_instance {
    host_settings settings = host_make_settings();
    frame_source *record = nullptr;

    bench_instance(bool link, bool overlay)
    {
        host_reset();
        obs_data_set_bool(settings.get(), "link", link);
        obs_data_set_bool(settings.get(), "showframe", overlay);
        obs_data_set_bool(settings.get(), "showts", overlay);
        obs_data_set_bool(settings.get(), "outline", overlay);
        host_set_recording_active(true);
        record = static_cast<frame_source *>(frame_source_create(settings.get(), nullptr));
    }
    ~bench_instance()
    {
        frame_source_destroy(record);
        host_reset();
    }
};

// The stand-in records every call; dropping the records now and then keeps its memory flat.
void drop_records(benchmark::State &state, int64_t iteration)
{
    if (iteration % 1024 != 0)
        return;
    state.PauseTiming();
    host_clear_graphics_calls();
    host_clear_frontend_calls();
    host_clear_log();
    state.ResumeTiming();
}

void video_tick_with_warm_overlay(benchmark::State &state)
{
    bench_instance instance(false, true);
    frame_source_video_tick(instance.record, 1.0f / 60.0f);
    int64_t iteration = 0;
    for (auto _ : state) {
        frame_source_video_tick(instance.record, 1.0f / 60.0f);
        drop_records(state, ++iteration);
    }
}
BENCHMARK(video_tick_with_warm_overlay);

void video_tick_render_with_outline(benchmark::State &state)
{
    bench_instance instance(false, true);
    frame_source_video_tick(instance.record, 1.0f / 60.0f);
    int64_t iteration = 0;
    for (auto _ : state) {
        host_video_render(frame_source_video_render, instance.record);
        drop_records(state, ++iteration);
    }
}
BENCHMARK(video_tick_render_with_outline);

void video_tick_publishing_sample(benchmark::State &state)
{
    bench_instance instance(true, false);
    int64_t iteration = 0;
    for (auto _ : state) {
        frame_source_video_tick(instance.record, 1.0f / 60.0f);
        drop_records(state, ++iteration);
    }
}
BENCHMARK(video_tick_publishing_sample);

void update_with_overlay_on(benchmark::State &state)
{
    bench_instance instance(false, true);
    int64_t iteration = 0;
    for (auto _ : state) {
        frame_source_update(instance.record, instance.settings.get());
        drop_records(state, ++iteration);
    }
}
BENCHMARK(update_with_overlay_on)->Unit(benchmark::kMillisecond);

// A rename while linked replaces the outlet. The host runs the update on its graphics thread, so
// it has to stay well inside a frame: at most 2 ms. liblsl's shutdown of the old outlet (about
// 25 ms) belongs to the disposal thread; the loop waits for it untimed so that outlets do not
// pile up on liblsl's ports.
void update_renaming_linked_stream(benchmark::State &state)
{
    bench_instance instance(true, false);
    int64_t iteration = 0;
    for (auto _ : state) {
        obs_data_set_string(instance.settings.get(), "name",
                            ++iteration % 2 ? "Kelvane renamed" : "Kelvane");
        frame_source_update(instance.record, instance.settings.get());
        state.PauseTiming();
        finish_outlet_disposal();
        host_clear_log();
        state.ResumeTiming();
    }
}
BENCHMARK(update_renaming_linked_stream)->Unit(benchmark::kMillisecond)->Iterations(40);

} // namespace

BENCHMARK_MAIN();
