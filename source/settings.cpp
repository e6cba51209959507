// The settings of an instance: their defaults, the property sheet, and the update that turns
// them into fields of the record.
#include "lsl/lsl.h"
#include "module/setting_types.h"
#include "overlay/overlay.h"
#include "source/frame_source.h"
#include "source/property_texts.h"
#include "source/settings_record.h"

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
    // The frame code under the text (overlay/frame_code.cpp).
    obs_data_set_default_bool(settings, "showcode", false);
    obs_data_set_default_int(settings, "codemodule", FRAME_CODE_MODULE_SIZE_DEFAULT);
}

void frame_source_get_defaults(obs_data_t *settings)
{
    write_default_settings(settings);
}

obs_properties_t *frame_source_get_properties(void *data)
{
    (void)data;
    obs_properties_t *properties = obs_properties_create();

    // Labels and help come from the locale files (source/property_texts.h); the list items'
    // values stay the English words the settings store, whatever the labels say.
    obs_property_t *count_list =
        obs_properties_add_list(properties, "cntlist", property_label(FRAMES_TO_COUNT_TEXT),
                                OBS_COMBO_TYPE_LIST, OBS_COMBO_FORMAT_STRING);
    obs_property_list_add_string(count_list, property_label(RECORDED_TEXT), "Recorded");
    obs_property_list_add_string(count_list, property_label(STREAMED_TEXT), "Streamed");
    describe_property(count_list, FRAMES_TO_COUNT_TEXT);

    describe_property(
        obs_properties_add_bool(properties, "autostart", property_label(AUTO_START_TEXT)),
        AUTO_START_TEXT);
    describe_property(obs_properties_add_text(properties, "name", property_label(STREAM_NAME_TEXT),
                                              OBS_TEXT_DEFAULT),
                      STREAM_NAME_TEXT);
    describe_property(
        obs_properties_add_text(properties, "id", property_label(STREAM_ID_TEXT), OBS_TEXT_DEFAULT),
        STREAM_ID_TEXT);
    describe_property(
        obs_properties_add_bool(properties, "showframe", property_label(SHOW_FRAME_TEXT)),
        SHOW_FRAME_TEXT);
    describe_property(obs_properties_add_bool(properties, "showts", property_label(SHOW_TIME_TEXT)),
                      SHOW_TIME_TEXT);
    describe_property(obs_properties_add_int(properties, "fontsize", property_label(FONT_SIZE_TEXT),
                                             FONT_SIZE_MIN, FONT_SIZE_MAX, 1),
                      FONT_SIZE_TEXT);
    describe_property(
        obs_properties_add_color(properties, "color", property_label(TEXT_COLOR_TEXT)),
        TEXT_COLOR_TEXT);
    describe_property(
        obs_properties_add_bool(properties, "outline", property_label(TEXT_OUTLINE_TEXT)),
        TEXT_OUTLINE_TEXT);
    describe_property(
        obs_properties_add_bool(properties, "shadow", property_label(TEXT_SHADOW_TEXT)),
        TEXT_SHADOW_TEXT);
    describe_property(obs_properties_add_bool(properties, "link", property_label(LINK_TEXT)),
                      LINK_TEXT);
    describe_property(
        obs_properties_add_bool(properties, "events", property_label(RECORDING_EVENTS_TEXT)),
        RECORDING_EVENTS_TEXT);
    describe_property(obs_properties_add_int(properties, "unreachablestop",
                                             property_label(UNREACHABLE_STOP_TEXT), 0,
                                             UNREACHABLE_STOP_MAX_SECONDS, 1),
                      UNREACHABLE_STOP_TEXT);
    describe_property(obs_properties_add_int(properties, "holdoff", property_label(HOLD_OFF_TEXT),
                                             0, HOLD_OFF_MAX_SECONDS, 1),
                      HOLD_OFF_TEXT);
    describe_property(
        obs_properties_add_bool(properties, "showcode", property_label(SHOW_CODE_TEXT)),
        SHOW_CODE_TEXT);
    describe_property(
        obs_properties_add_int(properties, "codemodule", property_label(CODE_MODULE_TEXT),
                               FRAME_CODE_MODULE_SIZE_MIN, FRAME_CODE_MODULE_SIZE_MAX, 1),
        CODE_MODULE_TEXT);
    return properties;
}

void frame_source_update(void *data, obs_data_t *settings)
{
    auto *record = static_cast<frame_source *>(data);
    if (!record)
        return;

    // Once per wrong setting, before anything reads them (each reads as its default then).
    report_setting_types(record->type_reports, settings);

    const source_settings parsed = parse_source_settings(settings);
    copy_stream_texts(record->lsl, parsed.stream_name.c_str(), parsed.stream_id.c_str());
    // Set before the outlet is made: its description names the counted output.
    record->tick.counted = parsed.counted;
    record->lsl.counted = parsed.counted;

    // Only what defines the stream rebuilds it: a consumer that is reading the stream's info
    // while the outlet is replaced can lose it, and a change of colour or font must not cost
    // the recording its stream.
    // The websocket may be asking the outlet for consumers; it lets go before the outlet may go.
    publish_source_outlet(record->status, nullptr);
    if (parsed.link) {
        const double rate = stream_frame_rate();
        if (outlet_out_of_date(record->lsl, rate))
            create_outlet(record->lsl, rate);
    } else {
        destroy_outlet(record->lsl);
    }
    // The recording events stream: only beside a frame stream.
    update_recording_events(record->events, parsed.events, record->lsl);
    publish_source_outlet(record->status, record->lsl.outlet);

    record->tick.auto_start = parsed.auto_start;
    publish_source_settings(record->status, record->lsl.stream_name, record->lsl.stream_id,
                            record->tick.counted, record->tick.auto_start);
    record->tick.start_watch.unreachable_stop_seconds = parsed.unreachable_stop_seconds;
    record->tick.start_watch.hold_off_seconds = parsed.hold_off_seconds;

    configure_frame_code(&record->overlay, parsed.overlay);
    if (parsed.overlay.show_frame || parsed.overlay.show_time) {
        if (!configure_overlay(&record->overlay, parsed.overlay)) {
            // The overlay could not work and switched its display off; the property sheet shows
            // it off too.
            obs_data_set_bool(settings, "showframe", false);
            obs_data_set_bool(settings, "showts", false);
            return;
        }
    }
    reconcile_display_flags(&record->overlay, parsed.overlay);
}
