// The vendor requests and the vendor event, through obs-websocket's procedure handler: the host's
// global procedure handler gives the websocket's own ("obs_websocket_api_get_ph"), and that one
// registers vendors and their requests and emits their events ("vendor_register",
// "vendor_request_register", "vendor_request_unregister", "vendor_event_emit").
#include "module/vendor_requests.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include <callback/calldata.h>
#include <callback/proc.h>
#include <obs-frontend-api.h>

#include "module/version.h"

// The layout obs-websocket copies when a request is registered.
struct websocket_request_callback {
    // The host's script-supplied fields arrive in request, and whatever is put into response goes
    // back to the script; data is the pointer given at registration, null here because the answer
    // is built from the registry.
    void (*callback)(obs_data_t *request, obs_data_t *response, void *data);
    void *data;
};

// The record behind the opaque handle that an instance holds. The update and the tick write it and
// websocket threads read it, so a field added here needs the registry's lock, an atomic, or a
// single thread that uses it.
struct source_status {
    // Set before the record joins the list and not changed afterwards; used to ask for the
    // source's current name, so a renamed source is reported under its new one.
    obs_source_t *source;
    // Under the registry's lock.
    std::string stream_name;
    std::string stream_id;
    // Null means not linked. The pointer is not dereferenced here, only handed to the consumer
    // query.
    void *outlet = nullptr;
    output_kind counted = RECORDING_OUTPUT;
    bool auto_start = false;
    uint32_t requests_made = 0;
    output_kind last_request_output = RECORDING_OUTPUT;
    output_request last_request = output_request::none;
    request_reason last_request_reason = request_reason::none;
    // Written by every tick, read by the websocket without the lock.
    std::atomic<int32_t> frame_number{0};
    // Read by the tick alone: the requests already announced.
    uint32_t requests_announced = 0;
};

namespace
{

// The one lock covers the list, the guarded fields of the records in it and the query pointer, so
// a report sees all three in agreement.
struct registry_state {
    std::mutex lock;
    std::vector<source_status *> sources;
    bool (*consumer_query)(void *outlet) = nullptr;
};

// A static inside the function is built on first use, and C++ makes that first use hold up when
// several threads arrive together.
registry_state &registry()
{
    static registry_state state;
    return state;
}

// The websocket's handler and our vendor; the tick emits events while the front end's exit may
// withdraw them, so both are read and cleared under this lock.
struct websocket_state {
    std::mutex lock;
    proc_handler_t *handler = nullptr;
    void *vendor = nullptr;
    // True while on_frontend_event is registered with the front end, so that it is added once and
    // removed once.
    bool exit_watched = false;
};

websocket_state &websocket()
{
    static websocket_state state;
    return state;
}

const char *request_text(output_request request)
{
    switch (request) {
    case output_request::start:
        return "start";
    case output_request::stop:
        return "stop";
    case output_request::none:
        break;
    }
    return "none";
}

// These codes go out in the answer and in the event, where scripts can compare them; changing a
// string changes what those scripts see.
const char *reason_code(request_reason reason)
{
    switch (reason) {
    case request_reason::consumer_connected:
        return "consumer_connected";
    case request_reason::stopped_with_consumers:
        return "stopped_with_consumers";
    case request_reason::last_consumer_left:
        return "last_consumer_left";
    case request_reason::no_consumer:
        return "no_consumer";
    case request_reason::consumer_reachable_again:
        return "consumer_reachable_again";
    case request_reason::consumers_unreachable:
        return "consumers_unreachable";
    case request_reason::none:
        break;
    }
    return "none";
}

// The caller must hold the registry's lock; it is not taken here because std::mutex cannot be
// locked twice by one thread. The strings are copied, so the report stays usable after the record
// is deleted.
source_report report_of(const source_status &status)
{
    source_report report;
    const char *name = status.source ? obs_source_get_name(status.source) : nullptr;
    report.source_name = name ? name : "";
    report.stream_name = status.stream_name;
    report.stream_id = status.stream_id;
    report.linked = status.outlet != nullptr;
    // Asked now, under the registry's lock: the instance cannot let go of the outlet meanwhile.
    report.consumers =
        status.outlet && registry().consumer_query && registry().consumer_query(status.outlet);
    // The tick stores this without the lock, so it may be a frame newer than the other fields of
    // the same report.
    report.frame_number = status.frame_number;
    report.counted = status.counted;
    report.auto_start = status.auto_start;
    report.requests_made = status.requests_made;
    report.last_request_output = status.last_request_output;
    report.last_request = status.last_request;
    report.last_request_reason = status.last_request_reason;
    return report;
}

// The source's identity as every answer and event names it.
void write_identity(obs_data_t *data, const source_report &report)
{
    obs_data_set_string(data, "sourceName", report.source_name.c_str());
    obs_data_set_string(data, "streamName", report.stream_name.c_str());
    obs_data_set_string(data, "streamId", report.stream_id.c_str());
}

// Before the first request this writes "none" for request and reason, with the recording output's
// name beside them; in a status answer, requestsMade 0 marks that case.
void write_request(obs_data_t *data, const source_report &report)
{
    obs_data_set_string(data, "request", request_text(report.last_request));
    obs_data_set_string(data, "output", output_name(report.last_request_output));
    obs_data_set_string(data, "reason", reason_code(report.last_request_reason));
}

void answer_status(obs_data_t *request, obs_data_t *response, void *data)
{
    (void)request;
    (void)data;
    write_status_response(response);
}

// Sets the vendor that these procedures act for and returns the "success" flag they leave, false
// when none was set. The caller keeps ownership of the call data and frees it. "vendor_register"
// does not come through here, since it is what yields the vendor.
bool call_websocket(proc_handler_t *handler, void *vendor, const char *procedure, calldata_t *call)
{
    calldata_set_ptr(call, "vendor", vendor);
    proc_handler_call(handler, procedure, call);
    return calldata_bool(call, "success");
}

// Under the websocket lock.
void withdraw_requests(websocket_state &state)
{
    // A second withdrawal finds both pointers null and does nothing.
    if (state.handler && state.vendor) {
        calldata_t call = {};
        calldata_set_string(&call, "type", STATUS_REQUEST);
        call_websocket(state.handler, state.vendor, "vendor_request_unregister", &call);
        calldata_free(&call);
    }
    // Cleared whatever the websocket answered: from here on emit_request_event returns early.
    state.handler = nullptr;
    state.vendor = nullptr;
}

void on_frontend_event(enum obs_frontend_event event, void *data)
{
    (void)data;
    // The websocket unloads with the other modules after the front end exits; our requests must
    // be gone from it before either of us is.
    if (event != OBS_FRONTEND_EVENT_EXIT)
        return;
    // Waits for an event that the tick is just emitting; a later one finds no handler.
    std::lock_guard<std::mutex> guard(websocket().lock);
    withdraw_requests(websocket());
}

void emit_request_event(const source_report &report, int32_t frame_number)
{
    // Held until the event is out, so the exit cannot withdraw the vendor between the check and
    // the call.
    std::lock_guard<std::mutex> guard(websocket().lock);
    websocket_state &state = websocket();
    if (!state.handler || !state.vendor)
        return;
    obs_data_t *event = obs_data_create();
    write_identity(event, report);
    write_request(event, report);
    obs_data_set_int(event, "frameNumber", frame_number);
    calldata_t call = {};
    calldata_set_string(&call, "type", AUTO_START_EVENT);
    // The call data carries only the pointer, so the event object is released after the call has
    // returned.
    calldata_set_ptr(&call, "data", event);
    call_websocket(state.handler, state.vendor, "vendor_event_emit", &call);
    calldata_free(&call);
    obs_data_release(event);
}

} // namespace

source_status *add_source_status(obs_source_t *source)
{
    auto *status = new source_status;
    status->source = source;
    std::lock_guard<std::mutex> guard(registry().lock);
    // Appending keeps creation order. From this line on a status request can read the record,
    // which is why its source is set first.
    registry().sources.push_back(status);
    return status;
}

// Reports walk the list under the lock, so once the record is off it none can reach it and the
// delete needs no lock. The update and the tick use the handle directly, so neither may run with
// it afterwards.
void remove_source_status(source_status *status)
{
    if (!status)
        return;
    {
        std::lock_guard<std::mutex> guard(registry().lock);
        std::vector<source_status *> &sources = registry().sources;
        sources.erase(std::remove(sources.begin(), sources.end(), status), sources.end());
    }
    delete status;
}

void publish_source_outlet(source_status *status, void *outlet)
{
    if (!status)
        return;
    // A report calls the consumer query under this same lock, so taking it waits for a query still
    // running on the old outlet.
    std::lock_guard<std::mutex> guard(registry().lock);
    status->outlet = outlet;
}

void answer_consumers_with(bool (*query)(void *outlet))
{
    std::lock_guard<std::mutex> guard(registry().lock);
    registry().consumer_query = query;
}

void publish_source_settings(source_status *status, const char *stream_name, const char *stream_id,
                             output_kind counted, bool auto_start)
{
    if (!status)
        return;
    std::lock_guard<std::mutex> guard(registry().lock);
    // Null becomes empty text, because a std::string must not be assigned a null pointer.
    status->stream_name = stream_name ? stream_name : "";
    status->stream_id = stream_id ? stream_id : "";
    status->counted = counted;
    status->auto_start = auto_start;
}

void publish_source_tick(source_status *status, int32_t frame_number,
                         const auto_start_state &start_watch)
{
    if (!status)
        return;
    // Stored ahead of the early return, so the frame number advances on ticks without a request
    // too.
    status->frame_number = frame_number;
    // Nearly every tick ends here: no lock while automatic start asked for nothing new.
    if (start_watch.requests_made == status->requests_announced)
        return;
    // Compared by count, not queued: if the count goes from 2 to 4 between two ticks, one event
    // goes out, describing the last request, and the status then shows 4.
    status->requests_announced = start_watch.requests_made;
    source_report report;
    {
        std::lock_guard<std::mutex> guard(registry().lock);
        // The count, output, request and reason change together under the lock, so no report pairs
        // one request with another's reason.
        status->requests_made = start_watch.requests_made;
        status->last_request_output = static_cast<output_kind>(start_watch.last_request_output);
        status->last_request = static_cast<output_request>(start_watch.last_request);
        status->last_request_reason = static_cast<request_reason>(start_watch.last_request_reason);
        report = report_of(*status);
    }
    // Sent from the copy after the registry's lock is released, so a status request need not wait
    // for the websocket call.
    emit_request_event(report, frame_number);
}

std::vector<source_report> report_sources()
{
    std::lock_guard<std::mutex> guard(registry().lock);
    std::vector<source_report> reports;
    reports.reserve(registry().sources.size());
    for (const source_status *status : registry().sources)
        reports.push_back(report_of(*status));
    return reports;
}

void write_status_response(obs_data_t *response)
{
    if (!response)
        return;
    obs_data_set_string(response, "pluginVersion", KELVANE_VERSION);
    obs_data_array_t *sources = obs_data_array_create();
    // The reports are copies, so the answer is built without the registry's lock.
    for (const source_report &report : report_sources()) {
        obs_data_t *item = obs_data_create();
        write_identity(item, report);
        obs_data_set_bool(item, "linked", report.linked);
        obs_data_set_bool(item, "hasConsumers", report.consumers);
        obs_data_set_int(item, "frameNumber", report.frame_number);
        obs_data_set_string(item, "countedOutput", output_name(report.counted));
        obs_data_set_bool(item, "autoStart", report.auto_start);
        obs_data_t *last = obs_data_create();
        write_request(last, report);
        obs_data_set_int(last, "requestsMade", report.requests_made);
        obs_data_set_obj(item, "autoStartLastRequest", last);
        // The parent object holds its own reference after the set, so ours is dropped; the same
        // goes for each item and for the array.
        obs_data_release(last);
        obs_data_array_push_back(sources, item);
        obs_data_release(item);
    }
    // Set even with no sources, so a script finds an empty array rather than no key.
    obs_data_set_array(response, "sources", sources);
    obs_data_array_release(sources);
}

void start_vendor_requests()
{
    {
        std::lock_guard<std::mutex> guard(websocket().lock);
        // A vendor already in place makes a repeated call do nothing.
        if (websocket().vendor)
            return;
    }
    // The host calls this once, after every module loaded; the lock is taken only to publish
    // the result, and the log lines are written without it.
    proc_handler_t *global = obs_get_proc_handler();
    calldata_t call = {};
    proc_handler_t *handler = nullptr;
    if (global && proc_handler_call(global, "obs_websocket_api_get_ph", &call))
        handler = static_cast<proc_handler_t *>(calldata_ptr(&call, "ph"));
    calldata_free(&call);
    if (!handler) {
        blog(LOG_INFO, "Kelvane: the host has no obs-websocket; scripts cannot ask Kelvane "
                       "sources for their status over the websocket");
        return;
    }

    calldata_t vendor_call = {};
    calldata_set_string(&vendor_call, "name", VENDOR_NAME);
    proc_handler_call(handler, "vendor_register", &vendor_call);
    // Stays null when the procedure is absent or refuses, so this one check covers both.
    void *vendor = calldata_ptr(&vendor_call, "vendor");
    calldata_free(&vendor_call);
    if (!vendor) {
        blog(LOG_WARNING, "Kelvane: obs-websocket refused the vendor \"%s\"", VENDOR_NAME);
        return;
    }

    // A local is enough, since the websocket copies it during the call below.
    websocket_request_callback callback = {answer_status, nullptr};
    calldata_t request_call = {};
    calldata_set_string(&request_call, "type", STATUS_REQUEST);
    calldata_set_ptr(&request_call, "callback", &callback);
    const bool registered =
        call_websocket(handler, vendor, "vendor_request_register", &request_call);
    calldata_free(&request_call);
    // A refused request does not end the start: the vendor is kept, and automatic start's events
    // still go out.
    if (!registered)
        blog(LOG_WARNING, "Kelvane: obs-websocket refused the request \"%s\"", STATUS_REQUEST);

    bool watch_exit = false;
    {
        std::lock_guard<std::mutex> guard(websocket().lock);
        websocket_state &state = websocket();
        state.handler = handler;
        state.vendor = vendor;
        // Decided under the lock, acted on after it, so the front end is not called with the lock
        // held.
        watch_exit = !state.exit_watched;
        state.exit_watched = true;
    }
    if (watch_exit)
        obs_frontend_add_event_callback(on_frontend_event, nullptr);
    blog(LOG_INFO, "Kelvane: vendor \"%s\" registered with obs-websocket", VENDOR_NAME);
}

void stop_vendor_requests()
{
    bool exit_watched = false;
    {
        std::lock_guard<std::mutex> guard(websocket().lock);
        websocket_state &state = websocket();
        // Taken and cleared in one step, so a second stop removes nothing.
        exit_watched = state.exit_watched;
        state.exit_watched = false;
        state.handler = nullptr;
        state.vendor = nullptr;
    }
    // Outside the lock: the front end may be calling on_frontend_event, which takes it.
    if (exit_watched)
        obs_frontend_remove_event_callback(on_frontend_event, nullptr);
}
