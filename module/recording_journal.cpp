// The journal of the front end's recording and streaming events.
#include "module/recording_journal.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>

#include <obs-module.h>

namespace
{

// Instances take the journal at every tick; a few dozen entries outlast any pause between ticks.
constexpr size_t JOURNAL_ENTRIES_KEPT = 64;

struct journal_state {
    std::mutex lock;
    std::deque<journal_entry> entries;
    uint64_t sequence = 0;
    // The file of the current recording, from its start to its stop.
    std::string recording_path;
};

journal_state &journal()
{
    static journal_state state;
    return state;
}

std::atomic<uint64_t> newest_sequence{0};

// The file the recording output writes: its "path" setting (the host's simple and advanced
// modes' file outputs), else its "url" (the advanced mode's custom FFmpeg output).
std::string recording_output_path()
{
    std::string path;
    obs_output_t *output = obs_frontend_get_recording_output();
    if (!output)
        return path;
    obs_data_t *settings = obs_output_get_settings(output);
    if (settings) {
        const char *text = obs_data_get_string(settings, "path");
        if (!text || !*text)
            text = obs_data_get_string(settings, "url");
        if (text)
            path = text;
        obs_data_release(settings);
    }
    obs_output_release(output);
    return path;
}

void append(recording_event event, output_kind output, const std::string &path)
{
    const double now =
        std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    std::lock_guard<std::mutex> guard(journal().lock);
    journal_state &state = journal();
    state.entries.push_back({++state.sequence, event, output, path, now});
    while (state.entries.size() > JOURNAL_ENTRIES_KEPT)
        state.entries.pop_front();
    newest_sequence = state.sequence;
}

std::string current_recording_path()
{
    std::lock_guard<std::mutex> guard(journal().lock);
    return journal().recording_path;
}

} // namespace

void note_frontend_event(enum obs_frontend_event event)
{
    switch (event) {
    case OBS_FRONTEND_EVENT_RECORDING_STARTED: {
        // Asked here, on the UI thread, where the host set the output up.
        const std::string path = recording_output_path();
        {
            std::lock_guard<std::mutex> guard(journal().lock);
            journal().recording_path = path;
        }
        append(recording_event::started, RECORDING_OUTPUT, path);
        break;
    }
    case OBS_FRONTEND_EVENT_RECORDING_PAUSED:
        append(recording_event::paused, RECORDING_OUTPUT, current_recording_path());
        break;
    case OBS_FRONTEND_EVENT_RECORDING_UNPAUSED:
        append(recording_event::resumed, RECORDING_OUTPUT, current_recording_path());
        break;
    case OBS_FRONTEND_EVENT_RECORDING_STOPPED: {
        std::string path = current_recording_path();
        if (path.empty())
            path = recording_output_path();
        append(recording_event::stopped, RECORDING_OUTPUT, path);
        break;
    }
    case OBS_FRONTEND_EVENT_STREAMING_STARTED:
        append(recording_event::started, STREAMING_OUTPUT, std::string());
        break;
    case OBS_FRONTEND_EVENT_STREAMING_STOPPED:
        append(recording_event::stopped, STREAMING_OUTPUT, std::string());
        break;
    default:
        break;
    }
}

uint64_t newest_journal_sequence()
{
    return newest_sequence;
}

std::vector<journal_entry> journal_since(uint64_t sequence)
{
    std::vector<journal_entry> entries;
    std::lock_guard<std::mutex> guard(journal().lock);
    for (const journal_entry &entry : journal().entries)
        if (entry.sequence > sequence)
            entries.push_back(entry);
    return entries;
}

void clear_recording_journal()
{
    std::lock_guard<std::mutex> guard(journal().lock);
    journal().entries.clear();
    journal().recording_path.clear();
    // The sequence keeps counting: an instance that outlives an unload and a load sees only new
    // entries.
}

const char *recording_event_name(recording_event event)
{
    switch (event) {
    case recording_event::started:
        return "started";
    case recording_event::paused:
        return "paused";
    case recording_event::resumed:
        return "resumed";
    case recording_event::stopped:
        break;
    }
    return "stopped";
}
