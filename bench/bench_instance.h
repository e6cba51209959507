// An instance of the source on the host stand-in for the benchmarks and the instruction-count
// driver: created from its own settings with the chosen display and LSL settings, recording
// active, warmed by one tick.
#pragma once

#include <string>

#include "host_standin.h"
#include "lsl_consumer_api.h"
#include "source/frame_source.h"

constexpr float FRAME_INTERVAL = 1.0f / 60.0f;

// A source id no other process on this machine uses.
std::string bench_source_id(const char *tag);

// Keeps LSL on this machine, as in the tests, unless the caller set a configuration of its own.
void use_local_lsl_configuration();

// A recorder on the same machine: an inlet on the stream of that source id, open until the
// outlet counts it. It never pulls; liblsl drops what its buffers cannot hold.
struct bench_consumer {
    lsl_inlet inlet = nullptr;

    bool connect(const std::string &source_id, lsl_outlet outlet);
    void close();
    ~bench_consumer();
};

struct instance_options {
    bool overlay = false;
    bool link = false;
    bool consumer = false;
    bool outline = false;
    bool shadow = false;
    // The frame code under the text (with the overlay only).
    bool code = false;
};

// The dearest per-frame work: overlay with outline and shadow, "link" on.
instance_options linked_overlay_with_effects();

struct bench_instance {
    host_settings settings = host_make_settings();
    frame_source *record = nullptr;
    bench_consumer consumer;
    // False when a consumer was asked for and did not connect.
    bool connected = true;

    explicit bench_instance(const instance_options &options);
    ~bench_instance();
};
