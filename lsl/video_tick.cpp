// The per-frame main loop body's LSL half: count the frame, read the clock, let consumers start or
// stop the chosen output, publish the sample. The source's tick callback runs it, then refreshes
// the overlay.
#include <chrono>

#include <obs-frontend-api.h>
#include <util/platform.h>

#include "lsl/video_tick.h"

#include "autostart/output_watch.h"
#include "lsl/frame_clock.h"
#include "lsl/lsl.h"

namespace
{

// The system clock in 100-nanosecond units, the resolution the stream's time base was defined in.
using clock_ticks = std::chrono::duration<int64_t, std::ratio<1, 10000000>>;

void make_request(output_kind output, output_request request)
{
    if (request == output_request::start) {
        if (output == RECORDING_OUTPUT)
            obs_frontend_recording_start();
        else
            obs_frontend_streaming_start();
    } else if (request == output_request::stop) {
        if (output == RECORDING_OUTPUT)
            obs_frontend_recording_stop();
        else
            obs_frontend_streaming_stop();
    }
}

const char *reason_text(request_reason reason)
{
    switch (reason) {
    case request_reason::consumer_connected:
        return "a consumer connected";
    case request_reason::stopped_with_consumers:
        return "it went off while consumers are connected";
    case request_reason::last_consumer_left:
        return "the last consumer left";
    case request_reason::no_consumer:
        return "no consumer is connected";
    case request_reason::consumer_reachable_again:
        return "a consumer is reachable again";
    case request_reason::consumers_unreachable:
    case request_reason::none:
        break;
    }
    return "";
}

// One line per request and per refused start: a lab reads afterwards why its recording started,
// stopped or never came.
void log_decision(const char *stream_label, output_kind output, const auto_start_decision &decision)
{
    if (decision.refused.noticed)
        blog(LOG_WARNING,
             "Kelvane autostart: OBS did not start the %s for LSL stream %s within %d s of the "
             "request; not asked again until the stream's consumers change",
             output_name(output), decision.refused.stream.c_str(),
             static_cast<int>(START_ANSWER_SECONDS));
    if (decision.request == output_request::none)
        return;
    const std::string stream = decision.stream.empty() ? stream_label : decision.stream;
    const char *verb = decision.request == output_request::start ? "starting" : "stopping";
    if (decision.reason == request_reason::consumers_unreachable)
        blog(LOG_INFO,
             "Kelvane autostart: %s the %s for LSL stream %s: every consumer has been unreachable "
             "for %u s",
             verb, output_name(output), stream.c_str(), decision.unreachable_seconds);
    else
        blog(LOG_INFO, "Kelvane autostart: %s the %s for LSL stream %s: %s", verb,
             output_name(output), stream.c_str(), reason_text(decision.reason));
}

// How often the consumers' connections are looked at: reading every socket's TCP information at
// every frame would cost the graphics thread for nothing the log needs sooner.
constexpr uint64_t REACH_OBSERVATION_NS = 1000000000ull;

void log_reach(const char *stream_label, const reach_report &report)
{
    for (size_t i = 0; i < report.count; ++i) {
        const reach_event &event = report.events[i];
        switch (event.change) {
        case reach_change::unreachable:
            blog(LOG_WARNING,
                 "Kelvane autostart: a consumer of LSL stream %s has been unreachable for %u s; "
                 "its connection is kept and its samples wait for it",
                 stream_label, event.seconds);
            break;
        case reach_change::reachable_again:
            blog(LOG_INFO,
                 "Kelvane autostart: a consumer of LSL stream %s is reachable again after %u s",
                 stream_label, event.seconds);
            break;
        case reach_change::closed_while_unreachable:
            blog(LOG_INFO,
                 "Kelvane autostart: the connection of a consumer of LSL stream %s closed after "
                 "%u s unreachable",
                 stream_label, event.seconds);
            break;
        }
    }
}

// Looks at the consumers' connections once a second: logs who became unreachable or came back,
// and notes whether all of them have been unreachable for the instance's limit.
void watch_consumer_reach(const outlet_state &outlet, auto_start_state &start_watch, bool consumers,
                          uint64_t now_ns, const char *label)
{
    if (start_watch.reach_observed_ns != 0 &&
        now_ns - start_watch.reach_observed_ns < REACH_OBSERVATION_NS)
        return;
    start_watch.reach_observed_ns = now_ns;
    const consumer_reach reach = observe_consumers(outlet.data_ports);
    log_reach(label, follow_reach(start_watch.reach, reach, now_ns));
    start_watch.unreachable_stop =
        consumers && consumers_unreachable_for(reach, start_watch.unreachable_stop_seconds);
}

// Consumers present: the chosen output should run; none: it should not. The host's state is
// asked again here, not taken from the counter's step.
void apply_auto_start(const outlet_state &outlet, auto_start_state &start_watch, output_kind output)
{
    const uint64_t now_ns = os_gettime_ns();
    const char *label = outlet.outlet_label ? outlet.outlet_label : "";
    const bool connected = lsl_have_consumers(outlet.outlet) != 0;
    const bool stopped_unreachable = start_watch.unreachable_stop;
    watch_consumer_reach(outlet, start_watch, connected, now_ns, label);
    if (!connected)
        start_watch.unreachable_stop = false;
    if (stopped_unreachable != start_watch.unreachable_stop)
        start_watch.back_from_unreachable = stopped_unreachable && connected;
    const bool consumers =
        hold_consumers(start_watch.hold, connected && !start_watch.unreachable_stop, now_ns,
                       start_watch.hold_off_seconds);
    const bool active = output == RECORDING_OUTPUT ? obs_frontend_recording_active()
                                                   : obs_frontend_streaming_active();
    const auto_start_decision decision =
        decide_auto_start(start_watch, output, consumers, active, now_ns, label);
    log_decision(label, output, decision);
    make_request(output, decision.request);
}

} // namespace

double read_frame_time()
{
    const int64_t ticks =
        std::chrono::duration_cast<clock_ticks>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    const int64_t milliseconds = ticks / 10000;
    return static_cast<double>(milliseconds) / 1000.0;
}

void advance_frame_counter(int32_t &frame_count, output_kind counted)
{
    // The host is asked in a fixed order: recording always, streaming unless recording already
    // decided it, the pause only while the chosen output runs.
    // Once the host has announced the stop, the frames it still reports go no further than the
    // output's buffers: none of them reaches the file.
    const bool count_recorded = counted == RECORDING_OUTPUT;
    bool active =
        obs_frontend_recording_active() && count_recorded && !output_stopping(RECORDING_OUTPUT);
    if (!active)
        active = obs_frontend_streaming_active() && !count_recorded &&
                 !output_stopping(STREAMING_OUTPUT);

    if (!active) {
        frame_count = 0;
        return;
    }
    // A paused recording holds the count; streamed frames ignore the pause.
    if (obs_frontend_recording_paused() && count_recorded)
        return;
    // After 2^31 - 1 frames the counter wraps the way 32-bit two's complement does, so that
    // numbers stay distinct and consecutive modulo 2^32 instead of overflowing.
    frame_count = static_cast<int32_t>(static_cast<uint32_t>(frame_count) + 1u);
}

void note_push_result(push_record &pushes, int32_t result, const char *label)
{
    if (result == 0) {
        if (pushes.episode_failures != 0)
            blog(LOG_INFO,
                 "Kelvane: LSL takes the samples of stream %s again, after %llu it did not take",
                 label, static_cast<unsigned long long>(pushes.episode_failures));
        pushes.episode_failures = 0;
        return;
    }
    pushes.failures++;
    if (pushes.episode_failures++ == 0) {
        blog(LOG_WARNING,
             "Kelvane: LSL did not take a sample of stream %s (error %d); the frames that follow "
             "are pushed as before, and the log says when LSL takes them again",
             label, static_cast<int>(result));
    }
}

void tick_frame(frame_tick &tick, outlet_state &outlet, float seconds)
{
    advance_frame_counter(tick.frame_count, tick.counted);
    tick.frame_time = read_frame_time();

    if (outlet.outlet && tick.auto_start)
        apply_auto_start(outlet, tick.start_watch, tick.counted);
    else
        forget_auto_start(tick.start_watch);
    if (outlet.outlet) {
        const sample_values sample = make_frame_sample(tick.frame_time, tick.frame_count, seconds);
        // Stamped with the frame's own time, not the moment of the push: every source of one
        // frame carries the same stamp, however late in the frame (and on however loaded a
        // machine) its tick runs.
        const int32_t result =
            lsl_push_sample_dtp(outlet.outlet, sample.values, frame_lsl_stamp(), 1);
        note_push_result(tick.pushes, result, outlet.outlet_label ? outlet.outlet_label : "");
    }
}
