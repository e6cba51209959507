// Cost of the per-frame work and of a settings change, measured on the host stand-in with the
// real FreeType, font and liblsl. The host gives a source a few hundred microseconds of a 60 fps
// frame at most, so the warm tick is the figure to watch; the plain liblsl push beside it is the
// floor a linked tick without overlay can reach.
//
// Every figure is per instance and frame: one iteration is one tick, or one render call.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <graphics/vec2.h>
#include <graphics/vec3.h>

#include "bench_instance.h"
#include "lsl/lsl.h"
#include "lsl/outlet_disposal.h"

namespace
{

// The stand-in records every call; dropping the records now and then keeps its memory flat. The
// vertex uploads among them are added up first, to be reported per iteration.
// The stand-in records every call; dropping the records now and then keeps its memory flat. The
// vertex uploads among them are added up first and reported per iteration.
void drop_records(double &vertex_uploads)
{
    vertex_uploads += static_cast<double>(host_count_graphics_calls("gs_vertexbuffer_flush"));
    host_clear_graphics_calls();
    host_clear_frontend_calls();
    host_clear_log();
}

// Runs one frame of work per iteration on a warm instance with these options.
template <typename frame_work>
void run_frames(benchmark::State &state, const instance_options &options, frame_work work)
{
    bench_instance instance(options);
    if (!instance.connected) {
        state.SkipWithError("the consumer did not connect");
        return;
    }
    double vertex_uploads = 0;
    drop_records(vertex_uploads);
    vertex_uploads = 0;
    int64_t iteration = 0;
    for (auto _ : state) {
        work(instance.record);
        if (++iteration % 1024 == 0) {
            state.PauseTiming();
            drop_records(vertex_uploads);
            state.ResumeTiming();
        }
    }
    drop_records(vertex_uploads);
    state.counters["vertex_uploads"] =
        benchmark::Counter(vertex_uploads, benchmark::Counter::kAvgIterations);
}

void tick(frame_source *record)
{
    frame_source_video_tick(record, FRAME_INTERVAL);
}

void render(frame_source *record)
{
    host_video_render(frame_source_video_render, record);
}

void video_tick(benchmark::State &state)
{
    instance_options options;
    options.overlay = state.range(0) != 0;
    options.link = state.range(1) != 0;
    options.consumer = state.range(2) != 0;
    run_frames(state, options, tick);
}
BENCHMARK(video_tick)
    ->ArgNames({"overlay", "link", "consumer"})
    ->Args({0, 0, 0})
    ->Args({1, 0, 0})
    ->Args({0, 1, 0})
    ->Args({1, 1, 0})
    ->Args({0, 1, 1})
    ->Args({1, 1, 1});

// The render call after a warm tick, as the host makes it for every frame that shows the source.
void video_render(benchmark::State &state)
{
    instance_options options;
    options.overlay = true;
    options.outline = state.range(0) != 0;
    options.shadow = state.range(1) != 0;
    run_frames(state, options, render);
}
BENCHMARK(video_render)->ArgNames({"outline", "shadow"})->Args({0, 0})->Args({1, 0})->Args({1, 1});

// One whole frame: the tick changes the text (the time moves on), the render draws it.
void video_tick_and_render(benchmark::State &state)
{
    run_frames(state, linked_overlay_with_effects(), [](frame_source *record) {
        tick(record);
        render(record);
    });
}
BENCHMARK(video_tick_and_render);

// The frame code beside the text: the tick encodes the code and writes its quads, the render
// uploads and draws them; without it (code 0) the same overlay, both lines, no effects.
void frame_code_tick(benchmark::State &state)
{
    instance_options options;
    options.overlay = true;
    options.code = state.range(0) != 0;
    run_frames(state, options, tick);
}
BENCHMARK(frame_code_tick)->ArgNames({"code"})->Arg(0)->Arg(1);

void frame_code_tick_and_render(benchmark::State &state)
{
    instance_options options;
    options.overlay = true;
    options.code = state.range(0) != 0;
    run_frames(state, options, [](frame_source *record) {
        tick(record);
        render(record);
    });
}
BENCHMARK(frame_code_tick_and_render)->ArgNames({"code"})->Arg(0)->Arg(1);

// The peer: the same three doubles pushed through a plain liblsl outlet of the same shape.
void plain_lsl_push(benchmark::State &state)
{
    const std::string id = bench_source_id("peer");
    lsl_streaminfo info = lsl_create_streaminfo("peer", STREAM_TYPE, STREAM_CHANNEL_COUNT, 60.0,
                                                cft_double64, id.c_str());
    lsl_outlet outlet = lsl_create_outlet(info, 0, OUTLET_MAX_BUFFERED);
    lsl_destroy_streaminfo(info);
    {
        bench_consumer consumer;
        if (state.range(0) != 0 && !consumer.connect(id, outlet)) {
            state.SkipWithError("the consumer did not connect");
        } else {
            // The wall-clock time in whole milliseconds is read per sample, as any publisher of
            // frame times must.
            double frame = 0;
            for (auto _ : state) {
                const auto now = std::chrono::system_clock::now().time_since_epoch();
                const double time =
                    static_cast<double>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(now).count()) /
                    1000.0;
                const double sample[STREAM_CHANNEL_COUNT] = {time, frame,
                                                             static_cast<double>(FRAME_INTERVAL)};
                lsl_push_sample_dtp(outlet, sample, 0.0, 1);
                frame += 1;
            }
        }
    }
    lsl_destroy_outlet(outlet);
}
BENCHMARK(plain_lsl_push)->ArgNames({"consumer"})->Arg(0)->Arg(1);

void update_with_overlay_on(benchmark::State &state)
{
    instance_options options;
    options.overlay = true;
    options.outline = true;
    bench_instance instance(options);
    double ignored = 0;
    int64_t iteration = 0;
    for (auto _ : state) {
        frame_source_update(instance.record, instance.settings.get());
        if (++iteration % 1024 == 0)
            drop_records(ignored);
    }
}
BENCHMARK(update_with_overlay_on)->Unit(benchmark::kMillisecond);

// An update that changes one thing, then the tick that follows it: the host runs a video
// source's update in its next tick on the graphics thread, so the two together are what the
// video waits for. The value swaps between two so that every update changes it.
enum class changed_setting { colour, font_size };

void update_then_tick(benchmark::State &state, changed_setting change)
{
    instance_options options;
    options.overlay = true;
    options.outline = true;
    bench_instance instance(options);
    double ignored = 0;
    int64_t iteration = 0;
    for (auto _ : state) {
        const bool other = ++iteration % 2 != 0;
        if (change == changed_setting::colour)
            obs_data_set_int(instance.settings.get(), "color", other ? 0xFF00FFFFLL : 0xFFFFFFFFLL);
        else
            obs_data_set_int(instance.settings.get(), "fontsize", other ? 42 : 30);
        frame_source_update(instance.record, instance.settings.get());
        tick(instance.record);
        if (iteration % 1024 == 0)
            drop_records(ignored);
    }
}

void update_changing_colour(benchmark::State &state)
{
    update_then_tick(state, changed_setting::colour);
}
BENCHMARK(update_changing_colour)->Unit(benchmark::kMicrosecond);

void update_changing_font_size(benchmark::State &state)
{
    update_then_tick(state, changed_setting::font_size);
}
BENCHMARK(update_changing_font_size)->Unit(benchmark::kMicrosecond);

// The floor under a frame of the overlay: the vertex data of the two lines written whole into
// a dynamic buffer, its positions and coordinates copied into the black copy's buffer, and what
// is drawn uploaded (the text alone: one buffer; with outline or shadow: both). Nothing composed,
// measured or laid out: no text overlay of this size can do less per frame and changed text.
constexpr uint32_t FLOOR_VERTEX_COUNT = 6 * 37; // "Frame: 0", line feed, "Timestamp: ...000"

gs_vertbuffer_t *make_floor_buffer()
{
    auto *data = static_cast<gs_vb_data *>(bzalloc(sizeof(gs_vb_data)));
    data->num = FLOOR_VERTEX_COUNT;
    data->points = static_cast<vec3 *>(bzalloc(sizeof(vec3) * FLOOR_VERTEX_COUNT));
    data->num_tex = 1;
    data->tvarray = static_cast<gs_tvertarray *>(bzalloc(sizeof(gs_tvertarray)));
    data->tvarray[0].width = 2;
    data->tvarray[0].array = bzalloc(sizeof(vec2) * FLOOR_VERTEX_COUNT);
    data->colors = static_cast<uint32_t *>(bzalloc(sizeof(uint32_t) * FLOOR_VERTEX_COUNT));
    return gs_vertexbuffer_create(data, GS_DYNAMIC);
}

void floor_frame(benchmark::State &state)
{
    const bool both = state.range(0) != 0;
    host_reset();
    std::vector<vec3> points(FLOOR_VERTEX_COUNT);
    std::vector<vec2> coordinates(FLOOR_VERTEX_COUNT);
    std::vector<uint32_t> colours(FLOOR_VERTEX_COUNT, 0xFFFFFFFFu);
    for (uint32_t i = 0; i < FLOOR_VERTEX_COUNT; ++i) {
        vec3_set(&points[i], static_cast<float>(i % 300), static_cast<float>(i / 6), 0.0f);
        vec2_set(&coordinates[i], static_cast<float>(i) / FLOOR_VERTEX_COUNT, 0.5f);
    }
    obs_enter_graphics();
    gs_vertbuffer_t *text = make_floor_buffer();
    gs_vertbuffer_t *shade = make_floor_buffer();
    obs_leave_graphics();
    double vertex_uploads = 0;
    int64_t iteration = 0;
    for (auto _ : state) {
        obs_enter_graphics();
        gs_vb_data *text_data = gs_vertexbuffer_get_data(text);
        gs_vb_data *shade_data = gs_vertexbuffer_get_data(shade);
        std::memcpy(text_data->points, points.data(), sizeof(vec3) * FLOOR_VERTEX_COUNT);
        std::memcpy(text_data->tvarray[0].array, coordinates.data(),
                    sizeof(vec2) * FLOOR_VERTEX_COUNT);
        std::memcpy(text_data->colors, colours.data(), sizeof(uint32_t) * FLOOR_VERTEX_COUNT);
        std::memcpy(shade_data->points, text_data->points, sizeof(vec3) * FLOOR_VERTEX_COUNT);
        std::memcpy(shade_data->tvarray[0].array, text_data->tvarray[0].array,
                    sizeof(vec2) * FLOOR_VERTEX_COUNT);
        if (both)
            gs_vertexbuffer_flush(shade);
        gs_vertexbuffer_flush(text);
        obs_leave_graphics();
        if (++iteration % 1024 == 0) {
            state.PauseTiming();
            drop_records(vertex_uploads);
            state.ResumeTiming();
        }
    }
    drop_records(vertex_uploads);
    state.counters["vertex_uploads"] =
        benchmark::Counter(vertex_uploads, benchmark::Counter::kAvgIterations);
    obs_enter_graphics();
    gs_vertexbuffer_destroy(text);
    gs_vertexbuffer_destroy(shade);
    obs_leave_graphics();
    host_reset();
}
BENCHMARK(floor_frame)->ArgNames({"shade"})->Arg(0)->Arg(1);

// The whole frame with the overlay's text alone (no outline, no shadow), linked: the frame the
// real-host benchmark's sources draw, beside the floor without the shade buffer.
void video_tick_and_render_text_alone(benchmark::State &state)
{
    instance_options options;
    options.overlay = true;
    options.link = true;
    run_frames(state, options, [](frame_source *record) {
        tick(record);
        render(record);
    });
}
BENCHMARK(video_tick_and_render_text_alone);

// A rename while linked replaces the outlet. The host runs the update on its graphics thread, so
// it has to stay well inside a frame: at most 2 ms. liblsl's shutdown of the old outlet (about
// 25 ms) belongs to the disposal thread; the loop waits for it untimed so that outlets do not
// pile up on liblsl's ports.
void update_renaming_linked_stream(benchmark::State &state)
{
    instance_options options;
    options.link = true;
    bench_instance instance(options);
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

int main(int argc, char **argv)
{
    use_local_lsl_configuration();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
