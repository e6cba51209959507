// The front end's recording and streaming controls: queries answer from the state a test set,
// requests are recorded and change that state only when the test asks for it.
#include "host_standin.h"

#include <obs-frontend-api.h>

#include "host_internal.h"

namespace
{

struct frontend_state {
    bool recording_active = false;
    bool recording_paused = false;
    bool streaming_active = false;
    bool requests_take_effect = false;
    std::vector<std::string> calls;
};

frontend_state &frontend()
{
    static frontend_state state;
    return state;
}

void record(const char *name)
{
    frontend().calls.push_back(name);
}

} // namespace

bool obs_frontend_recording_active(void)
{
    record("obs_frontend_recording_active");
    return frontend().recording_active;
}

bool obs_frontend_recording_paused(void)
{
    record("obs_frontend_recording_paused");
    return frontend().recording_paused;
}

void obs_frontend_recording_start(void)
{
    record("obs_frontend_recording_start");
    if (frontend().requests_take_effect)
        frontend().recording_active = true;
}

void obs_frontend_recording_stop(void)
{
    record("obs_frontend_recording_stop");
    if (frontend().requests_take_effect) {
        frontend().recording_active = false;
        frontend().recording_paused = false;
    }
}

bool obs_frontend_streaming_active(void)
{
    record("obs_frontend_streaming_active");
    return frontend().streaming_active;
}

void obs_frontend_streaming_start(void)
{
    record("obs_frontend_streaming_start");
    if (frontend().requests_take_effect)
        frontend().streaming_active = true;
}

void obs_frontend_streaming_stop(void)
{
    record("obs_frontend_streaming_stop");
    if (frontend().requests_take_effect)
        frontend().streaming_active = false;
}

void host_set_recording_active(bool active)
{
    frontend().recording_active = active;
}

void host_set_recording_paused(bool paused)
{
    frontend().recording_paused = paused;
}

void host_set_streaming_active(bool active)
{
    frontend().streaming_active = active;
}

void host_set_requests_take_effect(bool take_effect)
{
    frontend().requests_take_effect = take_effect;
}

std::vector<std::string> host_frontend_calls()
{
    return frontend().calls;
}

void host_clear_frontend_calls()
{
    frontend().calls.clear();
}

void reset_frontend_service()
{
    frontend() = frontend_state();
}
