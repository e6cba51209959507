// The recording events stream of an instance.
#include "lsl/recording_events.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include <obs-module.h>

#include "lsl/outlet_disposal.h"
#include "lsl/stream_description.h"
#include "module/version.h"

namespace
{

// Lets the string building and strcmp calls below take fields that are null while there is no
// outlet.
const char *text_or_empty(const char *text)
{
    return text ? text : "";
}

// The field owns its bmalloc copy. The old copy is freed before the new one is made, so text must
// not point into the field's own string. Null text leaves the field null.
void replace_text(char *&field, const char *text)
{
    bfree(field);
    field = text ? bstrdup(text) : nullptr;
}

// The length of the valid UTF-8 sequence at text, 0 when there is none.
size_t utf8_length(const unsigned char *text, size_t left)
{
    const unsigned char lead = text[0];
    if (lead < 0x80)
        return 1;
    size_t length = (lead & 0xE0) == 0xC0   ? 2
                    : (lead & 0xF0) == 0xE0 ? 3
                    : (lead & 0xF8) == 0xF0 ? 4
                                            : 0;
    // A continuation byte or an impossible lead gives 0. The check against left keeps the loop
    // below from reading past the end when the text breaks off inside a character.
    if (length == 0 || length > left)
        return 0;
    // The shift leaves just the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07
    // for four.
    uint32_t code = lead & (0x7F >> length);
    for (size_t i = 1; i < length; i++) {
        if ((text[i] & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (text[i] & 0x3F);
    }
    // Indexed by sequence length, the least code point that needs that many bytes. C0 80 decodes
    // to 0, below 0x80, and is refused as overlong; surrogates and values above 0x10FFFF are
    // refused too.
    static const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

// Appends text as a quoted JSON string that is valid UTF-8 whatever bytes come in. It runs by
// size, not to a terminator, so an embedded zero byte is escaped like other control characters.
void append_json_string(std::string &out, const std::string &text)
{
    out += '"';
    const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
    size_t at = 0;
    while (at < text.size()) {
        const unsigned char byte = bytes[at];
        if (byte == '"' || byte == '\\') {
            out += '\\';
            out += static_cast<char>(byte);
            at++;
        } else if (byte < 0x20 || byte == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
            at++;
        } else {
            const size_t length = utf8_length(bytes + at, text.size() - at);
            if (length == 0) {
                // A file name in another encoding: the replacement character keeps the text
                // parseable, and the name's other characters still find the file.
                out += "\xEF\xBF\xBD";
                // Skips one byte only, so what follows is judged afresh: in E9 74 the E9 is
                // replaced and the "t" survives.
                at++;
            } else {
                out.append(text, at, length);
                at += length;
            }
        }
    }
    out += '"';
}

// Fills in the description and returns false at the first element that cannot be added; the caller
// then creates no outlet from the half-filled info.
bool describe_events(lsl_streaminfo info, const char *frame_name, const char *frame_id)
{
    lsl_xml_ptr description = lsl_get_desc(info);
    lsl_xml_ptr channels = description ? lsl_append_child(description, "channels") : nullptr;
    lsl_xml_ptr channel = channels ? lsl_append_child(channels, "channel") : nullptr;
    if (!channel || !lsl_append_child_value(channel, "label", "event") ||
        !lsl_append_child_value(channel, "type", "Markers") ||
        !lsl_append_child_value(channel, "format", "json"))
        return false;
    lsl_xml_ptr frame_stream = lsl_append_child(description, "frame_stream");
    if (!frame_stream || !lsl_append_child_value(frame_stream, "name", frame_name) ||
        !lsl_append_child_value(frame_stream, "source_id", frame_id))
        return false;
    lsl_xml_ptr acquisition = lsl_append_child(description, "acquisition");
    return acquisition &&
           lsl_append_child_value(acquisition, "manufacturer", STREAM_MANUFACTURER) &&
           lsl_append_child_value(acquisition, "plugin_version", KELVANE_VERSION);
}

// Expects events.outlet to be null on entry, since the check after the creation attempt reads that
// field to detect failure. On failure the frame texts are not set, and the next update tries
// again.
void create_events_outlet(recording_events_state &events, const outlet_state &frame_stream)
{
    const char *frame_name = text_or_empty(frame_stream.outlet_name);
    const char *frame_id = text_or_empty(frame_stream.outlet_id);
    const std::string name = std::string(frame_name) + EVENTS_STREAM_SUFFIX;
    const std::string id = std::string(frame_id) + EVENTS_STREAM_SUFFIX;
    // One string channel at nominal rate 0.0, LSL's mark for an irregular stream: events come when
    // they happen, not at a frame rate.
    lsl_streaminfo info =
        lsl_create_streaminfo(name.c_str(), EVENTS_STREAM_TYPE, 1, 0.0, cft_string, id.c_str());
    if (!info) {
        blog(LOG_WARNING, "Kelvane: LSL rejected the recording events stream; none published");
        return;
    }
    if (describe_events(info, frame_name, frame_id))
        events.outlet = lsl_create_outlet(info, 0, OUTLET_MAX_BUFFERED);
    // Freed whether or not an outlet was made, as the outlet holds its own copy.
    lsl_destroy_streaminfo(info);
    if (!events.outlet) {
        blog(LOG_WARNING, "Kelvane: could not create the recording events stream for %s",
             text_or_empty(frame_stream.outlet_label));
        return;
    }
    replace_text(events.frame_name, frame_name);
    replace_text(events.frame_id, frame_id);
    // Only what happens from now on: an event from before the stream says nothing of it.
    events.seen = newest_journal_sequence();
    blog(LOG_INFO, "Kelvane: publishing recording events beside LSL stream %s",
         text_or_empty(frame_stream.outlet_label));
}

// A steady-clock moment on LSL's clock: the same interval before LSL's now. Both are monotonic
// clocks that run at the same rate, whatever each counts from.
double lsl_time_of(double announced_at)
{
    // announced_at must be in seconds since steady_clock's epoch. Announced at 100.0, with steady
    // time now 100.25 and LSL time 5000.0, the event is stamped 4999.75.
    const double steady_now =
        std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    return lsl_local_clock() - (steady_now - announced_at);
}

} // namespace

// Only the path is escaped; the event and output names go in as they are and must hold nothing
// JSON would need escaped. An empty path leaves the key out.
std::string recording_event_json(recording_event event, output_kind output, int64_t frame,
                                 const std::string &path)
{
    std::string json = "{\"event\":\"";
    json += recording_event_name(event);
    json += "\",\"output\":\"";
    json += output_name(output);
    json += "\",\"frame\":";
    json += std::to_string(frame);
    if (!path.empty()) {
        json += ",\"path\":";
        append_json_string(json, path);
    }
    json += '}';
    return json;
}

void update_recording_events(recording_events_state &events, bool enabled,
                             const outlet_state &frame_stream)
{
    if (!enabled || !frame_stream.outlet) {
        destroy_recording_events(events);
        return;
    }
    if (events.outlet) {
        // Compared with the names the events outlet was built for. If a consumer keeps an outdated
        // outlet alive, these stay unchanged, so a later update finds the mismatch again and
        // rebuilds once the consumer has gone.
        const bool same_stream =
            std::strcmp(text_or_empty(events.frame_name),
                        text_or_empty(frame_stream.outlet_name)) == 0 &&
            std::strcmp(text_or_empty(events.frame_id), text_or_empty(frame_stream.outlet_id)) == 0;
        // Rebuilding would cut off a recorder that stores the events.
        if (same_stream || lsl_have_consumers(events.outlet))
            return;
        destroy_recording_events(events);
    }
    create_events_outlet(events, frame_stream);
}

void destroy_recording_events(recording_events_state &events)
{
    if (events.outlet)
        dispose_outlet(events.outlet);
    // Ownership went to dispose_outlet, so the handle must not be used again. Without an outlet
    // the function merely clears the fields, so repeated calls do no harm.
    events.outlet = nullptr;
    replace_text(events.frame_name, nullptr);
    replace_text(events.frame_id, nullptr);
}

void publish_recording_events(recording_events_state &events, output_kind counted,
                              int32_t frame_count)
{
    if (!events.outlet)
        return;
    // Spares the ticks without news from fetching journal entries.
    if (newest_journal_sequence() != events.seen) {
        for (const journal_entry &entry : journal_since(events.seen)) {
            // Advanced before the filter, so entries of other outputs are passed over once and not
            // fetched again.
            events.seen = entry.sequence;
            if (entry.output != counted)
                continue;
            int64_t frame = 0;
            switch (entry.event) {
            case recording_event::started:
                // The recording's first frame, whichever tick takes the event.
                events.last_counted = 0;
                frame = 1;
                break;
            case recording_event::paused:
                // The number the counter holds during the pause.
                frame = frame_count > 0 ? frame_count : events.last_counted;
                break;
            case recording_event::resumed:
                // Still the held number: this tick's step may already have counted the next.
                frame = events.last_counted;
                break;
            case recording_event::stopped:
                // The counter fell to 0 when the host announced the stop.
                frame = frame_count > 0 ? frame_count : events.last_counted;
                break;
            }
            const std::string json =
                recording_event_json(entry.event, entry.output, frame, entry.path);
            // One pointer for the stream's single channel; json must outlive the push.
            const char *sample[1] = {json.c_str()};
            // Stamped with the moment of the announcement, not of this tick, so a late tick does
            // not shift the event.
            lsl_push_sample_strtp(events.outlet, sample, lsl_time_of(entry.announced_at), 1);
        }
    }
    // Must follow the loop: if the count was held at 120 and this tick already brings 121, a
    // resumed event still reports 120. Zero is not stored, so a stop seen after the counter fell
    // to 0 reports the last number counted.
    if (frame_count > 0)
        events.last_counted = frame_count;
}
