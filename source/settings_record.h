// An instance's settings as one plain record: parsed once per update from the host's settings
// object, then handed to the LSL side, the automatic start and the overlay.
#pragma once

#include <cstdint>
#include <string>

#include <obs-module.h>

#include "autostart/output_watch.h"
#include "overlay/overlay_config.h"

struct source_settings {
    // "name", "id", copied as they are read: the host's UI thread may write the settings object
    // again while the update runs on its graphics thread, freeing the texts it held.
    std::string stream_name;
    std::string stream_id;
    // "cntlist": STREAMING_OUTPUT for exactly "Streamed", RECORDING_OUTPUT otherwise.
    output_kind counted;
    // "link", "events", "autostart".
    bool link;
    bool events;
    bool auto_start;
    // "unreachablestop", "holdoff", within what the property sheet offers.
    uint32_t unreachable_stop_seconds;
    uint32_t hold_off_seconds;
    overlay_config overlay;
};

// Reads every setting once, each of the wrong type as its default (module/setting_types.h).
source_settings parse_source_settings(obs_data_t *settings);
