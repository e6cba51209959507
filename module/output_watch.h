// Module-wide: what the host's front end has announced about its recording and streaming outputs,
// and the automatic start and stop that every linked "autostart" instance asks for. The host has
// one recording and one streaming output for all instances, so the requests are decided here,
// across instances. Front-end events arrive on the host's UI thread while instances tick on its
// graphics thread; everything here is safe to call from both.
#pragma once

#include <cstdint>
#include <string>

#include "source/frame_source.h"

enum output_kind { RECORDING_OUTPUT = 0, STREAMING_OUTPUT = 1 };

enum class output_request { none, start, stop };

// Registers the front-end event callback (module load) and removes it again (module unload);
// stopping also forgets all announcements and instances.
void start_output_watch();
void stop_output_watch();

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
    // Set with request stop and reason last_consumer_left: the stream that lost it, which need
    // not be the stream of the instance that makes the request.
    std::string stream;
    refused_start refused;
};

// Seconds the host has to answer a start request with any announcement: OBS refuses some starts
// (a recordings folder that does not exist) with a message box and no event at all, so a start
// still unanswered this long after the request counts as refused.
constexpr uint64_t START_ANSWER_SECONDS = 5;

// The request a linked "autostart" instance counting this output makes at this tick, given
// whether its outlet has consumers, whether the host reports the output active and the host's
// monotonic clock (os_gettime_ns). A request returned here is already counted as made: the
// caller makes it.
auto_start_decision decide_auto_start(frame_source *record, output_kind output, bool consumers,
                                      bool output_active, uint64_t now_ns);
// How the automatic start's log lines name an output ("recording", "streaming") and an
// instance's stream (its name and id as the outlet was built with them).
const char *output_name(output_kind output);
std::string stream_label(const frame_source *record);
// The instance no longer takes part in automatic start and stop (unlinked, "autostart" off,
// destroyed); should it take part again, consumers it has then count as newly arrived.
void forget_auto_start(frame_source *record);
