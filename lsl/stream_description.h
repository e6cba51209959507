// What the frame stream's description tells a recorder beyond its channels: that the stream may
// lose samples (so that loaders leave its time stamps alone), and the video and host it comes
// from.
#pragma once

#include <cstdint>
#include <string>

#include "lsl/lsl_api.h"
#include "autostart/output_watch.h"

constexpr const char *STREAM_MANUFACTURER = "Kelvane";

// The host's side of a description, read when an outlet is made.
struct stream_facts {
    uint32_t canvas_width;
    uint32_t canvas_height;
    double frame_rate;
    output_kind counted;
};

// The canvas size from the host's video settings, with the given rate and counted output.
stream_facts read_stream_facts(double rate, output_kind counted);

// Appends the channels, "synchronization" and the "acquisition" and "video" elements to the
// stream info's description; false when liblsl gave no element.
bool describe_stream(lsl_streaminfo info, const stream_facts &facts);

// Text that any XML document can hold: valid UTF-8 without control characters, each byte that
// is not replaced by '?'. liblsl itself writes &, < and > as entities.
std::string xml_safe_text(const char *text);

// A rate as the description writes it: "30", "29.97002997".
std::string rate_text(double rate);
