// The automatic start's decision on its own: what instances counting the recording ask for, tick
// by tick, given their consumers, the host's report of the output and the front end's
// announcements in between.
#include <cstdint>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "autostart/output_watch.h"
#include "host_standin.h"

namespace
{

// Plays scripted sequences of ticks and front-end announcements against decide_auto_start and
// compares each tick's decision with the one its step expects. Ticks go to one of two instances,
// while announcements go through note_output_event, which takes no instance and so reaches them by
// the shared output watch. Both the instances' states and the watch carry over from step to step,
// so the order inside a row matters. After a row the states are forgotten and the watch cleared,
// so that the next row starts fresh.
constexpr uint64_t SECOND_NS = 1000000000ull;

// One step of a case: a tick of instance `instance` (consumers, and whether the host reports the
// recording active), or, with an event set, one announcement of the front end.
struct step {
    // Indexes both the row's states and STREAM_NAMES, so only 0 and 1 are valid.
    int instance;
    bool consumers;
    bool active;
    // Seconds since the case's first step.
    uint64_t second;
    // The request expected. With none, reason and stream are not compared.
    output_request request;
    request_reason reason;
    // The stream the decision names: the one that lost the last consumers (stops only).
    const char *stream;
    // Compared on each tick, also when no request is expected.
    bool refused;
    // Read only when is_event is set; in ticks it holds a filler value.
    obs_frontend_event event;
    bool is_event;
};

// The defaults describe a quiet tick: no request, no refusal.
step tick(int instance, bool consumers, bool active, uint64_t second,
          output_request request = output_request::none,
          request_reason reason = request_reason::none, const char *stream = "")
{
    // The values are matched to the fields by position, so a field added to step needs its value
    // at the same place here.
    return {instance, consumers, active,
            second,   request,   reason,
            stream,   false,     OBS_FRONTEND_EVENT_FINISHED_LOADING,
            false};
}

step refused_tick(int instance, bool consumers, bool active, uint64_t second)
{
    // Keeps the default of no request, so the tick that notices a refusal must not ask for a new
    // start as well.
    step refused = tick(instance, consumers, active, second);
    refused.refused = true;
    return refused;
}

step event(obs_frontend_event announced)
{
    // The tick's values are fillers here: the loop handles an announcement before it would read
    // them.
    step announcement = tick(0, false, false, 0);
    announcement.event = announced;
    announcement.is_event = true;
    return announcement;
}

// The quotes are part of the name and are expected back unchanged in the decision.
const char *STREAM_NAMES[] = {"\"A\"", "\"B\""};

class auto_start_decision_table : public host_fixture
{
  protected:
    void TearDown() override
    {
        // Also covers a test that returned early, before its own cleanup.
        clear_output_watch();
        host_fixture::TearDown();
    }
};

TEST_F(auto_start_decision_table, requests_follow_consumers_output_and_announcements)
{
    const output_request start = output_request::start;
    const output_request stop = output_request::stop;
    struct row {
        const char *what;
        std::vector<step> steps;
    };
    // In the 5 s row the start asked at 0 s is still waited for at 4 s, noticed as refused at 5 s
    // and not mentioned again at 6 s. Only after the consumer leaves at 7 s and returns at 8 s is
    // a new start asked.
    const row rows[] = {
        {"the first consumer starts the recording once, not again while it starts",
         {tick(0, true, false, 0, start, request_reason::consumer_connected),
          tick(0, true, false, 1), event(OBS_FRONTEND_EVENT_RECORDING_STARTING),
          tick(0, true, false, 2), event(OBS_FRONTEND_EVENT_RECORDING_STARTED),
          tick(0, true, true, 3)}},
        {"the last consumer leaving stops it once and names its stream",
         {tick(0, true, false, 0, start, request_reason::consumer_connected),
          event(OBS_FRONTEND_EVENT_RECORDING_STARTED), tick(0, true, true, 1),
          tick(0, false, true, 2, stop, request_reason::last_consumer_left, "\"A\""),
          tick(0, false, true, 3), event(OBS_FRONTEND_EVENT_RECORDING_STOPPING),
          event(OBS_FRONTEND_EVENT_RECORDING_STOPPED), tick(0, false, false, 4)}},
        {"a recording started by hand without consumers is stopped",
         {tick(0, false, true, 0, stop, request_reason::no_consumer)}},
        {"the output stops only when no instance counting it keeps a consumer",
         {tick(0, true, false, 0, start, request_reason::consumer_connected),
          event(OBS_FRONTEND_EVENT_RECORDING_STARTING), tick(1, true, false, 0),
          event(OBS_FRONTEND_EVENT_RECORDING_STARTED), tick(0, false, true, 1),
          tick(1, true, true, 1), tick(0, false, true, 2),
          tick(1, false, true, 3, stop, request_reason::last_consumer_left, "\"B\"")}},
        {"a recording the user stops while consumers stay is started again",
         {tick(0, true, false, 0, start, request_reason::consumer_connected),
          event(OBS_FRONTEND_EVENT_RECORDING_STARTING), event(OBS_FRONTEND_EVENT_RECORDING_STARTED),
          tick(0, true, true, 1), event(OBS_FRONTEND_EVENT_RECORDING_STOPPING),
          event(OBS_FRONTEND_EVENT_RECORDING_STOPPED),
          tick(0, true, false, 2, start, request_reason::stopped_with_consumers)}},
        {"a start the host stops before it runs is not asked again until consumers change",
         {tick(0, true, false, 0, start, request_reason::consumer_connected),
          event(OBS_FRONTEND_EVENT_RECORDING_STARTING), event(OBS_FRONTEND_EVENT_RECORDING_STOPPED),
          tick(0, true, false, 1), tick(0, true, false, 10), tick(0, false, false, 11),
          tick(0, true, false, 12, start, request_reason::consumer_connected)}},
        {"a start left unanswered for 5 s counts as refused, once",
         {tick(0, true, false, 0, start, request_reason::consumer_connected),
          tick(0, true, false, 4), refused_tick(0, true, false, 5), tick(0, true, false, 6),
          tick(0, false, false, 7),
          tick(0, true, false, 8, start, request_reason::consumer_connected)}},
        {"no start while the host is still stopping the output",
         {tick(0, true, false, 0, start, request_reason::consumer_connected),
          event(OBS_FRONTEND_EVENT_RECORDING_STARTED),
          tick(0, false, true, 1, stop, request_reason::last_consumer_left, "\"A\""),
          event(OBS_FRONTEND_EVENT_RECORDING_STOPPING), tick(0, true, true, 2),
          event(OBS_FRONTEND_EVENT_RECORDING_STOPPED),
          tick(0, true, false, 3, start, request_reason::consumer_connected)}},
    };
    // The clock starts at 1000 s so that no tick falls on time zero; a step at second 5 is passed
    // as 1005 s in nanoseconds.
    const uint64_t base = 1000 * SECOND_NS;
    for (const row &case_row : rows) {
        auto_start_state instances[2] = {};
        for (size_t index = 0; index < case_row.steps.size(); ++index) {
            const step &at = case_row.steps[index];
            // An announcement yields no decision, so there is nothing to compare; its effect shows
            // in the ticks after it.
            if (at.is_event) {
                note_output_event(at.event);
                continue;
            }
            // Both instances count the same output. In the two-instance row, instance 0 has no
            // consumer from 1 s on, yet no stop is asked until instance 1 loses its own at 3 s,
            // and that stop names "B".
            const auto_start_decision decision =
                decide_auto_start(instances[at.instance], RECORDING_OUTPUT, at.consumers, at.active,
                                  base + at.second * SECOND_NS, STREAM_NAMES[at.instance]);
            const std::string where =
                std::string(case_row.what) + ", step " + std::to_string(index);
            EXPECT_EQ(decision.request, at.request) << where;
            EXPECT_EQ(decision.refused.noticed, at.refused) << where;
            if (at.request == output_request::none)
                continue;
            EXPECT_EQ(decision.reason, at.reason) << where;
            if (at.request == output_request::stop) {
                EXPECT_EQ(decision.stream, at.stream) << where;
            }
        }
        // Both states are given up, also the one a single-instance row never ticked, so that
        // neither counts for the output in the next row.
        for (auto_start_state &instance : instances)
            forget_auto_start(instance);
        clear_output_watch();
    }
}

TEST_F(auto_start_decision_table, a_refused_start_names_the_stream_that_asked)
{
    auto_start_state instance{};
    const uint64_t now = 1000 * SECOND_NS;
    // The decision is dropped on purpose: this call only leaves a start pending, which no
    // announcement answers.
    decide_auto_start(instance, RECORDING_OUTPUT, true, false, now, "\"A\"");
    // Exactly START_ANSWER_SECONDS later, so the limit itself already counts as refused.
    const auto_start_decision refused = decide_auto_start(
        instance, RECORDING_OUTPUT, true, false, now + START_ANSWER_SECONDS * SECOND_NS, "\"A\"");
    EXPECT_TRUE(refused.refused.noticed);
    EXPECT_EQ(refused.refused.stream, "\"A\"");
    // Still one: noticing the refusal did not send a second request.
    EXPECT_EQ(instance.requests_made, 1u);
    forget_auto_start(instance);
}

} // namespace
