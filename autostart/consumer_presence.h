// Whether an instance's consumers count as present for automatic start: consumers that the
// network has cut off stay counted (their samples wait for them) unless a set limit passes, a gap
// shorter than the set hold-off is bridged, and the log hears once of a consumer that has been
// unreachable for long and again when it is back. Plain decisions on what the caller observed.
#pragma once

#include <cstddef>
#include <cstdint>

// One consumer connection: a key that stays the same for the connection's life, and how long its
// consumer has been unreachable in milliseconds (0: reachable).
struct consumer_connection {
    uint64_t key;
    uint32_t unreachable_ms;
};

constexpr size_t OBSERVED_CONNECTIONS_MAX = 32;

// An outlet's consumer connections as the system sees them. observed is false where the system
// tells nothing of them (then nothing is reported and no limit applies).
struct consumer_reach {
    bool observed;
    size_t count;
    consumer_connection connections[OBSERVED_CONNECTIONS_MAX];
};

// The most the settings "unreachablestop" and "holdoff" take, in seconds.
constexpr uint32_t UNREACHABLE_STOP_MAX_SECONDS = 86400;
constexpr uint32_t HOLD_OFF_MAX_SECONDS = 3600;

// How long a consumer is unreachable before the log says so.
constexpr uint32_t UNREACHABLE_REPORT_SECONDS = 45;

enum class reach_change {
    // A consumer has been unreachable for UNREACHABLE_REPORT_SECONDS.
    unreachable,
    // A consumer reported unreachable acknowledges again.
    reachable_again,
    // The connection of a consumer reported unreachable closed.
    closed_while_unreachable,
};

struct reach_event {
    reach_change change;
    // Seconds the consumer had been unreachable (for unreachable: the report's threshold).
    uint32_t seconds;
};

struct reach_report {
    size_t count;
    reach_event events[OBSERVED_CONNECTIONS_MAX * 2];
};

// The connections reported unreachable and since when (the host's clock, nanoseconds);
// zero-filled at first.
struct reach_watch {
    size_t count;
    uint64_t keys[OBSERVED_CONNECTIONS_MAX];
    uint64_t since_ns[OBSERVED_CONNECTIONS_MAX];
};

// What changed since the last observation that the log should hear of.
reach_report follow_reach(reach_watch &watch, const consumer_reach &reach, uint64_t now_ns);

// Whether the consumers count as gone because every connection has been unreachable for at least
// limit_seconds; never with limit 0, nor without connections or observation.
bool consumers_unreachable_for(const consumer_reach &reach, uint32_t limit_seconds);

// When consumers were last present; zero-filled at first.
struct consumer_hold {
    bool seen;
    uint64_t last_seen_ns;
};

// Whether consumers count as present at now_ns: they are, or they were less than
// hold_off_seconds ago (0: no bridging).
bool hold_consumers(consumer_hold &hold, bool consumers, uint64_t now_ns,
                    uint32_t hold_off_seconds);
