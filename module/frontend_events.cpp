// The front-end event hook that module load registers.
#include "module/frontend_events.h"

#include <mutex>

#include <obs-frontend-api.h>

#include "autostart/output_watch.h"
#include "module/recording_journal.h"

namespace
{

std::mutex hook_lock;
bool hook_registered = false;

void on_frontend_event(enum obs_frontend_event event, void *data)
{
    (void)data;
    note_output_event(event);
    // The journal asks the front end for the recording's file: no lock of ours is held here.
    note_frontend_event(event);
}

} // namespace

void start_output_watch()
{
    std::lock_guard<std::mutex> guard(hook_lock);
    if (hook_registered)
        return;
    obs_frontend_add_event_callback(on_frontend_event, nullptr);
    hook_registered = true;
}

void stop_output_watch()
{
    std::lock_guard<std::mutex> guard(hook_lock);
    if (hook_registered)
        obs_frontend_remove_event_callback(on_frontend_event, nullptr);
    hook_registered = false;
    clear_output_watch();
    clear_recording_journal();
}
