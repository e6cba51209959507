// The front end's output announcements and the module-wide automatic start and stop.
#include "autostart/output_watch.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include <obs-frontend-api.h>
#include <obs-module.h>

namespace
{

struct output_state {
    // The host announced a start (STARTING) and has not yet said started or stopped.
    bool start_announced = false;
    // An instance asked for a start and the host has not answered with any announcement yet.
    bool start_requested = false;
    // An instance asked for a stop, or the host announced one, not yet answered by STOPPED.
    bool stop_pending = false;
    // Times the output became active (STARTED).
    uint32_t activations = 0;
    // Times a start failed: the output stopped again without having become active, or the host
    // did not answer a start request in time.
    uint32_t failed_starts = 0;
    // A start this module asked for that has neither become active nor failed yet: when it was
    // asked for and for which stream.
    bool request_open = false;
    uint64_t requested_at_ns = 0;
    std::string requested_for;
    // The stream whose instance last lost its consumers since the output was last started or
    // stopped; empty when none did.
    std::string last_left;
    // That instance counted its consumers as gone because they were unreachable for its limit.
    bool last_left_unreachable = false;
    uint32_t last_left_limit = 0;
};

struct auto_start_entry {
    const auto_start_state *instance;
    output_kind output;
    bool consumers;
};

struct watch_state {
    std::mutex lock;
    output_state outputs[2];
    std::vector<auto_start_entry> entries;
};

watch_state &watch()
{
    static watch_state state;
    return state;
}

// Read by every tick's counter without the lock.
std::atomic<bool> stopping_flags[2];

void on_starting(output_kind output)
{
    output_state &state = watch().outputs[output];
    state.start_announced = true;
    state.start_requested = false;
    state.stop_pending = false;
    state.last_left.clear();
    stopping_flags[output] = false;
}

void on_started(output_kind output)
{
    output_state &state = watch().outputs[output];
    state.start_announced = false;
    state.start_requested = false;
    state.stop_pending = false;
    state.request_open = false;
    state.activations++;
    stopping_flags[output] = false;
}

void on_stopping(output_kind output)
{
    watch().outputs[output].stop_pending = true;
    stopping_flags[output] = true;
}

// Returns the stream whose start request the host gave up on, or an empty text.
std::string on_stopped(output_kind output)
{
    output_state &state = watch().outputs[output];
    if (state.start_announced || state.start_requested)
        state.failed_starts++;
    std::string refused;
    if (state.request_open)
        refused.swap(state.requested_for);
    state.start_announced = false;
    state.start_requested = false;
    state.stop_pending = false;
    state.request_open = false;
    stopping_flags[output] = false;
    return refused;
}

// Under the lock.
auto_start_entry &entry_of(const auto_start_state *instance, output_kind output)
{
    std::vector<auto_start_entry> &entries = watch().entries;
    for (auto_start_entry &entry : entries)
        if (entry.instance == instance)
            return entry;
    entries.push_back({instance, output, false});
    return entries.back();
}

bool any_consumers(output_kind output)
{
    for (const auto_start_entry &entry : watch().entries)
        if (entry.output == output && entry.consumers)
            return true;
    return false;
}

void note_request(auto_start_state &instance, output_kind output,
                  const auto_start_decision &decision)
{
    instance.requests_made++;
    instance.last_request_output = output;
    instance.last_request = static_cast<int>(decision.request);
    instance.last_request_reason = static_cast<int>(decision.reason);
}

} // namespace

void clear_output_watch()
{
    std::lock_guard<std::mutex> guard(watch().lock);
    for (output_state &state : watch().outputs)
        state = output_state();
    watch().entries.clear();
    for (std::atomic<bool> &flag : stopping_flags)
        flag = false;
}

void note_output_event(enum obs_frontend_event event)
{
    std::string refused;
    output_kind stopped = RECORDING_OUTPUT;
    {
        std::lock_guard<std::mutex> guard(watch().lock);
        switch (event) {
        case OBS_FRONTEND_EVENT_RECORDING_STARTING:
            on_starting(RECORDING_OUTPUT);
            break;
        case OBS_FRONTEND_EVENT_RECORDING_STARTED:
            on_started(RECORDING_OUTPUT);
            break;
        case OBS_FRONTEND_EVENT_RECORDING_STOPPING:
            on_stopping(RECORDING_OUTPUT);
            break;
        case OBS_FRONTEND_EVENT_RECORDING_STOPPED:
            refused = on_stopped(RECORDING_OUTPUT);
            break;
        case OBS_FRONTEND_EVENT_STREAMING_STARTING:
            on_starting(STREAMING_OUTPUT);
            break;
        case OBS_FRONTEND_EVENT_STREAMING_STARTED:
            on_started(STREAMING_OUTPUT);
            break;
        case OBS_FRONTEND_EVENT_STREAMING_STOPPING:
            on_stopping(STREAMING_OUTPUT);
            break;
        case OBS_FRONTEND_EVENT_STREAMING_STOPPED:
            stopped = STREAMING_OUTPUT;
            refused = on_stopped(STREAMING_OUTPUT);
            break;
        default:
            break;
        }
    }
    // Logged outside the lock: the host's log handlers are not ours to hold a lock over.
    if (!refused.empty())
        blog(LOG_WARNING,
             "Kelvane autostart: OBS stopped the %s for LSL stream %s before it became active; "
             "not asked again until the stream's consumers change",
             output_name(stopped), refused.c_str());
}

bool output_stopping(output_kind output)
{
    return stopping_flags[output];
}

const char *output_name(output_kind output)
{
    return output == RECORDING_OUTPUT ? "recording" : "streaming";
}

namespace
{

// Under the lock: what the host's own report and the time since a start request say of the
// output's announcements; a start the host never answered is noted in the decision.
void settle_announcements(output_state &state, bool output_active, uint64_t now_ns,
                          auto_start_decision &decision)
{
    // The host's own report settles what its announcements left open, should one never come.
    if (output_active) {
        state.start_requested = false;
        state.request_open = false;
    } else {
        state.stop_pending = false;
    }

    // A start the host has not even announced by now will not come about.
    if (state.start_requested &&
        now_ns - state.requested_at_ns >= START_ANSWER_SECONDS * 1000000000ull) {
        state.start_requested = false;
        state.failed_starts++;
        if (state.request_open) {
            decision.refused.noticed = true;
            decision.refused.stream.swap(state.requested_for);
        }
        state.request_open = false;
    }
}

// Under the lock, when the instance's consumers came or went: a new consumer episode, in which
// this instance may ask for a start once more, whatever became of the last one, and a request the
// host never answered no longer holds the others back.
void begin_episode(auto_start_state &instance, output_state &state, bool consumers,
                   bool output_active, const char *stream)
{
    instance.consumers_seen = consumers;
    instance.episode_after_unreachable = consumers && instance.back_from_unreachable;
    instance.back_from_unreachable = false;
    instance.start_spent = false;
    instance.episode_activated = false;
    instance.failed_starts_seen = state.failed_starts;
    if (consumers && !output_active)
        state.start_requested = false;
    if (!consumers) {
        state.last_left = (stream ? stream : "");
        state.last_left_unreachable = instance.unreachable_stop;
        state.last_left_limit = instance.unreachable_stop_seconds;
    }
}

// Under the lock, for an instance without consumers. The output serves every instance that counts
// it: it stops only when none has a consumer, and a stop is asked for once, not again while the
// host is stopping.
void decide_stop(auto_start_state &instance, output_state &state, output_kind output,
                 bool output_active, auto_start_decision &decision)
{
    if (!output_active || state.stop_pending || any_consumers(output))
        return;
    state.stop_pending = true;
    decision.request = output_request::stop;
    if (state.last_left.empty()) {
        decision.reason = request_reason::no_consumer;
    } else {
        decision.reason = state.last_left_unreachable ? request_reason::consumers_unreachable
                                                      : request_reason::last_consumer_left;
        if (state.last_left_unreachable)
            decision.unreachable_seconds = state.last_left_limit;
        decision.stream.swap(state.last_left);
    }
    state.last_left.clear();
    note_request(instance, output, decision);
}

// Under the lock, for an instance with consumers: a start once per episode, unless the output
// runs or the host is already starting or stopping it.
void decide_start(auto_start_state &instance, output_state &state, output_kind output,
                  bool output_active, uint64_t now_ns, const char *stream,
                  auto_start_decision &decision)
{
    // A start that failed is not asked for again until this instance's consumers change.
    if (state.failed_starts != instance.failed_starts_seen) {
        instance.failed_starts_seen = state.failed_starts;
        instance.start_spent = true;
        instance.activations_at_start = state.activations;
    }
    // The output became active since this instance asked: when it is off again, the user or the
    // host stopped it, and the consumers still want it.
    if (instance.start_spent && state.activations != instance.activations_at_start) {
        instance.start_spent = false;
        instance.episode_activated = true;
    }

    if (output_active || instance.start_spent || state.start_announced || state.start_requested ||
        state.stop_pending)
        return;
    state.start_requested = true;
    state.request_open = true;
    state.requested_at_ns = now_ns;
    state.requested_for = (stream ? stream : "");
    instance.start_spent = true;
    instance.activations_at_start = state.activations;
    decision.request = output_request::start;
    decision.reason = instance.episode_activated ? request_reason::stopped_with_consumers
                      : instance.episode_after_unreachable
                          ? request_reason::consumer_reachable_again
                          : request_reason::consumer_connected;
    note_request(instance, output, decision);
}

} // namespace

auto_start_decision decide_auto_start(auto_start_state &instance, output_kind output,
                                      bool consumers, bool output_active, uint64_t now_ns,
                                      const char *stream)
{
    auto_start_decision decision;
    std::lock_guard<std::mutex> guard(watch().lock);
    output_state &state = watch().outputs[output];
    instance.tracked = true;
    auto_start_entry &entry = entry_of(&instance, output);
    // Counting the other output now: what this instance asked of the first says nothing here.
    if (entry.output != output) {
        instance.start_spent = false;
        instance.episode_activated = false;
        instance.failed_starts_seen = state.failed_starts;
    }
    entry.output = output;
    entry.consumers = consumers;

    settle_announcements(state, output_active, now_ns, decision);
    if (consumers != instance.consumers_seen)
        begin_episode(instance, state, consumers, output_active, stream);
    if (consumers)
        decide_start(instance, state, output, output_active, now_ns, stream, decision);
    else
        decide_stop(instance, state, output, output_active, decision);
    return decision;
}

void forget_auto_start(auto_start_state &instance)
{
    // Every tick without automatic start comes here: no lock while there is nothing to forget.
    if (!instance.tracked)
        return;
    std::lock_guard<std::mutex> guard(watch().lock);
    instance.tracked = false;
    instance.consumers_seen = false;
    instance.start_spent = false;
    instance.episode_activated = false;
    instance.reach = reach_watch();
    instance.reach_observed_ns = 0;
    instance.unreachable_stop = false;
    instance.back_from_unreachable = false;
    instance.episode_after_unreachable = false;
    instance.hold = consumer_hold();
    std::vector<auto_start_entry> &entries = watch().entries;
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&instance](const auto_start_entry &entry) {
                                     return entry.instance == &instance;
                                 }),
                  entries.end());
}
