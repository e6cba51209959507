// Reading the instance's settings by the type each key should have. The host's settings hold any
// type under any key (the websocket sets a string where an integer belongs, a float, a boolean),
// and its typed reads answer a wrong type with 0, empty text or false without a word; here a
// wrong type reads as the key's default, and the update says so once.
#pragma once

#include <cstdint>

#include <obs-module.h>

// The keys whose type is checked, in the order their reports come.
constexpr int CHECKED_SETTING_COUNT = 16;

// What was last reported per key (a fingerprint of the line, 0 for nothing), so that a wrong
// setting is reported when it turns up or changes, not on every update.
struct setting_reports {
    uint64_t wrong_type[CHECKED_SETTING_COUNT];
    uint64_t invisible_color;
};

// Logs each key of the wrong type (key, type found with its value, value used) and a colour whose
// alpha is 0 while a display setting is on; each once until it changes or is put right.
void report_setting_types(setting_reports &reports, obs_data_t *settings);

// The value in force: the setting's own when it has the key's type, the key's default when it
// has another, and the host's empty text, 0 or false when the key is not there at all.
const char *read_text_setting(obs_data_t *settings, const char *key);
long long read_int_setting(obs_data_t *settings, const char *key);
bool read_bool_setting(obs_data_t *settings, const char *key);
