/*
 * Builds and tears down one source for a benchmark run. The constructor writes a fresh id into the
 * settings, creates the source from them, optionally connects a consumer, and ticks once. That id
 * is also what the consumer's stream query matches, so the inlet finds this instance's outlet and
 * not another's.
 */
#include "bench_instance.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include <unistd.h>

#include "lsl/outlet_disposal.h"

// The counter is shared by all tags: in process 4321, "instance" and then "x" give
// kelvane-bench-instance-4321-0 and kelvane-bench-x-4321-1.
std::string bench_source_id(const char *tag)
{
    static int next = 0;
    return std::string("kelvane-bench-") + tag + "-" + std::to_string(getpid()) + "-" +
           std::to_string(next++);
}

void use_local_lsl_configuration()
{
    // liblsl reads this variable when it is first used, so the call has to come before any outlet
    // or inlet is made.
    setenv("LSLAPICFG", KELVANE_BENCH_LSL_CONFIG, 0);
}

bool bench_consumer::connect(const std::string &source_id, lsl_outlet outlet)
{
    const std::string predicate = "source_id='" + source_id + "'";
    lsl_streaminfo info = nullptr;
    if (lsl_resolve_bypred(&info, 1, predicate.c_str(), 1, 10.0) < 1)
        return false;
    inlet = lsl_create_inlet(info, 360, 0, 0);
    lsl_destroy_streaminfo(info);
    if (!inlet)
        return false;
    int32_t error = LSL_NO_ERROR;
    lsl_open_stream(inlet, 10.0, &error);
    // An opened stream may not be counted by the outlet yet, so this polls for up to 2000 x 5 ms,
    // about 10 s.
    for (int wait = 0; error == LSL_NO_ERROR && wait < 2000; ++wait) {
        if (lsl_have_consumers(outlet))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The inlet stays open after this failure, until close() or the destructor.
    return false;
}

void bench_consumer::close()
{
    if (inlet)
        lsl_destroy_inlet(inlet);
    // Lets the destructor run after an explicit close() without destroying the inlet twice.
    inlet = nullptr;
}

bench_consumer::~bench_consumer()
{
    close();
}

instance_options linked_overlay_with_effects()
{
    instance_options options;
    options.overlay = true;
    options.link = true;
    options.outline = true;
    options.shadow = true;
    return options;
}

bench_instance::bench_instance(const instance_options &options)
{
    host_reset();
    const std::string id = bench_source_id("instance");
    obs_data_set_string(settings.get(), "id", id.c_str());
    obs_data_set_bool(settings.get(), "link", options.link);
    obs_data_set_bool(settings.get(), "showframe", options.overlay);
    obs_data_set_bool(settings.get(), "showts", options.overlay);
    obs_data_set_bool(settings.get(), "outline", options.outline);
    obs_data_set_bool(settings.get(), "showcode", options.code);
    obs_data_set_bool(settings.get(), "shadow", options.shadow);
    host_set_recording_active(true);
    record = static_cast<frame_source *>(frame_source_create(settings.get(), nullptr));
    // Without an outlet, connected turns false at once, sparing the 10 s search.
    if (options.consumer)
        connected = record->lsl.outlet && consumer.connect(id, record->lsl.outlet);
    // Warm: the first tick adds the glyphs that the pre-load set lacks.
    frame_source_video_tick(record, FRAME_INTERVAL);
}

bench_instance::~bench_instance()
{
    // Before the outlet goes, or the inlet would try to reconnect.
    consumer.close();
    frame_source_destroy(record);
    finish_outlet_disposal();
    host_reset();
}
