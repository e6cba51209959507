// The frame stream's description: its channels, its synchronisation and where it comes from.
#include "lsl/stream_description.h"

#include <cstdio>
#include <initializer_list>
#include <utility>

#include <obs.h>

#include "lsl/sample.h"
#include "module/version.h"

namespace
{

// The length of the UTF-8 sequence starting at text, or 0 when it is not a valid one (an
// overlong form, a surrogate, beyond U+10FFFF, cut short).
size_t utf8_sequence_length(const unsigned char *text)
{
    const unsigned char lead = text[0];
    if (lead < 0x80)
        return 1;
    size_t length = 0;
    uint32_t code = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    for (size_t i = 1; i < length; i++) {
        if ((text[i] & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (text[i] & 0x3F);
    }
    static const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) ||
        code == 0xFFFE || code == 0xFFFF)
        return 0;
    return length;
}

bool append_values(lsl_xml_ptr parent, const char *name,
                   std::initializer_list<std::pair<const char *, std::string>> values)
{
    lsl_xml_ptr element = parent ? lsl_append_child(parent, name) : nullptr;
    if (!element)
        return false;
    for (const auto &value : values)
        if (!lsl_append_child_value(element, value.first, value.second.c_str()))
            return false;
    return true;
}

} // namespace

std::string xml_safe_text(const char *text)
{
    std::string safe;
    if (!text)
        return safe;
    const auto *bytes = reinterpret_cast<const unsigned char *>(text);
    while (*bytes) {
        const size_t length = utf8_sequence_length(bytes);
        // XML 1.0 has no place for control characters other than tab and line breaks, not even
        // as character references; a recorder storing one writes a file nobody can open.
        if (length == 0 || (length == 1 && (*bytes < 0x20 || *bytes == 0x7F))) {
            safe += '?';
            bytes++;
            continue;
        }
        safe.append(reinterpret_cast<const char *>(bytes), length);
        bytes += length;
    }
    return safe;
}

std::string rate_text(double rate)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", rate);
    return text;
}

stream_facts read_stream_facts(double rate, output_kind counted)
{
    stream_facts facts{};
    obs_video_info video{};
    if (obs_get_video_info(&video)) {
        facts.canvas_width = video.base_width;
        facts.canvas_height = video.base_height;
    }
    facts.frame_rate = rate;
    facts.counted = counted;
    return facts;
}

bool describe_stream(lsl_streaminfo info, const stream_facts &facts)
{
    if (!describe_channels(info))
        return false;
    lsl_xml_ptr description = lsl_get_desc(info);
    // The host skips ticks when it cannot render in time; a loader that fits the stamps to the
    // nominal rate would then move every stamp of the recording.
    return append_values(description, "synchronization", {{"can_drop_samples", "true"}}) &&
           append_values(description, "acquisition",
                         {{"manufacturer", STREAM_MANUFACTURER},
                          {"model", "OBS Studio video source"},
                          {"plugin_version", KELVANE_VERSION},
                          {"host", "OBS Studio"},
                          {"host_version", xml_safe_text(obs_get_version_string())}}) &&
           append_values(description, "video",
                         {{"canvas_width", std::to_string(facts.canvas_width)},
                          {"canvas_height", std::to_string(facts.canvas_height)},
                          {"frame_rate", rate_text(facts.frame_rate)},
                          {"counted_output", output_name(facts.counted)}});
}
