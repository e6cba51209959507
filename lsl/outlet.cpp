// The instance's LSL outlet: one stream of (frame time, frame number, frame interval) samples.
#include "lsl/lsl.h"

namespace
{

struct channel_row {
    const char *label;
    const char *unit;
    const char *type;
};

// In sample order; a recorder reads the meaning of each channel from these.
constexpr channel_row CHANNEL_ROWS[STREAM_CHANNEL_COUNT] = {
    {"frame_time", "seconds", "timestamp"},
    {"frame_num", "integer", "frameID"},
    {"frame_dtime", "seconds", "time_diff"},
};

bool describe_channels(lsl_streaminfo info)
{
    lsl_xml_ptr description = lsl_get_desc(info);
    if (!description)
        return false;
    lsl_xml_ptr channels = lsl_append_child(description, "channels");
    if (!channels)
        return false;
    for (const channel_row &row : CHANNEL_ROWS) {
        lsl_xml_ptr channel = lsl_append_child(channels, "channel");
        if (!channel)
            return false;
        if (!lsl_append_child_value(channel, "label", row.label) ||
            !lsl_append_child_value(channel, "unit", row.unit) ||
            !lsl_append_child_value(channel, "type", row.type))
            return false;
    }
    return true;
}

} // namespace

void create_outlet(frame_source *record)
{
    const char *name = record->stream_name ? record->stream_name : "";
    const char *id = record->stream_id ? record->stream_id : "";
    blog(LOG_INFO, "Creating LSL outlet: %s %s", name, id);

    if (record->outlet) {
        // Rebuilding would cut off the consumers that are recording this stream.
        if (lsl_have_consumers(record->outlet)) {
            blog(LOG_INFO, "LSL outlet already exists and has consumers");
            return;
        }
        destroy_outlet(record);
    }

    const double rate = video_output_get_frame_rate(obs_get_video());
    lsl_streaminfo info =
        lsl_create_streaminfo(name, STREAM_TYPE, STREAM_CHANNEL_COUNT, rate, cft_double64, id);
    if (!info) {
        blog(LOG_WARNING,
             "Kelvane: LSL rejected the stream description (name \"%s\", id \"%s\"); "
             "no LSL outlet created",
             name, id);
        return;
    }

    if (!describe_channels(info)) {
        blog(LOG_WARNING, "Kelvane: could not describe the LSL channels; no LSL outlet created");
        lsl_destroy_streaminfo(info);
        return;
    }

    record->outlet = lsl_create_outlet(info, 0, OUTLET_MAX_BUFFERED);
    if (record->outlet)
        blog(LOG_INFO, "Created LSL outlet");
    else
        blog(LOG_WARNING,
             "Kelvane: liblsl could not create the LSL outlet (name \"%s\", id \"%s\")", name, id);
    // The outlet holds its own copy of the stream info.
    lsl_destroy_streaminfo(info);
}

void destroy_outlet(frame_source *record)
{
    blog(LOG_INFO, "Destroying LSL outlet");
    if (!record->outlet) {
        blog(LOG_INFO, "no LSL outlet to stop");
        return;
    }
    lsl_destroy_outlet(record->outlet);
    record->outlet = nullptr;
    blog(LOG_INFO, "LSL outlet destroyed");
}
