// The host's procedure handlers (obs_get_proc_handler, proc_handler_call, calldata) and, behind
// the global one, a stand-in for obs-websocket's vendor interface: vendors, their requests and
// their events, as obs-websocket 5 offers them to plug-ins. Also the names of sources
// (obs_source_get_name) that the answers carry.
#include "host_standin.h"

#include <cstring>
#include <deque>
#include <map>
#include <mutex>

#include <callback/calldata.h>
#include <callback/proc.h>

#include "host_internal.h"

struct proc_handler {
    bool global;
};

struct obs_source {
    std::string name;
};

namespace
{

// Read through an untyped pointer from the call data, so the member order must match the struct
// the plug-in passes. `data` goes back to the callback unchanged and must stay valid as long as
// the request can be called.
struct websocket_request {
    void (*callback)(obs_data_t *request, obs_data_t *response, void *data);
    void *data;
};

struct vendor_record {
    std::string name;
    std::map<std::string, websocket_request> requests;
};

struct websocket_state {
    // Emitting or copying an event takes the settings lock while this one is held, so code that
    // holds the settings lock must not go on to take this one.
    std::recursive_mutex lock;
    bool installed = false;
    // A vendor's handle is the address of its record. A deque does not move its elements on
    // push_back, so earlier handles stay valid as vendors are added; a vector could move them.
    std::deque<vendor_record> vendors;
    std::vector<host_websocket_event> events;
    // Names of the procedures called on either handler, logged before any check, so refused calls
    // appear as well.
    std::vector<std::string> calls;
};

websocket_state &websocket()
{
    static websocket_state state;
    return state;
}

// The two handlers are told apart by address in proc_handler_call, so these objects themselves
// must be handed out, not copies.
proc_handler global_handler{true};
proc_handler websocket_handler{false};

// A calldata's stack here: entries of (name length, name, size, bytes), each length a size_t,
// ended by a zero name length. Only these functions read it; calldata_free releases it.
size_t read_size(const uint8_t *at)
{
    // Copied bytewise because names have arbitrary length and leave the following sizes unaligned.
    size_t value;
    std::memcpy(&value, at, sizeof(value));
    return value;
}

// Walks the entries from the start until the name matches or the zero length ends the list. On
// success `offset` is where the value's bytes begin; otherwise neither output is touched.
bool find_entry(const calldata_t *data, const char *name, size_t *offset, size_t *size)
{
    if (!data || !data->stack)
        return false;
    size_t at = 0;
    while (at + sizeof(size_t) <= data->size) {
        const size_t name_length = read_size(data->stack + at);
        if (name_length == 0)
            return false;
        const char *entry_name = reinterpret_cast<const char *>(data->stack + at + sizeof(size_t));
        const size_t size_at = at + sizeof(size_t) + name_length;
        const size_t entry_size = read_size(data->stack + size_at);
        const size_t bytes_at = size_at + sizeof(size_t);
        // Stored names have no terminator, so the lengths are compared first and memcmp then stays
        // inside both names.
        if (std::strlen(name) == name_length && std::memcmp(entry_name, name, name_length) == 0) {
            *offset = bytes_at;
            *size = entry_size;
            return true;
        }
        at = bytes_at + entry_size;
    }
    return false;
}

// Compares addresses only and never reads through the given pointer, so null or a foreign pointer
// simply yields null.
vendor_record *vendor_of(void *vendor)
{
    for (vendor_record &record : websocket().vendors)
        if (&record == vendor)
            return &record;
    return nullptr;
}

void set_success(calldata_t *call, bool success)
{
    calldata_set_bool(call, "success", success);
}

// Carries out one procedure of the websocket handler. Results go back through the call data: a
// "vendor" pointer for vendor_register, a "success" flag for the others.
void call_websocket(const char *name, calldata_t *call)
{
    websocket_state &state = websocket();
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    state.calls.push_back(name);
    const std::string procedure = name;
    // Handled ahead of the common checks because the caller has no vendor handle yet and passes no
    // request or event type.
    if (procedure == "vendor_register") {
        const char *vendor_name = calldata_string(call, "name");
        for (const vendor_record &record : state.vendors)
            if (vendor_name && record.name == vendor_name) {
                // obs-websocket refuses a second vendor of the same name.
                calldata_set_ptr(call, "vendor", nullptr);
                return;
            }
        state.vendors.push_back(vendor_record{vendor_name ? vendor_name : "", {}});
        calldata_set_ptr(call, "vendor", &state.vendors.back());
        return;
    }
    vendor_record *vendor = vendor_of(calldata_ptr(call, "vendor"));
    const char *type = calldata_string(call, "type");
    if (!vendor || !type) {
        host_record_fault(procedure + " without a registered vendor or a type");
        set_success(call, false);
        return;
    }
    if (procedure == "vendor_request_register") {
        auto *callback = static_cast<websocket_request *>(calldata_ptr(call, "callback"));
        // The first registration of a type wins. A second one leaves the stored callback alone and
        // reports false, as does a missing callback.
        const bool fresh = callback && vendor->requests.count(type) == 0;
        if (fresh)
            vendor->requests[type] = *callback;
        set_success(call, fresh);
    } else if (procedure == "vendor_request_unregister") {
        // erase returns how many keys it removed, so a type that was not registered reports false.
        set_success(call, vendor->requests.erase(type) == 1);
    } else if (procedure == "vendor_event_emit") {
        auto *event_data = static_cast<obs_data_t *>(calldata_ptr(call, "data"));
        // Despite its name this shares the emitter's object: a reference is added and then handed
        // to the wrapper. An event without data keeps a null wrapper.
        host_settings copy;
        if (event_data) {
            obs_data_addref(event_data);
            copy.reset(event_data);
        }
        state.events.push_back(host_websocket_event{vendor->name, type, std::move(copy)});
        set_success(call, true);
    } else {
        set_success(call, false);
    }
}

} // namespace

void calldata_set_data(calldata_t *data, const char *name, const void *in, size_t new_size)
{
    if (!data || !name)
        return;
    size_t offset = 0;
    size_t size = 0;
    // An entry of the same size is overwritten in place, which keeps the buffer and the pointers
    // into it valid.
    if (find_entry(data, name, &offset, &size) && size == new_size) {
        if (new_size)
            std::memcpy(data->stack + offset, in, new_size);
        return;
    }
    // A match here means the size differs. Entries are packed back to back, so a value cannot grow
    // or shrink without moving those behind it.
    if (find_entry(data, name, &offset, &size)) {
        host_record_fault(std::string("calldata entry \"") + name + "\" written with a new size");
        return;
    }
    // The end marker is overwritten by the new entry and written again after it.
    const size_t used = data->size ? data->size - sizeof(size_t) : 0;
    const size_t name_length = std::strlen(name);
    // The three sizes are the name length, the value size and the end marker. With 8-byte sizes, a
    // one-byte "success" in an empty calldata needs 24 + 7 + 1 = 32 bytes; the next entry then
    // starts at 32 - 8 = 24.
    const size_t needed = used + 3 * sizeof(size_t) + name_length + new_size;
    auto *stack = static_cast<uint8_t *>(bmalloc(needed));
    if (used)
        std::memcpy(stack, data->stack, used);
    size_t at = used;
    std::memcpy(stack + at, &name_length, sizeof(size_t));
    at += sizeof(size_t);
    std::memcpy(stack + at, name, name_length);
    at += name_length;
    std::memcpy(stack + at, &new_size, sizeof(size_t));
    at += sizeof(size_t);
    if (new_size)
        std::memcpy(stack + at, in, new_size);
    at += new_size;
    const size_t end = 0;
    std::memcpy(stack + at, &end, sizeof(size_t));
    // Freed only after its entries were copied. A fixed buffer belongs to the caller and is left
    // alone.
    if (data->stack && !data->fixed)
        bfree(data->stack);
    data->stack = stack;
    data->size = needed;
    data->capacity = needed;
    // The buffer now comes from bmalloc, so it has to be treated as one that is freed.
    data->fixed = false;
}

bool calldata_get_data(const calldata_t *data, const char *name, void *out, size_t size)
{
    size_t offset = 0;
    size_t stored = 0;
    // The stored size must equal the requested one exactly; otherwise `out` is left untouched.
    if (!name || !find_entry(data, name, &offset, &stored) || stored != size)
        return false;
    std::memcpy(out, data->stack + offset, size);
    return true;
}

bool calldata_get_string(const calldata_t *data, const char *name, const char **str)
{
    size_t offset = 0;
    size_t stored = 0;
    // The result points into the calldata's buffer, so it is good only until an added entry
    // replaces that buffer. An entry of size zero is found but gives a null string.
    if (!name || !find_entry(data, name, &offset, &stored))
        return false;
    *str = stored ? reinterpret_cast<const char *>(data->stack + offset) : nullptr;
    return true;
}

proc_handler_t *obs_get_proc_handler(void)
{
    return &global_handler;
}

bool proc_handler_call(proc_handler_t *handler, const char *name, calldata_t *params)
{
    if (!handler || !name || !params)
        return false;
    if (handler == &global_handler) {
        std::lock_guard<std::recursive_mutex> guard(websocket().lock);
        websocket().calls.push_back(name);
        // Without an installed websocket the lookup fails like an unknown procedure, though the
        // call has already been logged.
        if (std::strcmp(name, "obs_websocket_api_get_ph") != 0 || !websocket().installed)
            return false;
        calldata_set_ptr(params, "ph", &websocket_handler);
        return true;
    }
    if (handler == &websocket_handler) {
        call_websocket(name, params);
        // True means only that the handler took the call. Whether the procedure succeeded is in
        // the call data.
        return true;
    }
    host_record_fault(std::string("proc_handler_call on a handler the host never handed out: ") +
                      name);
    return false;
}

const char *obs_source_get_name(const obs_source_t *source)
{
    return source ? source->name.c_str() : nullptr;
}

obs_source_t *host_named_source(const std::string &name)
{
    // Kept for the whole run: a test's instance may outlive the test's own records.
    static std::deque<obs_source> sources;
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    // Each call adds a new source, even for a name used before, and the deque keeps the addresses
    // handed out earlier valid.
    sources.push_back(obs_source{name});
    return &sources.back();
}

void host_install_websocket(bool installed)
{
    std::lock_guard<std::recursive_mutex> guard(websocket().lock);
    websocket().installed = installed;
}

std::vector<std::string> host_websocket_vendors()
{
    std::lock_guard<std::recursive_mutex> guard(websocket().lock);
    std::vector<std::string> names;
    for (const vendor_record &record : websocket().vendors)
        names.push_back(record.name);
    return names;
}

std::vector<std::string> host_websocket_requests(const std::string &vendor)
{
    std::lock_guard<std::recursive_mutex> guard(websocket().lock);
    std::vector<std::string> names;
    for (const vendor_record &record : websocket().vendors)
        if (record.name == vendor)
            for (const auto &request : record.requests)
                names.push_back(request.first);
    return names;
}

host_settings host_websocket_call(const std::string &vendor, const std::string &request,
                                  obs_data_t *request_data)
{
    // Copied out under the lock so that the callback runs without it, and can be invoked even if
    // the request is unregistered meanwhile.
    websocket_request found{nullptr, nullptr};
    {
        std::lock_guard<std::recursive_mutex> guard(websocket().lock);
        for (const vendor_record &record : websocket().vendors)
            if (record.name == vendor && record.requests.count(request))
                found = record.requests.at(request);
    }
    // An unknown vendor or request gives a null result, distinct from the empty response of a
    // callback that wrote nothing.
    if (!found.callback)
        return nullptr;
    // As obs-websocket does, on the caller's thread (its own), with a fresh response object.
    host_settings response(obs_data_create());
    // Declared outside the branch so that the substitute request lives until the callback has
    // returned.
    host_settings empty_request;
    if (!request_data) {
        empty_request.reset(obs_data_create());
        request_data = empty_request.get();
    }
    found.callback(request_data, response.get(), found.data);
    return response;
}

std::vector<host_websocket_event> host_websocket_events()
{
    std::lock_guard<std::recursive_mutex> guard(websocket().lock);
    std::vector<host_websocket_event> copies;
    for (const host_websocket_event &event : websocket().events) {
        host_settings data;
        if (event.data) {
            // Each returned event gets its own reference, so its data outlives a reset that clears
            // the stored events.
            obs_data_addref(event.data.get());
            data.reset(event.data.get());
        }
        copies.push_back(host_websocket_event{event.vendor, event.type, std::move(data)});
    }
    return copies;
}

std::vector<std::string> host_websocket_calls()
{
    std::lock_guard<std::recursive_mutex> guard(websocket().lock);
    return websocket().calls;
}

void reset_websocket_service()
{
    std::lock_guard<std::recursive_mutex> guard(websocket().lock);
    websocket().installed = false;
    // Vendor handles given out earlier stop being valid here, so a plug-in has to register again
    // after a reset.
    websocket().vendors.clear();
    websocket().events.clear();
    websocket().calls.clear();
}
