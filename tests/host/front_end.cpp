// The front end's recording and streaming controls: queries answer from the state a test set,
// requests are recorded and change that state only when the test asks for it. Event callbacks are
// kept as the host keeps them and called when a test fires an event. The host calls these from
// its UI and graphics threads at once; so may a test.
#include "host_standin.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include <obs-frontend-api.h>

#include "host_internal.h"

namespace
{

struct event_callback {
    obs_frontend_event_cb callback;
    void *data;
};

struct frontend_state {
    bool recording_active = false;
    bool recording_paused = false;
    bool streaming_active = false;
    bool requests_take_effect = false;
    // Names as static strings: the per-frame queries stay cheap enough for the benchmarks.
    std::vector<const char *> calls;
    std::vector<event_callback> callbacks;
};

// Every tick asks the front end, in every test and benchmark; a spin lock keeps those questions
// cheap, and nothing holds it for more than a few instructions.
class spin_lock
{
  public:
    void lock()
    {
        while (flag.test_and_set(std::memory_order_acquire)) {
        }
    }
    void unlock()
    {
        flag.clear(std::memory_order_release);
    }

  private:
    std::atomic_flag flag = ATOMIC_FLAG_INIT;
};

spin_lock frontend_lock;

frontend_state &frontend()
{
    static frontend_state state;
    return state;
}

bool record(const char *name, bool frontend_state::*flag)
{
    std::lock_guard<spin_lock> guard(frontend_lock);
    frontend().calls.push_back(name);
    return frontend().*flag;
}

// A request; with requests taking effect, the flags it sets.
void request(const char *name, bool active, bool clears_pause, bool frontend_state::*flag)
{
    std::lock_guard<spin_lock> guard(frontend_lock);
    frontend().calls.push_back(name);
    if (!frontend().requests_take_effect)
        return;
    frontend().*flag = active;
    if (clears_pause)
        frontend().recording_paused = false;
}

void set_flag(bool frontend_state::*flag, bool value)
{
    std::lock_guard<spin_lock> guard(frontend_lock);
    frontend().*flag = value;
}

} // namespace

bool obs_frontend_recording_active(void)
{
    return record("obs_frontend_recording_active", &frontend_state::recording_active);
}

bool obs_frontend_recording_paused(void)
{
    return record("obs_frontend_recording_paused", &frontend_state::recording_paused);
}

void obs_frontend_recording_start(void)
{
    request("obs_frontend_recording_start", true, false, &frontend_state::recording_active);
}

void obs_frontend_recording_stop(void)
{
    request("obs_frontend_recording_stop", false, true, &frontend_state::recording_active);
}

bool obs_frontend_streaming_active(void)
{
    return record("obs_frontend_streaming_active", &frontend_state::streaming_active);
}

void obs_frontend_streaming_start(void)
{
    request("obs_frontend_streaming_start", true, false, &frontend_state::streaming_active);
}

void obs_frontend_streaming_stop(void)
{
    request("obs_frontend_streaming_stop", false, false, &frontend_state::streaming_active);
}

void obs_frontend_add_event_callback(obs_frontend_event_cb callback, void *private_data)
{
    std::lock_guard<spin_lock> guard(frontend_lock);
    frontend().callbacks.push_back({callback, private_data});
}

void obs_frontend_remove_event_callback(obs_frontend_event_cb callback, void *private_data)
{
    std::lock_guard<spin_lock> guard(frontend_lock);
    std::vector<event_callback> &callbacks = frontend().callbacks;
    const auto found =
        std::find_if(callbacks.begin(), callbacks.end(), [&](const event_callback &entry) {
            return entry.callback == callback && entry.data == private_data;
        });
    if (found == callbacks.end()) {
        host_record_fault("obs_frontend_remove_event_callback of a callback never added");
        return;
    }
    callbacks.erase(found);
}

void host_set_recording_active(bool active)
{
    set_flag(&frontend_state::recording_active, active);
}

void host_set_recording_paused(bool paused)
{
    set_flag(&frontend_state::recording_paused, paused);
}

void host_set_streaming_active(bool active)
{
    set_flag(&frontend_state::streaming_active, active);
}

void host_set_requests_take_effect(bool take_effect)
{
    set_flag(&frontend_state::requests_take_effect, take_effect);
}

void host_fire_frontend_event(enum obs_frontend_event event)
{
    std::vector<event_callback> callbacks;
    {
        std::lock_guard<spin_lock> guard(frontend_lock);
        callbacks = frontend().callbacks;
    }
    // Outside the lock, as the host calls them: a callback may ask the front end again.
    for (const event_callback &entry : callbacks)
        entry.callback(event, entry.data);
}

size_t host_frontend_event_callbacks()
{
    std::lock_guard<spin_lock> guard(frontend_lock);
    return frontend().callbacks.size();
}

std::vector<std::string> host_frontend_calls()
{
    std::lock_guard<spin_lock> guard(frontend_lock);
    return std::vector<std::string>(frontend().calls.begin(), frontend().calls.end());
}

void host_clear_frontend_calls()
{
    std::lock_guard<spin_lock> guard(frontend_lock);
    frontend().calls.clear();
}

void reset_frontend_service()
{
    std::lock_guard<spin_lock> guard(frontend_lock);
    frontend() = frontend_state();
}
