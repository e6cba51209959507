// The LSL side of an instance: the outlet that publishes its stream and the per-frame tick.
#pragma once

#include <cstddef>
#include <string>

#include "source/frame_source.h"

constexpr const char *STREAM_TYPE = "OBS frame numbers";
constexpr int32_t STREAM_CHANNEL_COUNT = 3;
// liblsl keeps up to this many seconds of samples for a consumer that falls behind.
constexpr int32_t OUTLET_MAX_BUFFERED = 360;

// The longest name and id, together and as written in the stream's XML, that consumers can still
// resolve. liblsl answers a query with the stream's short description in one datagram of at most
// 64 KiB; with liblsl 1.17.7 on Linux the name and id could take 64 851 bytes together before
// resolving failed. The rest leaves room for a longer host name.
constexpr size_t STREAM_TEXT_MAX_BYTES = 64000;

// A name or id as log lines show it: control characters as '?', long texts cut off with "...".
// Null reads as empty text.
std::string loggable_text(const char *text);

// Keeps copies of the settings' name and id in the record (null reads as empty text).
void copy_stream_texts(frame_source *record, const char *name, const char *id);
// Frees the record's copies of name and id and those of the outlet.
void free_stream_texts(frame_source *record);
// The host's frame rate, the stream's nominal rate.
double stream_frame_rate();
// Whether the outlet is missing or was built with another name, id or frame rate than the
// record's current ones.
bool outlet_out_of_date(const frame_source *record, double rate);
// Publishes the stream from the record's name and id at the given rate, keeping an outlet that
// has consumers. A name or id that recorders could not use is refused with a warning.
void create_outlet(frame_source *record, double rate);
// Withdraws the stream, if there is one; liblsl's shutdown of it finishes on another thread.
void destroy_outlet(frame_source *record);

// How long, in milliseconds, a consumer's connection may leave samples unacknowledged before the
// outlet drops it: a recorder whose machine died or whose cable was pulled stops counting as a
// consumer after this, and automatic start stops the output. Shorter network outages ride it out.
constexpr unsigned int CONSUMER_SILENCE_LIMIT_MS = 45000;
// Sets that bound on the outlet's data connections, those accepted later included (Linux); warns
// when it cannot.
void limit_consumer_silence(lsl_outlet outlet);

// Seconds since 1970-01-01 00:00 UTC, truncated to whole milliseconds.
double read_frame_time();
// Advances frame_count by the host's recording or streaming state; one step per video frame.
void advance_frame_counter(frame_source *record);
