// The settings of an instance: their defaults, the property sheet, and the update that turns
// them into fields of the record.
#include <cstring>

#include "lsl/lsl.h"
#include "overlay/overlay.h"
#include "source/frame_source.h"

namespace
{

// The seconds of "unreachablestop" and "holdoff" within what the property sheet offers.
uint32_t seconds_setting(long long value, uint32_t most)
{
    if (value <= 0)
        return 0;
    return value > most ? most : static_cast<uint32_t>(value);
}

} // namespace

void write_default_settings(obs_data_t *settings)
{
    obs_data_set_default_string(settings, "name", "OBS");
    obs_data_set_default_string(settings, "id", "ID1");
    obs_data_set_default_bool(settings, "showframe", false);
    obs_data_set_default_bool(settings, "showts", false);
    obs_data_set_default_bool(settings, "link", false);
    obs_data_set_default_int(settings, "fontsize", 30);
    // Opaque white as the positive 32-bit value the colour picker delivers, not -1.
    obs_data_set_default_int(settings, "color", 0xFFFFFFFFLL);
    obs_data_set_default_bool(settings, "outline", false);
    obs_data_set_default_bool(settings, "shadow", false);
    // Automatic start with consumers the network cut off, and with consumers that come and go.
    obs_data_set_default_int(settings, "unreachablestop", 0);
    obs_data_set_default_int(settings, "holdoff", 0);
}

void frame_source_get_defaults(obs_data_t *settings)
{
    write_default_settings(settings);
}

obs_properties_t *frame_source_get_properties(void *data)
{
    (void)data;
    obs_properties_t *properties = obs_properties_create();

    obs_property_t *count_list = obs_properties_add_list(
        properties, "cntlist", "Frames to count", OBS_COMBO_TYPE_LIST, OBS_COMBO_FORMAT_STRING);
    obs_property_list_add_string(count_list, "Recorded", "Recorded");
    obs_property_list_add_string(count_list, "Streamed", "Streamed");

    obs_properties_add_bool(properties, "autostart", "Automatically start/stop");
    obs_properties_add_text(properties, "name", "Name", OBS_TEXT_DEFAULT);
    obs_properties_add_text(properties, "id", "Id", OBS_TEXT_DEFAULT);
    obs_properties_add_bool(properties, "showframe", "Show frame");
    obs_properties_add_bool(properties, "showts", "Show system time");
    obs_properties_add_int(properties, "fontsize", "Font size", FONT_SIZE_MIN, FONT_SIZE_MAX, 1);
    obs_properties_add_color(properties, "color", "Text color");
    obs_properties_add_bool(properties, "outline", "Text outline");
    obs_properties_add_bool(properties, "shadow", "Text shadow");
    obs_properties_add_bool(properties, "link", "Link");
    obs_properties_add_int(properties, "unreachablestop",
                           "Stop after consumers unreachable (s, 0 = never)", 0,
                           UNREACHABLE_STOP_MAX_SECONDS, 1);
    obs_properties_add_int(properties, "holdoff", "Consumer gap hold-off (s, 0 = none)", 0,
                           HOLD_OFF_MAX_SECONDS, 1);
    return properties;
}

void frame_source_update(void *data, obs_data_t *settings)
{
    auto *record = static_cast<frame_source *>(data);
    if (!record)
        return;

    copy_stream_texts(record->lsl, obs_data_get_string(settings, "name"),
                      obs_data_get_string(settings, "id"));

    // Only what defines the stream rebuilds it: a consumer that is reading the stream's info
    // while the outlet is replaced can lose it, and a change of colour or font must not cost
    // the recording its stream.
    if (obs_data_get_bool(settings, "link")) {
        const double rate = stream_frame_rate();
        if (outlet_out_of_date(record->lsl, rate))
            create_outlet(record->lsl, rate);
    } else {
        destroy_outlet(record->lsl);
    }

    const char *count_choice = obs_data_get_string(settings, "cntlist");
    record->count_streamed = count_choice && std::strcmp(count_choice, "Streamed") == 0;
    record->count_recorded = !record->count_streamed;

    record->auto_start = obs_data_get_bool(settings, "autostart");
    record->auto_start_watch.unreachable_stop_seconds = seconds_setting(
        obs_data_get_int(settings, "unreachablestop"), UNREACHABLE_STOP_MAX_SECONDS);
    record->auto_start_watch.hold_off_seconds =
        seconds_setting(obs_data_get_int(settings, "holdoff"), HOLD_OFF_MAX_SECONDS);

    if (obs_data_get_bool(settings, "showframe") || obs_data_get_bool(settings, "showts")) {
        if (!configure_overlay(&record->overlay, settings))
            return;
    }
    reconcile_display_flags(&record->overlay, settings);
}
