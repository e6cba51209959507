// What lab scripts can ask of the Kelvane sources over the host's websocket (obs-websocket 5):
// vendor requests under the vendor name "kelvane", and a vendor event when automatic start asks
// the host to start or stop an output.
//
// Each instance keeps a small status here that its update and its tick refresh; the websocket
// answers from its own threads, so the status is the only thing it reads, never the instance.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <obs-module.h>

#include "autostart/output_watch.h"

constexpr const char *VENDOR_NAME = "kelvane";
constexpr const char *STATUS_REQUEST = "GetStatus";
constexpr const char *AUTO_START_EVENT = "AutoStartRequest";

// One instance's status, owned by the registry; the instance holds the handle from creation to
// destruction.
struct source_status;

// What a status request reports of one instance.
struct source_report {
    std::string source_name;
    std::string stream_name;
    std::string stream_id;
    bool linked = false;
    bool consumers = false;
    int32_t frame_number = 0;
    output_kind counted = RECORDING_OUTPUT;
    bool auto_start = false;
    // The last start or stop automatic start asked for; requests_made 0 while there was none.
    uint32_t requests_made = 0;
    output_kind last_request_output = RECORDING_OUTPUT;
    output_request last_request = output_request::none;
    request_reason last_request_reason = request_reason::none;
};

// At creation (the host's handle names the instance) and at destruction.
source_status *add_source_status(obs_source_t *source);
void remove_source_status(source_status *status);
// Around every change of the instance's outlet: null before the outlet may be destroyed or
// replaced, the outlet in force after. Once this returns, the websocket no longer uses the
// outlet it held before.
void publish_source_outlet(source_status *status, void *outlet);
// At the end of the update's stream half.
void publish_source_settings(source_status *status, const char *stream_name, const char *stream_id,
                             output_kind counted, bool auto_start);
// After every tick: the frame number, and what automatic start asked for (a new request is sent
// as the vendor event).
void publish_source_tick(source_status *status, int32_t frame_number,
                         const auto_start_state &start_watch);
// How a status request asks an outlet whether it has consumers (liblsl's lsl_have_consumers,
// which the module's lower folders do not reach); until it is given, no source has any.
void answer_consumers_with(bool (*query)(void *outlet));

// Every live instance, in creation order.
std::vector<source_report> report_sources();
// The answer to the status request, written into the websocket's response object.
void write_status_response(obs_data_t *response);

// After all modules loaded: registers the vendor with the host's websocket, or logs once that
// there is none. At unload: forgets the websocket; the requests were withdrawn when the front end
// exited (by then the websocket may be gone).
void start_vendor_requests();
void stop_vendor_requests();
