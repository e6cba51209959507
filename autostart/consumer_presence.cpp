// Decisions on consumer presence for automatic start: the unreachable report, the limit on
// unreachable consumers and the hold-off over short gaps.
#include "autostart/consumer_presence.h"

namespace
{

constexpr uint64_t NS_PER_SECOND = 1000000000ull;

const consumer_connection *find_connection(const consumer_reach &reach, uint64_t key)
{
    for (size_t i = 0; i < reach.count; ++i)
        if (reach.connections[i].key == key)
            return &reach.connections[i];
    return nullptr;
}

bool watched(const reach_watch &watch, uint64_t key)
{
    for (size_t i = 0; i < watch.count; ++i)
        if (watch.keys[i] == key)
            return true;
    return false;
}

// Whole seconds, rounded down; 0 when the start is not before now, which avoids an unsigned wrap.
uint32_t seconds_between(uint64_t since_ns, uint64_t now_ns)
{
    return now_ns > since_ns ? static_cast<uint32_t>((now_ns - since_ns) / NS_PER_SECOND) : 0;
}

void add_event(reach_report &report, reach_change change, uint32_t seconds)
{
    if (report.count < sizeof(report.events) / sizeof(report.events[0]))
        report.events[report.count++] = {change, seconds};
}

} // namespace

reach_report follow_reach(reach_watch &watch, const consumer_reach &reach, uint64_t now_ns)
{
    reach_report report{};
    // Without an observation the watch stays untouched, so a missing reading is not taken for
    // closed connections.
    if (!reach.observed)
        return report;
    const uint32_t report_ms = UNREACHABLE_REPORT_SECONDS * 1000u;

    // Those reported before: back, gone, or still out of reach.
    size_t kept = 0;
    // Compacts the watch in place. kept never passes i, so no entry is overwritten before it has
    // been read.
    for (size_t i = 0; i < watch.count; ++i) {
        const consumer_connection *connection = find_connection(reach, watch.keys[i]);
        const uint32_t seconds = seconds_between(watch.since_ns[i], now_ns);
        if (!connection) {
            add_event(report, reach_change::closed_while_unreachable, seconds);
            continue;
        }
        // Only 0 counts as back. A lower but nonzero time keeps the entry with its original start
        // and reports nothing.
        if (connection->unreachable_ms == 0) {
            add_event(report, reach_change::reachable_again, seconds);
            continue;
        }
        watch.keys[kept] = watch.keys[i];
        watch.since_ns[kept] = watch.since_ns[i];
        kept++;
    }
    watch.count = kept;

    for (size_t i = 0; i < reach.count; ++i) {
        const consumer_connection &connection = reach.connections[i];
        // A connection already watched is not reported again. When the watch is full, a new one
        // goes unreported until a later call finds room.
        if (connection.unreachable_ms < report_ms || watched(watch, connection.key) ||
            watch.count == OBSERVED_CONNECTIONS_MAX)
            continue;
        const uint64_t unreachable_ns = static_cast<uint64_t>(connection.unreachable_ms) * 1000000u;
        watch.keys[watch.count] = connection.key;
        // The start is dated back to when contact was lost: 45000 ms at a clock of 100 s gives 55
        // s, so a return at 160 s reports 105 seconds.
        watch.since_ns[watch.count] = now_ns > unreachable_ns ? now_ns - unreachable_ns : 0;
        watch.count++;
        add_event(report, reach_change::unreachable, UNREACHABLE_REPORT_SECONDS);
    }
    return report;
}

bool consumers_unreachable_for(const consumer_reach &reach, uint32_t limit_seconds)
{
    if (limit_seconds == 0 || !reach.observed || reach.count == 0)
        return false;
    const uint64_t limit_ms = static_cast<uint64_t>(limit_seconds) * 1000u;
    // A single connection below the limit is enough to keep the consumers counted.
    for (size_t i = 0; i < reach.count; ++i)
        if (reach.connections[i].unreachable_ms < limit_ms)
            return false;
    return true;
}

bool hold_consumers(consumer_hold &hold, bool consumers, uint64_t now_ns, uint32_t hold_off_seconds)
{
    if (consumers) {
        hold.seen = true;
        hold.last_seen_ns = now_ns;
        return true;
    }
    // last_seen_ns is not renewed during a gap, so bridging does end: with a hold-off of 5, a gap
    // of 4.9 s is bridged and one of 5 s is not. seen keeps a zero-filled hold from counting as
    // recent presence.
    return hold.seen && hold_off_seconds > 0 &&
           now_ns - hold.last_seen_ns < static_cast<uint64_t>(hold_off_seconds) * NS_PER_SECOND;
}
