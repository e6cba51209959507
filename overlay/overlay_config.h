// The overlay's settings as the update parsed them: plain values, read once from the host's
// settings object by the source (source/settings_record.h).
#pragma once

#include <cstdint>

struct overlay_config {
    // "showframe", "showts": the frame line and the time line.
    bool show_frame;
    bool show_time;
    // "fontsize" as stored; configure_overlay holds it to FONT_SIZE_MIN to FONT_SIZE_MAX.
    long long font_size;
    // "color", the colour picker's 32-bit ABGR.
    uint32_t color;
    // "outline", "shadow".
    bool outline;
    bool shadow;
    // "showcode", "codemodule" (held to its range by configure_frame_code).
    bool show_code;
    long long code_module_size;
};
