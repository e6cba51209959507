// The LSL side of an instance: the outlet that publishes its stream and the per-frame tick.
// Nothing here knows the instance record: the source's callbacks hand over the pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "lsl/lsl_api.h"
#include "lsl/sample.h"
#include "autostart/output_watch.h"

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

// The local ports of an outlet's data connections (IPv4, IPv6); 0 where it has none.
struct outlet_ports {
    int v4;
    int v6;
};

// An instance's outlet and what it is built from; zero-filled when there is none. Texts are
// owned (bmalloc).
struct outlet_state {
    lsl_outlet outlet;
    // Copies of the settings "name" and "id" of the last update: the host's UI thread may
    // rewrite the settings object while the graphics thread still runs the update.
    char *stream_name;
    char *stream_id;
    // What the current outlet was built with; null while there is no outlet.
    char *outlet_name;
    char *outlet_id;
    double outlet_rate;
    // The output the instance counts, which the description names: set by the update before it
    // makes the outlet. Beside it what the current outlet's description says.
    output_kind counted;
    output_kind outlet_counted;
    uint32_t outlet_canvas_width;
    uint32_t outlet_canvas_height;
    // How log lines name the outlet's stream, its name and id quoted; null while there is no
    // outlet. Made once with the outlet, not on the ticks that log it.
    char *outlet_label;
    // Where the outlet's consumers connect, read once with the outlet.
    outlet_ports data_ports;
};

// Keeps copies of the settings' name and id (null reads as empty text).
void copy_stream_texts(outlet_state &state, const char *name, const char *id);
// Frees the copies of name and id and those of the outlet.
void free_stream_texts(outlet_state &state);
// The host's frame rate, the stream's nominal rate.
double stream_frame_rate();
// Whether the outlet is missing or was built with another name, id, frame rate, canvas size or
// counted output than the current ones.
bool outlet_out_of_date(const outlet_state &state, double rate);
// Publishes the stream from the current name and id at the given rate, keeping an outlet that
// has consumers. A name or id that recorders could not use is refused with a warning.
void create_outlet(outlet_state &state, double rate);
// Withdraws the stream, if there is one; liblsl's shutdown of it finishes on another thread.
void destroy_outlet(outlet_state &state);

// What the system's TCP information says of one consumer connection's progress. The outlet never
// drops a connection on its own: a consumer that only receives would not learn that its socket
// died, and would stay silent after the network came back. Watching tells an unreachable consumer
// from a live one without touching the connection.
struct tcp_progress {
    // The connection is open both ways (not listening, not closing).
    bool established;
    // Segments sent and not yet acknowledged.
    uint32_t unacked;
    // The system's retransmission timer fired (or a window probe went unanswered) since the last
    // acknowledgement: what is in flight is overdue, not merely on its way.
    bool timed_out;
    // Milliseconds since the consumer's last acknowledgement arrived.
    uint32_t since_last_ack_ms;
};
// How long the consumer behind a connection has been unreachable, in milliseconds: the time since
// its last acknowledgement while samples wait for one and the system has had to resend; 0 while
// the connection makes progress or has nothing in flight.
uint32_t unreachable_ms(const tcp_progress &progress);

// The outlet's data ports, from its stream info (Linux; zeros elsewhere).
outlet_ports read_data_ports(lsl_outlet outlet);
// Reads, without touching them, this process's TCP connections on the outlet's data ports.
consumer_reach observe_consumers(const outlet_ports &ports);
