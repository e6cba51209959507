// A stand-in for the host's front-end library (obs-frontend-api), for a host program that runs
// libobs without the host's user interface. It answers the recording and streaming state the test
// host sets with front_end_standin_set_recording, and tells the registered event callbacks about
// each change the way the front end does. Start and stop requests change nothing: the sources
// of the test host do not start outputs themselves.
#include <mutex>
#include <utility>
#include <vector>

#include <obs-frontend-api.h>

namespace
{

struct front_end_state {
    std::mutex lock;
    bool recording = false;
    bool streaming = false;
    std::vector<std::pair<obs_frontend_event_cb, void *>> callbacks;
};

front_end_state &state()
{
    static front_end_state shared;
    return shared;
}

void tell(obs_frontend_event event)
{
    std::vector<std::pair<obs_frontend_event_cb, void *>> callbacks;
    {
        std::lock_guard<std::mutex> guard(state().lock);
        callbacks = state().callbacks;
    }
    for (const auto &callback : callbacks)
        callback.first(event, callback.second);
}

} // namespace

extern "C" {

EXPORT void front_end_standin_set_recording(bool active)
{
    tell(active ? OBS_FRONTEND_EVENT_RECORDING_STARTING : OBS_FRONTEND_EVENT_RECORDING_STOPPING);
    {
        std::lock_guard<std::mutex> guard(state().lock);
        state().recording = active;
    }
    tell(active ? OBS_FRONTEND_EVENT_RECORDING_STARTED : OBS_FRONTEND_EVENT_RECORDING_STOPPED);
}

void obs_frontend_add_event_callback(obs_frontend_event_cb callback, void *private_data)
{
    std::lock_guard<std::mutex> guard(state().lock);
    state().callbacks.emplace_back(callback, private_data);
}

void obs_frontend_remove_event_callback(obs_frontend_event_cb callback, void *private_data)
{
    std::lock_guard<std::mutex> guard(state().lock);
    auto &callbacks = state().callbacks;
    for (auto it = callbacks.begin(); it != callbacks.end(); ++it) {
        if (it->first == callback && it->second == private_data) {
            callbacks.erase(it);
            return;
        }
    }
}

bool obs_frontend_recording_active(void)
{
    std::lock_guard<std::mutex> guard(state().lock);
    return state().recording;
}

bool obs_frontend_recording_paused(void)
{
    return false;
}

bool obs_frontend_streaming_active(void)
{
    std::lock_guard<std::mutex> guard(state().lock);
    return state().streaming;
}

// The test host records nothing: it has no recording output to name a file.
obs_output_t *obs_frontend_get_recording_output(void)
{
    return nullptr;
}

void obs_frontend_recording_start(void) {}

void obs_frontend_recording_stop(void) {}

void obs_frontend_streaming_start(void) {}

void obs_frontend_streaming_stop(void) {}

} // extern "C"
