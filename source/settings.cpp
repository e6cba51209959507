// The settings of an instance: their defaults, the property sheet, and the update that turns
// them into fields of the record.
#include <cstring>

#include "lsl/lsl.h"
#include "overlay/overlay.h"
#include "source/frame_source.h"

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
    obs_properties_add_bool(properties, "showcode", "Show frame code");
    obs_properties_add_int(properties, "codemodule", "Frame code module size",
                           FRAME_CODE_MODULE_SIZE_MIN, FRAME_CODE_MODULE_SIZE_MAX, 1);
    obs_properties_add_bool(properties, "link", "Link");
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

    configure_frame_code(&record->overlay, settings);
    if (obs_data_get_bool(settings, "showframe") || obs_data_get_bool(settings, "showts")) {
        if (!configure_overlay(&record->overlay, settings))
            return;
    }
    reconcile_display_flags(&record->overlay, settings);
}
