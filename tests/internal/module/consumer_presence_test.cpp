// Automatic start's view of its consumers, decided on observations given here: which connections
// count as unreachable and for how long, what the log hears of them, when a limit counts them as
// gone, and which consumer gaps the hold-off bridges, down to the start and stop requests made.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "host_standin.h"
#include "lsl/lsl.h"
#include "autostart/consumer_presence.h"
#include "autostart/output_watch.h"
#include "module/frontend_events.h"

namespace
{

// Follows consumers from TCP progress to recording requests, one stage at a time: a connection's
// time out of reach, the reports made of successive observations, the limit that counts consumers
// as gone, and the hold-off applied before decide_auto_start. The reach watch, the hold and the
// instance state remember earlier calls, so the steps of a sequence must run in order of time. The
// consumer_gaps tests also depend on the shared output watch, which is stopped between rows and
// after each test.
constexpr uint64_t SECOND_NS = 1000000000ull;

TEST(unreachable_classification, reads_a_connection_s_progress)
{
    struct row {
        const char *what;
        tcp_progress progress;
        uint32_t unreachable_ms;
    };
    // The time counts only for an established connection with data in flight and a fired timer. So
    // {true, 40, true, 5000} gives 5000, but {true, 0, true, 7000} gives 0, as nothing is waiting
    // for an answer.
    const row rows[] = {
        {"samples flowing and acknowledged", {true, 3, false, 12}, 0},
        {"nothing in flight after a long quiet", {true, 0, false, 90000}, 0},
        {"fresh samples after a long quiet, no timer fired yet", {true, 2, false, 90000}, 0},
        {"resent and unanswered for 5 s", {true, 40, true, 5000}, 5000},
        {"resent and unanswered for 45 s", {true, 900, true, 45000}, 45000},
        {"a timer fired but the first answer already came", {true, 1, true, 0}, 0},
        {"timed out with nothing left in flight", {true, 0, true, 7000}, 0},
        {"closing, not established", {false, 10, true, 60000}, 0},
    };
    for (const row &case_row : rows)
        EXPECT_EQ(unreachable_ms(case_row.progress), case_row.unreachable_ms) << case_row.what;
}

// Marks the result as observed even for an empty list: "no connection seen" is a different case
// from "nothing observed". The list must not be longer than connections can hold.
consumer_reach reach_of(std::initializer_list<consumer_connection> connections)
{
    consumer_reach reach{};
    reach.observed = true;
    for (const consumer_connection &connection : connections)
        reach.connections[reach.count++] = connection;
    return reach;
}

// Flattens a report into texts such as "back 60", so that a mismatch prints readably. A change
// that is neither unreachable nor reachable_again reads as "closed".
std::vector<std::string> texts_of(const reach_report &report)
{
    std::vector<std::string> texts;
    for (size_t i = 0; i < report.count; ++i) {
        const char *change = report.events[i].change == reach_change::unreachable ? "unreachable"
                             : report.events[i].change == reach_change::reachable_again ? "back"
                                                                                        : "closed";
        texts.push_back(std::string(change) + " " + std::to_string(report.events[i].seconds));
    }
    return texts;
}

TEST(unreachable_report, tells_once_when_a_consumer_is_gone_and_again_when_it_is_back)
{
    struct step {
        uint64_t second;
        consumer_reach reach;
        std::vector<std::string> events;
    };
    consumer_reach unobserved{};
    // At 46 s connection 1 has been silent for 45 s, so its last acknowledgement was at 1 s, and
    // its return at 61 s reads "back 60". At 70 s connections 2 and 3 are silent for 50 and 47 s,
    // yet both report 45, the threshold. Their last acknowledgements were at 20 and 23 s, hence
    // "back 60" and "closed 57" at 80 s. Connection 2 missing at 90 s says nothing, as it was
    // reachable before.
    const step steps[] = {
        {0, reach_of({{1, 0}, {2, 0}}), {}},
        {10, reach_of({{1, 9000}, {2, 0}}), {}},
        {46, reach_of({{1, 45000}, {2, 0}}), {"unreachable 45"}},
        // Told once: still out of reach later, nothing more.
        {50, reach_of({{1, 49000}, {2, 0}}), {}},
        // Windows, or a listing that failed: nothing known, nothing said.
        {51, unobserved, {}},
        // Back: the time since its last acknowledgement before the outage.
        {61, reach_of({{1, 0}, {2, 0}}), {"back 60"}},
        {70, reach_of({{1, 0}, {2, 50000}, {3, 47000}}), {"unreachable 45", "unreachable 45"}},
        // One comes back, the other's connection closes (its process ended behind the outage).
        {80, reach_of({{1, 0}, {2, 0}}), {"back 60", "closed 57"}},
        // A short outage is not reported at all.
        {90, reach_of({{1, 30000}}), {}},
        {95, reach_of({{1, 0}}), {}},
    };
    // One watch serves all steps. It must also survive the unobserved step at 51 s, or the return
    // at 61 s could not be told.
    reach_watch watch{};
    for (const step &at : steps)
        EXPECT_THAT(texts_of(follow_reach(watch, at.reach, at.second * SECOND_NS)),
                    ::testing::ElementsAreArray(at.events))
            << "at " << at.second << " s";
}

TEST(unreachable_limit, counts_consumers_gone_only_when_every_one_is_past_it)
{
    struct row {
        const char *what;
        consumer_reach reach;
        uint32_t limit_seconds;
        bool gone;
    };
    consumer_reach unobserved{};
    // The limit is in seconds and the times are in milliseconds: 29999 stays below a limit of 30
    // and 30000 meets it. A limit of 0 turns the check off, and an empty list does not count as
    // "every consumer is past it".
    const row rows[] = {
        {"no limit", reach_of({{1, 900000}}), 0, false},
        {"below the limit", reach_of({{1, 29999}}), 30, false},
        {"at the limit", reach_of({{1, 30000}}), 30, true},
        {"one of two still reachable", reach_of({{1, 60000}, {2, 0}}), 30, false},
        {"both past it", reach_of({{1, 60000}, {2, 31000}}), 30, true},
        {"no connection seen", reach_of({}), 30, false},
        {"nothing observed", unobserved, 30, false},
    };
    for (const row &case_row : rows)
        EXPECT_EQ(consumers_unreachable_for(case_row.reach, case_row.limit_seconds), case_row.gone)
            << case_row.what;
}

// Consumers over time for one "autostart" instance, with and without a hold-off: the requests
// made at each step, with the host carrying each out at once.
class consumer_gaps : public host_fixture
{
  protected:
    void TearDown() override
    {
        // Stops the watch before the base class does its own teardown.
        stop_output_watch();
        host_fixture::TearDown();
    }
};

TEST_F(consumer_gaps, a_gap_shorter_than_the_hold_off_neither_stops_nor_restarts)
{
    struct step {
        // Tenths of a second since the first step.
        uint64_t tenth;
        // What is seen at this moment, before the hold-off; the decision gets the result of
        // hold_consumers instead.
        bool consumers;
        output_request request;
    };
    struct row {
        const char *what;
        uint32_t hold_off_seconds;
        std::vector<step> steps;
    };
    const output_request none = output_request::none;
    const output_request start = output_request::start;
    const output_request stop = output_request::stop;
    // The hold-off runs from the last step that saw a consumer, not from the first without one. In
    // the second row that is 2.9 s, so 4.8 s is still bridged (1.9 s) and 4.9 s stops (2.0 s),
    // though the first empty step was at 3.0 s.
    const row rows[] = {
        {"no hold-off: every gap stops and the return restarts",
         0,
         {{0, true, start},
          {5, false, stop},
          {6, true, start},
          {7, false, stop},
          {300, false, none}}},
        {"hold-off 2 s: gaps of 0.1 and 1.9 s are bridged",
         2,
         {{0, true, start},
          {5, false, none},
          {6, true, none},
          {10, false, none},
          {29, true, none},
          {30, false, none},
          {48, false, none},
          {49, false, stop},
          {50, false, none}}},
        {"hold-off 2 s: a consumer back after the stop starts a new recording",
         2,
         {{0, true, start}, {1, false, none}, {21, false, stop}, {22, true, start}}},
        {"hold-off 2 s: the first consumer starts at once",
         2,
         {{0, false, none}, {1, true, start}}},
    };
    for (const row &case_row : rows) {
        auto_start_state instance{};
        instance.hold_off_seconds = case_row.hold_off_seconds;
        // Plays the host's output: it changes as soon as a request is made.
        bool active = false;
        const uint64_t base = 1000 * SECOND_NS;
        for (const step &at : case_row.steps) {
            // Multiplying before dividing keeps the tenths: 29 gives exactly 2.9 s, where 29 / 10
            // in whole numbers would give 2.
            const uint64_t now = base + at.tenth * SECOND_NS / 10;
            // Must come before the decision, which knows nothing of gaps and would ask for a stop
            // at the first empty step.
            const bool consumers =
                hold_consumers(instance.hold, at.consumers, now, instance.hold_off_seconds);
            const auto_start_decision decision =
                decide_auto_start(instance, RECORDING_OUTPUT, consumers, active, now, "\"OBS\"");
            EXPECT_EQ(decision.request, at.request)
                << case_row.what << ", at " << at.tenth / 10.0 << " s";
            if (decision.request == output_request::start)
                active = true;
            if (decision.request == output_request::stop) {
                active = false;
                // A stop delayed by the hold-off keeps the same reason as an immediate one.
                EXPECT_EQ(decision.reason, request_reason::last_consumer_left) << case_row.what;
            }
            // The host reports what it did, as the front end's events would.
            decide_auto_start(instance, RECORDING_OUTPUT, consumers, active, now, "\"OBS\"");
        }
        // Both the instance and the watch must be gone before the next row, whose clock starts
        // again at the same base.
        forget_auto_start(instance);
        stop_output_watch();
    }
}

TEST_F(consumer_gaps, a_stop_for_unreachable_consumers_and_the_start_on_their_return_say_so)
{
    auto_start_state instance{};
    instance.unreachable_stop_seconds = 30;
    const uint64_t now = 1000 * SECOND_NS;
    EXPECT_EQ(decide_auto_start(instance, RECORDING_OUTPUT, true, false, now, "\"OBS\"").request,
              output_request::start);
    // Set by hand here, together with passing no consumers below. The flag changes the reason of
    // the stop, and the decision carries the 30 s limit of the instance.
    instance.unreachable_stop = true;
    const auto_start_decision decision =
        decide_auto_start(instance, RECORDING_OUTPUT, false, true, now + SECOND_NS, "\"OBS\"");
    EXPECT_EQ(decision.request, output_request::stop);
    EXPECT_EQ(decision.reason, request_reason::consumers_unreachable);
    EXPECT_EQ(decision.unreachable_seconds, 30u);
    EXPECT_EQ(decision.stream, "\"OBS\"");

    // The link returns: the consumers count again, and the new recording says why.
    decide_auto_start(instance, RECORDING_OUTPUT, false, false, now + 2 * SECOND_NS, "\"OBS\"");
    // The two flags change together: the cause of the stop is over, and the next start is marked
    // as a return.
    instance.unreachable_stop = false;
    instance.back_from_unreachable = true;
    // Without back_from_unreachable this would look like any consumer connecting to an idle
    // output.
    const auto_start_decision back =
        decide_auto_start(instance, RECORDING_OUTPUT, true, false, now + 3 * SECOND_NS, "\"OBS\"");
    EXPECT_EQ(back.request, output_request::start);
    EXPECT_EQ(back.reason, request_reason::consumer_reachable_again);
    forget_auto_start(instance);
}

} // namespace
