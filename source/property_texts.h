// The texts of the property sheet, one row per label: the key it has in the locale files
// (data/locale/<locale>.ini) and the English text shown when no locale file answers (a plug-in
// folder without its data). A label's help, the property's long description, is the locale
// entry "<key>.Description"; without one the property has none.
//
// A new property takes one row here, its key and help in data/locale/en-US.ini (and in the other
// locales when they can be written), and property_label / describe_property where it is added.
#pragma once

#include <obs-module.h>

struct property_text {
    const char *key;
    const char *english;
};

constexpr property_text FRAMES_TO_COUNT_TEXT{"FramesToCount", "Frames to count"};
constexpr property_text RECORDED_TEXT{"Recorded", "Recorded"};
constexpr property_text STREAMED_TEXT{"Streamed", "Streamed"};
constexpr property_text AUTO_START_TEXT{"AutoStart", "Automatically start/stop"};
constexpr property_text STREAM_NAME_TEXT{"StreamName", "Name"};
constexpr property_text STREAM_ID_TEXT{"StreamId", "Id"};
constexpr property_text SHOW_FRAME_TEXT{"ShowFrame", "Show frame"};
constexpr property_text SHOW_TIME_TEXT{"ShowTime", "Show system time"};
constexpr property_text FONT_SIZE_TEXT{"FontSize", "Font size"};
constexpr property_text TEXT_COLOR_TEXT{"TextColor", "Text color"};
constexpr property_text TEXT_OUTLINE_TEXT{"TextOutline", "Text outline"};
constexpr property_text TEXT_SHADOW_TEXT{"TextShadow", "Text shadow"};
constexpr property_text LINK_TEXT{"Link", "Link"};
constexpr property_text UNREACHABLE_STOP_TEXT{"UnreachableStop",
                                              "Stop after consumers unreachable (s, 0 = never)"};
constexpr property_text HOLD_OFF_TEXT{"HoldOff", "Consumer gap hold-off (s, 0 = none)"};
constexpr property_text SHOW_CODE_TEXT{"ShowCode", "Show frame code"};
constexpr property_text CODE_MODULE_TEXT{"CodeModule", "Frame code module size"};
constexpr property_text RECORDING_EVENTS_TEXT{"RecordingEvents", "Publish recording events"};

// Every row, for the check that the English locale file says what the rows say.
constexpr property_text PROPERTY_TEXTS[] = {
    FRAMES_TO_COUNT_TEXT,
    RECORDED_TEXT,
    STREAMED_TEXT,
    AUTO_START_TEXT,
    STREAM_NAME_TEXT,
    STREAM_ID_TEXT,
    SHOW_FRAME_TEXT,
    SHOW_TIME_TEXT,
    FONT_SIZE_TEXT,
    TEXT_COLOR_TEXT,
    TEXT_OUTLINE_TEXT,
    TEXT_SHADOW_TEXT,
    LINK_TEXT,
    RECORDING_EVENTS_TEXT,
    UNREACHABLE_STOP_TEXT,
    HOLD_OFF_TEXT,
    SHOW_CODE_TEXT,
    CODE_MODULE_TEXT,
};

// The label in the host's locale, else the English text.
const char *property_label(const property_text &text);
// Gives the property its help in the host's locale, when the locale files have one; a null
// property (the host refused to add it) is left alone.
void describe_property(obs_property_t *property, const property_text &text);
