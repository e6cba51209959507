// Module-wide: what the host's front end has announced about its recording and streaming outputs,
// and the automatic start and stop that every linked "autostart" instance asks for. The host has
// one recording and one streaming output for all instances, so the requests are decided here,
// across instances. Front-end events arrive on the host's UI thread while instances tick on its
// graphics thread; everything here is safe to call from both.
#pragma once

#include <cstdint>
#include <string>

#include <obs-frontend-api.h>

#include "autostart/consumer_presence.h"

enum output_kind { RECORDING_OUTPUT = 0, STREAMING_OUTPUT = 1 };

enum class output_request { none, start, stop };

// One instance's part in automatic start and stop, kept across its ticks (zero-filled at first):
// where it stands in the current consumer episode, and the module's counts at its last request.
// The output watch also keeps an entry of its own for each such state it has seen, by address.
struct auto_start_state {
    // Whether the outlet had consumers at the last tick.
    bool consumers_seen;
    // Whether this episode's start was asked for and not yet seen to come about.
    bool start_spent;
    // Whether the output became active after this episode's start: a start asked for later is
    // one after the output went off again.
    bool episode_activated;
    // The module's counts of the output's activations and failed starts at that moment.
    uint32_t activations_at_start;
    uint32_t failed_starts_seen;
    // Set once the watch may hold an entry of this state; until then nothing is forgotten.
    bool tracked;
    // The requests this instance made (scripts ask what automatic start last did): how many so
    // far, and the last one's output, request and reason (output_request, request_reason).
    uint32_t requests_made;
    int last_request_output;
    int last_request;
    int last_request_reason;

    // The instance's settings for consumers that the network cut off or that come and go:
    // seconds every consumer may stay unreachable before they count as gone (0: no limit), and
    // seconds a gap without consumers is bridged (0: none).
    uint32_t unreachable_stop_seconds;
    uint32_t hold_off_seconds;
    // What the tick observed of the consumers' connections, and when it last looked.
    reach_watch reach;
    uint64_t reach_observed_ns;
    // Every consumer has been unreachable for unreachable_stop_seconds at the last look.
    bool unreachable_stop;
    // Set by the tick when consumers that counted as gone for being unreachable are back; the
    // consumer episode that follows is started for that reason.
    bool back_from_unreachable;
    bool episode_after_unreachable;
    consumer_hold hold;
};

// One announcement of the host's front end (its event hook in module/ hands every one here):
// the starting, start, stopping and stop of either output; other events change nothing.
void note_output_event(enum obs_frontend_event event);
// Forgets every announcement and instance (module unload).
void clear_output_watch();

// Whether the host has announced that the output is stopping and not yet that it stopped or
// started again. Frames of a stopping output do not reach its file.
bool output_stopping(output_kind output);

// Why a request is made, for the log: a lab reads afterwards why its recording started or stopped.
enum class request_reason {
    none,
    // The instance's outlet has a consumer again (or for the first time).
    consumer_connected,
    // The output became active for this consumer episode and went off again (stopped by the
    // user or by the host) while consumers stay connected.
    stopped_with_consumers,
    // The instance that had the output's last consumer lost it.
    last_consumer_left,
    // The output runs, and no instance counting it has a consumer (started by hand, say).
    no_consumer,
    // Consumers that counted as gone for being unreachable acknowledge again.
    consumer_reachable_again,
    // The instance that had the output's last consumers counts them as gone: all of them have
    // been unreachable for its limit.
    consumers_unreachable,
};

// A start the host did not carry out, noticed at this tick; the stream is the one whose
// consumers asked for the start, as the log shows it.
struct refused_start {
    bool noticed = false;
    std::string stream;
};

struct auto_start_decision {
    output_request request = output_request::none;
    request_reason reason = request_reason::none;
    // Set with request stop and reason last_consumer_left or consumers_unreachable: the stream that
    // lost it, which need not be the stream of the instance that makes the request.
    std::string stream;
    // Set with reason consumers_unreachable: that instance's limit in seconds.
    uint32_t unreachable_seconds = 0;
    refused_start refused;
};

// Seconds the host has to answer a start request with any announcement: OBS refuses some starts
// (a recordings folder that does not exist) with a message box and no event at all, so a start
// still unanswered this long after the request counts as refused.
constexpr uint64_t START_ANSWER_SECONDS = 5;

// The request a linked "autostart" instance counting this output makes at this tick, given its
// state, whether its outlet has consumers, whether the host reports the output active, the
// host's monotonic clock (os_gettime_ns) and how the log names the instance's stream. A request
// returned here is already counted as made: the caller makes it.
auto_start_decision decide_auto_start(auto_start_state &instance, output_kind output,
                                      bool consumers, bool output_active, uint64_t now_ns,
                                      const char *stream);
// How the automatic start's log lines name an output: "recording", "streaming".
const char *output_name(output_kind output);
// The instance no longer takes part in automatic start and stop (unlinked, "autostart" off,
// destroyed); should it take part again, consumers it has then count as newly arrived. Its
// settings stay.
void forget_auto_start(auto_start_state &instance);
