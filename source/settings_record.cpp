// The one place the instance's settings are read from the host's settings object.
#include "source/settings_record.h"

#include <cstring>

#include "module/setting_types.h"

namespace
{

// The seconds of "unreachablestop" and "holdoff" within what the property sheet offers.
uint32_t seconds_setting(long long value, uint32_t most)
{
    // Zero and negative values both come back as 0, the value that means never or none in the
    // labels.
    if (value <= 0)
        return 0;
    // The comparison widens the limit to long long, so an oversized value is capped before the
    // cast could wrap it: 4294967297 gives the limit, not 1.
    return value > most ? most : static_cast<uint32_t>(value);
}

} // namespace

source_settings parse_source_settings(obs_data_t *settings)
{
    // Value-initialised, so numbers and flags start at zero or false.
    source_settings parsed{};
    const char *name = read_text_setting(settings, "name");
    // A std::string must not be built from a null pointer, so a text that reads as null becomes
    // empty.
    parsed.stream_name = name ? name : "";
    const char *id = read_text_setting(settings, "id");
    parsed.stream_id = id ? id : "";
    const char *count_choice = read_text_setting(settings, "cntlist");
    // Null is tested before strcmp sees it; a null choice counts the recording.
    parsed.counted = count_choice && std::strcmp(count_choice, "Streamed") == 0 ? STREAMING_OUTPUT
                                                                                : RECORDING_OUTPUT;
    parsed.link = read_bool_setting(settings, "link");
    parsed.events = read_bool_setting(settings, "events");
    parsed.auto_start = read_bool_setting(settings, "autostart");
    parsed.unreachable_stop_seconds = seconds_setting(read_int_setting(settings, "unreachablestop"),
                                                      UNREACHABLE_STOP_MAX_SECONDS);
    parsed.hold_off_seconds =
        seconds_setting(read_int_setting(settings, "holdoff"), HOLD_OFF_MAX_SECONDS);

    overlay_config &overlay = parsed.overlay;
    overlay.show_frame = read_bool_setting(settings, "showframe");
    overlay.show_time = read_bool_setting(settings, "showts");
    overlay.font_size = read_int_setting(settings, "fontsize");
    // The cast keeps the low 32 bits, so 0xFFFFFFFF and -1 both give opaque white.
    overlay.color = static_cast<uint32_t>(read_int_setting(settings, "color"));
    overlay.outline = read_bool_setting(settings, "outline");
    overlay.shadow = read_bool_setting(settings, "shadow");
    overlay.show_code = read_bool_setting(settings, "showcode");
    overlay.code_module_size = read_int_setting(settings, "codemodule");
    return parsed;
}
