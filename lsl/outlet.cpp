// The instance's LSL outlet: one stream of (frame time, frame number, frame interval) samples.
#include "lsl/lsl.h"

#include <cstring>

#include <obs-module.h>

#include "lsl/outlet_disposal.h"
#include "lsl/stream_description.h"
#include "lsl/stream_text.h"

namespace
{

// Longest text of a name or id shown in a log line; the rest is cut off.
constexpr size_t LOGGED_TEXT_MAX_BYTES = 200;

// The text for a log line: control characters shown as '?', long texts cut off.
void printable_text(const char *text, char (&shown)[LOGGED_TEXT_MAX_BYTES + 4])
{
    size_t length = 0;
    for (; text[length] && length < LOGGED_TEXT_MAX_BYTES; length++) {
        const unsigned char byte = static_cast<unsigned char>(text[length]);
        uint32_t code_point = 0;
        // A log line stays UTF-8: a byte that starts no character is shown as '?' too.
        const size_t character =
            byte < 0x80 ? 1 : utf8_character_length(text + length, &code_point);
        if (character > 1 && length + character <= LOGGED_TEXT_MAX_BYTES) {
            for (size_t index = 0; index < character; index++)
                shown[length + index] = text[length + index];
            length += character - 1;
            continue;
        }
        shown[length] = byte < 0x20 || byte == 0x7F || byte >= 0x80 ? '?' : text[length];
    }
    if (text[length]) {
        // Cut before a character, not inside one of UTF-8's continuation bytes.
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
            length--;
        shown[length++] = '.';
        shown[length++] = '.';
        shown[length++] = '.';
    }
    shown[length] = '\0';
}

// Bytes the text takes in the stream's XML, where liblsl writes &, < and > as entities.
size_t xml_length(const char *text)
{
    size_t length = 0;
    for (; *text; text++)
        length += *text == '&' ? 5 : (*text == '<' || *text == '>') ? 4 : 1;
    return length;
}

// Whether a name or id cannot make a stream that recorders can find, open and store; logs why.
// An empty id is allowed, an empty name is not.
bool refuse_stream_text(const char *what, const char *text, bool may_be_empty)
{
    if (!*text) {
        if (may_be_empty)
            return false;
        blog(LOG_WARNING, "Kelvane: the LSL stream %s is empty; no LSL outlet created", what);
        return true;
    }
    // The stream description a recorder stores would make its file unreadable: XML readers
    // refuse the whole file for one such character.
    const stream_text_fault fault = find_stream_text_fault(text);
    switch (fault.kind) {
    case stream_text_fault_kind::control_character:
        blog(LOG_WARNING,
             "Kelvane: the LSL stream %s contains the control character 0x%02X at byte %zu, "
             "which recorders cannot store; no LSL outlet created",
             what, static_cast<unsigned>(fault.value), fault.offset);
        return true;
    case stream_text_fault_kind::invalid_utf8:
        blog(LOG_WARNING,
             "Kelvane: the LSL stream %s is not valid UTF-8 at byte %zu (0x%02X), which "
             "recorders cannot store; no LSL outlet created",
             what, fault.offset, static_cast<unsigned>(fault.value));
        return true;
    case stream_text_fault_kind::not_xml_character:
        blog(LOG_WARNING,
             "Kelvane: the LSL stream %s contains U+%04X at byte %zu, which XML does not allow "
             "and recorders cannot store; no LSL outlet created",
             what, static_cast<unsigned>(fault.value), fault.offset);
        return true;
    case stream_text_fault_kind::none:
        break;
    }
    bool only_blanks = true;
    for (size_t offset = 0; text[offset]; offset++)
        only_blanks = only_blanks && text[offset] == ' ';
    if (only_blanks) {
        blog(LOG_WARNING,
             "Kelvane: the LSL stream %s is only white space, which consumers cannot open; "
             "no LSL outlet created",
             what);
        return true;
    }
    return false;
}

// Whether the name and id can make a stream; logs why not.
bool stream_texts_acceptable(const char *name, const char *id)
{
    if (refuse_stream_text("name", name, false) || refuse_stream_text("id", id, true))
        return false;
    const size_t length = xml_length(name) + xml_length(id);
    if (length > STREAM_TEXT_MAX_BYTES) {
        blog(LOG_WARNING,
             "Kelvane: the LSL stream name and id take %zu bytes together, more than the %zu "
             "that LSL consumers can resolve; no LSL outlet created",
             length, STREAM_TEXT_MAX_BYTES);
        return false;
    }
    return true;
}

const char *text_or_empty(const char *text)
{
    return text ? text : "";
}

void replace_text(char *&field, const char *text)
{
    bfree(field);
    field = text ? bstrdup(text) : nullptr;
}

void forget_outlet_texts(outlet_state &state)
{
    replace_text(state.outlet_name, nullptr);
    replace_text(state.outlet_id, nullptr);
    replace_text(state.outlet_label, nullptr);
}

} // namespace

std::string loggable_text(const char *text)
{
    char shown[LOGGED_TEXT_MAX_BYTES + 4];
    printable_text(text_or_empty(text), shown);
    return shown;
}

void copy_stream_texts(outlet_state &state, const char *name, const char *id)
{
    replace_text(state.stream_name, text_or_empty(name));
    replace_text(state.stream_id, text_or_empty(id));
}

void free_stream_texts(outlet_state &state)
{
    replace_text(state.stream_name, nullptr);
    replace_text(state.stream_id, nullptr);
    forget_outlet_texts(state);
}

double stream_frame_rate()
{
    return video_output_get_frame_rate(obs_get_video());
}

bool outlet_out_of_date(const outlet_state &state, double rate)
{
    const stream_facts facts = read_stream_facts(rate, state.counted);
    return !state.outlet || state.outlet_rate != rate || state.outlet_counted != state.counted ||
           state.outlet_canvas_width != facts.canvas_width ||
           state.outlet_canvas_height != facts.canvas_height ||
           std::strcmp(text_or_empty(state.outlet_name), text_or_empty(state.stream_name)) != 0 ||
           std::strcmp(text_or_empty(state.outlet_id), text_or_empty(state.stream_id)) != 0;
}

void create_outlet(outlet_state &state, double rate)
{
    const char *name = text_or_empty(state.stream_name);
    const char *id = text_or_empty(state.stream_id);
    char shown_name[LOGGED_TEXT_MAX_BYTES + 4];
    char shown_id[LOGGED_TEXT_MAX_BYTES + 4];
    printable_text(name, shown_name);
    printable_text(id, shown_id);
    blog(LOG_INFO, "Creating LSL outlet: %s %s", shown_name, shown_id);

    if (state.outlet) {
        // Rebuilding would cut off the consumers that are recording this stream.
        if (lsl_have_consumers(state.outlet)) {
            blog(LOG_INFO, "LSL outlet already exists and has consumers");
            return;
        }
        destroy_outlet(state);
    }

    if (!stream_texts_acceptable(name, id))
        return;

    lsl_streaminfo info =
        lsl_create_streaminfo(name, STREAM_TYPE, STREAM_CHANNEL_COUNT, rate, cft_double64, id);
    if (!info) {
        blog(LOG_WARNING,
             "Kelvane: LSL rejected the stream description (name \"%s\", id \"%s\"); "
             "no LSL outlet created",
             shown_name, shown_id);
        return;
    }

    const stream_facts facts = read_stream_facts(rate, state.counted);
    if (!describe_stream(info, facts)) {
        blog(LOG_WARNING, "Kelvane: could not describe the LSL stream; no LSL outlet created");
        lsl_destroy_streaminfo(info);
        return;
    }

    state.outlet = lsl_create_outlet(info, 0, OUTLET_MAX_BUFFERED);
    if (state.outlet) {
        replace_text(state.outlet_name, name);
        replace_text(state.outlet_id, id);
        const std::string label =
            "\"" + loggable_text(name) + "\" (id \"" + loggable_text(id) + "\")";
        replace_text(state.outlet_label, label.c_str());
        state.outlet_rate = rate;
        state.outlet_counted = facts.counted;
        state.outlet_canvas_width = facts.canvas_width;
        state.outlet_canvas_height = facts.canvas_height;
        state.data_ports = read_data_ports(state.outlet);
        blog(LOG_INFO, "Created LSL outlet");
    } else {
        blog(LOG_WARNING,
             "Kelvane: liblsl could not create the LSL outlet (name \"%s\", id \"%s\")", shown_name,
             shown_id);
    }
    // The outlet holds its own copy of the stream info.
    lsl_destroy_streaminfo(info);
}

void destroy_outlet(outlet_state &state)
{
    blog(LOG_INFO, "Destroying LSL outlet");
    if (!state.outlet) {
        blog(LOG_INFO, "no LSL outlet to stop");
        return;
    }
    // liblsl's shutdown of an outlet outlasts several video frames; the disposal thread logs
    // "LSL outlet destroyed" once it is done.
    dispose_outlet(state.outlet);
    state.outlet = nullptr;
    state.data_ports = outlet_ports();
    forget_outlet_texts(state);
}
