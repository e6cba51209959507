// The frame sample's channel table (frame_format/stream_format.h) as liblsl describes it to
// consumers.
#pragma once

#include "frame_format/stream_format.h"
#include "lsl/lsl_api.h"

// Appends "channels" with one "channel" per row (its "label", "unit" and "type") to the stream
// info's description; false when liblsl gave no element.
bool describe_channels(lsl_streaminfo info);
