// Module-wide: the recording and streaming events the host's front end announced, each with the
// file the recording output writes and the moment it came, for every instance that
// publishes them (lsl/recording_events.h) to take at its next tick. Events arrive on the host's
// UI thread while instances tick on its graphics thread; everything here is safe from both.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <obs-frontend-api.h>

#include "autostart/output_watch.h"

enum class recording_event { started, paused, resumed, stopped };

struct journal_entry {
    // Counted from 1 since the module loaded.
    uint64_t sequence;
    recording_event event;
    output_kind output;
    // The file the recording output writes, as the host reports it; empty for streaming, or
    // when the host names none.
    std::string path;
    // Seconds on the steady clock (std::chrono::steady_clock) when the front end announced it;
    // lsl/ moves it onto LSL's clock.
    double announced_at;
};

// The front end's event hook (module/frontend_events.cpp) hands every event here.
void note_frontend_event(enum obs_frontend_event event);
// The sequence number of the newest entry, 0 while there is none; cheap enough for every tick.
uint64_t newest_journal_sequence();
// The entries newer than that sequence number that are still kept (the newest few dozen).
std::vector<journal_entry> journal_since(uint64_t sequence);
// Module unload: forgets every entry.
void clear_recording_journal();

// "started", "paused", "resumed", "stopped".
const char *recording_event_name(recording_event event);
