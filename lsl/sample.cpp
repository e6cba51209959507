// The stream description of the sample's channels.
#include "lsl/sample.h"

// A false return undoes nothing: elements appended before the failure stay in the info's
// description.
bool describe_channels(lsl_streaminfo info)
{
    lsl_xml_ptr description = lsl_get_desc(info);
    if (!description)
        return false;
    lsl_xml_ptr channels = lsl_append_child(description, "channels");
    if (!channels)
        return false;
    // Table order becomes element order, so the first "channel" describes values[0], frame_time,
    // and the third values[2], frame_dtime.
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
