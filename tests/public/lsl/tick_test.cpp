// The per-frame counter and clock, and the automatic start and stop of the chosen output by the
// presence of consumers, on the host stand-in with the real liblsl and a consumer in this process.
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <thread>

#include "lsl_test_support.h"

namespace
{

using ::testing::ElementsAre;

// The lines of the automatic start's trail since the log was last cleared, in order.
std::vector<std::string> trail()
{
    std::vector<std::string> lines;
    for (const std::string &text : host_log_texts())
        if (text.rfind("Kelvane autostart: ", 0) == 0)
            lines.push_back(text);
    return lines;
}

// A trail line about a request: "starting"/"stopping", "recording"/"streaming", the stream as
// its instance was linked by lsl_fixture::link (named "OBS"), the reason.
std::string request_line(const std::string &what, const std::string &output, const std::string &id,
                         const std::string &reason)
{
    return "Kelvane autostart: " + what + " the " + output + " for LSL stream \"OBS\" (id \"" + id +
           "\"): " + reason;
}

const uint64_t NANOSECONDS_PER_SECOND = 1000000000ull;

// The host's outputs as words: "recording", "paused", "streaming"; "" when all are off.
void report_outputs(const std::string &outputs)
{
    host_set_recording_active(outputs.find("recording") != std::string::npos);
    host_set_recording_paused(outputs.find("paused") != std::string::npos);
    host_set_streaming_active(outputs.find("streaming") != std::string::npos);
}

class lsl_tick : public lsl_fixture
{
  protected:
    // Switches "cntlist", updating the instance only when the choice changes, so that a linked
    // instance rebuilds its outlet no more often than the test needs.
    void choose(const char *count_choice)
    {
        if (current_choice == count_choice)
            return;
        current_choice = count_choice;
        set("cntlist", count_choice);
        update();
    }

    // Ticks once; the front-end calls of that tick, as by frontend_call_summary.
    std::string tick_calls()
    {
        host_clear_frontend_calls();
        tick();
        return frontend_call_summary();
    }

    // Ticks twice in the same host state: the first tick makes the given calls, ending with its
    // request if it has one; the second asks the same but does not repeat a request the host
    // has not answered yet. Then the host answers it: started or stopped.
    void expect_request_once(const std::string &calls)
    {
        EXPECT_EQ(tick_calls(), calls) << "first tick";
        const size_t last = calls.rfind(' ');
        const std::string request = last == std::string::npos ? "" : calls.substr(last + 1);
        const bool requests = request.find("_start") != std::string::npos ||
                              request.find("_stop") != std::string::npos;
        EXPECT_EQ(tick_calls(), requests ? calls.substr(0, last) : calls) << "second tick";
        if (request == "recording_start")
            host_fire_frontend_event(OBS_FRONTEND_EVENT_RECORDING_STARTED);
        else if (request == "streaming_start")
            host_fire_frontend_event(OBS_FRONTEND_EVENT_STREAMING_STARTED);
        else if (request == "recording_stop")
            host_fire_frontend_event(OBS_FRONTEND_EVENT_RECORDING_STOPPED);
        else if (request == "streaming_stop")
            host_fire_frontend_event(OBS_FRONTEND_EVENT_STREAMING_STOPPED);
    }

    std::string current_choice;
};

// One tick of an unlinked instance from a given count. "autostart" is on throughout: without an
// outlet it must add neither questions nor requests.
struct counter_case {
    const char *situation;
    const char *count_choice;
    const char *outputs;
    int32_t count_before;
    int32_t count_after;
    const char *queries;
};

TEST_F(lsl_tick, counter_follows_the_chosen_output_and_asks_the_front_end_in_order)
{
    // clang-format off
    const std::vector<counter_case> cases = {
        {"recorded, idle", "Recorded", "", 7, 0,
         "recording_active streaming_active"},
        {"recorded, counting", "Recorded", "recording", 7, 8,
         "recording_active recording_paused"},
        {"recorded, paused", "Recorded", "recording paused", 7, 7,
         "recording_active recording_paused"},
        {"recorded, only streaming", "Recorded", "streaming", 7, 0,
         "recording_active streaming_active"},
        {"recorded, counting past the 32-bit end", "Recorded", "recording", INT32_MAX, INT32_MIN,
         "recording_active recording_paused"},
        {"recorded, counting on after the wrap", "Recorded", "recording", INT32_MIN, INT32_MIN + 1,
         "recording_active recording_paused"},
        {"streamed, idle", "Streamed", "", 7, 0,
         "recording_active streaming_active"},
        {"streamed, counting", "Streamed", "streaming", 7, 8,
         "recording_active streaming_active recording_paused"},
        {"streamed, counting through a paused recording", "Streamed", "recording paused streaming",
         7, 8, "recording_active streaming_active recording_paused"},
        {"streamed, recording but not streaming", "Streamed", "recording", 7, 0,
         "recording_active streaming_active"},
        {"lower-case choice counts recorded frames", "streamed", "streaming", 7, 0,
         "recording_active streaming_active"},
        {"empty choice counts recorded frames", "", "recording streaming", 7, 8,
         "recording_active recording_paused"},
    };
    // clang-format on

    set("autostart", true);
    ASSERT_NE(create(), nullptr);
    for (const counter_case &c : cases) {
        SCOPED_TRACE(c.situation);
        choose(c.count_choice);
        report_outputs(c.outputs);
        record->tick.frame_count = c.count_before;
        EXPECT_EQ(tick_calls(), c.queries);
        EXPECT_EQ(record->tick.frame_count, c.count_after);
    }
    EXPECT_EQ(record->lsl.outlet, nullptr);
}

// One instance through a session: pausing, resuming and stopping, switching what it counts,
// linking and unlinking. Each step sets the host's outputs and ticks once.
struct counter_step {
    const char *situation;
    const char *count_choice;
    bool link;
    const char *outputs;
    int32_t count_after;
};

TEST_F(lsl_tick, counter_holds_carries_over_and_drops_across_a_session)
{
    // clang-format off
    const std::vector<counter_step> steps = {
        {"idle", "Recorded", false, "", 0},
        {"recording starts", "Recorded", false, "recording", 1},
        {"recording", "Recorded", false, "recording", 2},
        {"paused", "Recorded", false, "recording paused", 2},
        {"still paused", "Recorded", false, "recording paused", 2},
        {"resumed", "Recorded", false, "recording", 3},
        {"linked", "Recorded", true, "recording", 4},
        {"unlinked", "Recorded", false, "recording", 5},
        {"to streamed while streaming: carried over", "Streamed", false, "recording streaming", 6},
        {"streamed ignores a pause", "Streamed", false, "recording paused streaming", 7},
        {"back to recorded while paused: held", "Recorded", false, "recording paused streaming", 7},
        {"recorded resumes", "Recorded", false, "recording streaming", 8},
        {"to streamed while not streaming: dropped", "Streamed", false, "recording", 0},
        {"streaming starts", "Streamed", false, "recording streaming", 1},
        {"to recorded while not recording: dropped", "Recorded", false, "streaming", 0},
        {"recording starts again", "Recorded", false, "recording streaming", 1},
        {"recording stops", "Recorded", false, "streaming", 0},
    };
    // clang-format on

    ASSERT_NE(create(), nullptr);
    bool linked = false;
    for (const counter_step &step : steps) {
        SCOPED_TRACE(step.situation);
        if (step.link != linked) {
            linked = step.link;
            set("link", linked);
            update();
            EXPECT_EQ(record->lsl.outlet != nullptr, linked);
        }
        choose(step.count_choice);
        report_outputs(step.outputs);
        tick();
        EXPECT_EQ(record->tick.frame_count, step.count_after);
    }
}

TEST_F(lsl_tick, frame_time_is_the_wall_clock_in_whole_milliseconds)
{
    using std::chrono::system_clock;
    ASSERT_NE(create(), nullptr);
    double previous = 0.0;
    for (int i = 0; i < 3; i++) {
        const system_clock::time_point before = system_clock::now();
        tick();
        const system_clock::time_point after = system_clock::now();
        const double time = record->tick.frame_time;
        EXPECT_EQ(std::round(time * 1000.0) / 1000.0, time) << "not whole milliseconds";
        EXPECT_GE(time, whole_milliseconds(before));
        EXPECT_LE(time, std::chrono::duration<double>(after.time_since_epoch()).count());
        EXPECT_GE(time, previous);
        previous = time;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// The calls of a tick of a linked instance with "autostart"; a request is made once.
struct auto_start_case {
    const char *situation;
    const char *count_choice;
    const char *outputs;
    const char *calls;
};

TEST_F(lsl_tick, without_consumers_auto_start_requests_the_stop_of_the_chosen_output)
{
    // clang-format off
    const std::vector<auto_start_case> cases = {
        {"recorded, idle", "Recorded", "",
         "recording_active streaming_active recording_active"},
        {"recorded, recording", "Recorded", "recording",
         "recording_active recording_paused recording_active recording_stop"},
        {"recorded, paused", "Recorded", "recording paused streaming",
         "recording_active recording_paused recording_active recording_stop"},
        {"streamed, idle", "Streamed", "",
         "recording_active streaming_active streaming_active"},
        {"streamed, recording only", "Streamed", "recording",
         "recording_active streaming_active streaming_active"},
        {"streamed, streaming", "Streamed", "recording streaming",
         "recording_active streaming_active recording_paused streaming_active streaming_stop"},
    };
    // clang-format on

    set("autostart", true);
    const std::string id = link();
    ASSERT_NE(record->lsl.outlet, nullptr);
    host_clear_log();
    for (const auto_start_case &c : cases) {
        SCOPED_TRACE(c.situation);
        choose(c.count_choice);
        report_outputs(c.outputs);
        expect_request_once(c.calls);
    }
    // One line per request; no consumer ever came, so none left.
    const std::string no_consumer = "no consumer is connected";
    EXPECT_THAT(trail(), ElementsAre(request_line("stopping", "recording", id, no_consumer),
                                     request_line("stopping", "recording", id, no_consumer),
                                     request_line("stopping", "streaming", id, no_consumer)));
}

TEST_F(lsl_tick, with_a_consumer_auto_start_requests_the_start_and_its_leaving_the_stop)
{
    // clang-format off
    const std::vector<auto_start_case> cases = {
        {"recorded, idle", "Recorded", "streaming",
         "recording_active streaming_active recording_active recording_start"},
        {"recorded, recording", "Recorded", "recording",
         "recording_active recording_paused recording_active"},
        {"streamed, idle", "Streamed", "recording",
         "recording_active streaming_active streaming_active streaming_start"},
        {"streamed, streaming", "Streamed", "streaming",
         "recording_active streaming_active recording_paused streaming_active"},
        {"recorded, idle again", "Recorded", "",
         "recording_active streaming_active recording_active recording_start"},
    };
    // clang-format on

    set("autostart", true);
    const std::string id = link();
    ASSERT_TRUE(consumer.connect(id, record->lsl.outlet));
    const lsl_outlet outlet = record->lsl.outlet;
    host_clear_log();
    for (const auto_start_case &c : cases) {
        SCOPED_TRACE(c.situation);
        choose(c.count_choice);
        ASSERT_EQ(record->lsl.outlet, outlet) << "an outlet with a consumer was rebuilt";
        report_outputs(c.outputs);
        expect_request_once(c.calls);
    }

    // The host records; once the consumer has gone the stop is requested, once.
    report_outputs("recording");
    consumer.disconnect();
    ASSERT_TRUE(wait_until([this] {
        host_clear_frontend_calls();
        tick();
        return !frontend_requests().empty();
    })) << "the consumer's leaving was never noticed";
    EXPECT_THAT(frontend_requests(), ElementsAre("obs_frontend_recording_stop"));
    host_fire_frontend_event(OBS_FRONTEND_EVENT_RECORDING_STOPPING);
    EXPECT_EQ(tick_calls(), "recording_active streaming_active recording_active");
    report_outputs("");
    host_fire_frontend_event(OBS_FRONTEND_EVENT_RECORDING_STOPPED);
    EXPECT_EQ(tick_calls(), "recording_active streaming_active recording_active");

    // The switches between the outputs keep the consumer: each start is its arrival for that
    // output.
    const std::string connected = "a consumer connected";
    EXPECT_THAT(trail(),
                ElementsAre(request_line("starting", "recording", id, connected),
                            request_line("starting", "streaming", id, connected),
                            request_line("starting", "recording", id, connected),
                            request_line("stopping", "recording", id, "the last consumer left")));
}

TEST_F(lsl_tick, without_auto_start_consumers_coming_and_going_change_no_question_or_request)
{
    // Without "autostart" a tick asks only what the counter needs, consumer or not.
    const auto expect_counter_questions_only = [this] {
        report_outputs("");
        EXPECT_EQ(tick_calls(), "recording_active streaming_active");
        report_outputs("recording");
        EXPECT_EQ(tick_calls(), "recording_active recording_paused");
    };

    const std::string id = link();
    expect_counter_questions_only();
    ASSERT_TRUE(consumer.connect(id, record->lsl.outlet));
    expect_counter_questions_only();
    consumer.disconnect();
    ASSERT_TRUE(wait_until([this] {
        tick();
        return lsl_have_consumers(record->lsl.outlet) == 0;
    }));
    expect_counter_questions_only();
}

TEST_F(lsl_tick, counter_reads_zero_once_the_host_announces_the_stop)
{
    ASSERT_NE(create(), nullptr);
    report_outputs("recording");
    tick();
    tick();
    ASSERT_EQ(record->tick.frame_count, 2);
    // The host goes on reporting the recording active while it drains; those frames are not
    // in the file.
    host_fire_frontend_event(OBS_FRONTEND_EVENT_RECORDING_STOPPING);
    tick();
    EXPECT_EQ(record->tick.frame_count, 0);
    host_fire_frontend_event(OBS_FRONTEND_EVENT_RECORDING_STOPPED);
    report_outputs("");
    tick();
    EXPECT_EQ(record->tick.frame_count, 0);
    // The next recording counts from 1 again.
    host_fire_frontend_event(OBS_FRONTEND_EVENT_RECORDING_STARTING);
    host_fire_frontend_event(OBS_FRONTEND_EVENT_RECORDING_STARTED);
    report_outputs("recording");
    tick();
    EXPECT_EQ(record->tick.frame_count, 1);

    // Streaming's announcement holds the streamed count only.
    choose("Streamed");
    report_outputs("recording streaming");
    tick();
    host_fire_frontend_event(OBS_FRONTEND_EVENT_RECORDING_STOPPING);
    tick();
    EXPECT_EQ(record->tick.frame_count, 3);
    host_fire_frontend_event(OBS_FRONTEND_EVENT_STREAMING_STOPPING);
    tick();
    EXPECT_EQ(record->tick.frame_count, 0);
}

// How a start can fail: the host's announcements after the request, if any, and how the trail
// says that the start was refused.
struct failed_start_case {
    const char *situation;
    const char *count_choice;
    std::vector<obs_frontend_event> announcements;
    const char *request;
    const char *output;
    const char *refusal;
};

TEST_F(lsl_tick, a_failed_start_is_asked_for_again_only_when_the_consumers_change)
{
    const char *const unanswered = "OBS did not start the %s for LSL stream %s within 5 s of the "
                                   "request; not asked again until the stream's consumers change";
    const char *const stopped = "OBS stopped the %s for LSL stream %s before it became active; "
                                "not asked again until the stream's consumers change";
    const std::vector<failed_start_case> cases = {
        {"recording refused before it began (no recordings folder)",
         "Recorded",
         {},
         "obs_frontend_recording_start",
         "recording",
         unanswered},
        {"recording stopped without having started",
         "Recorded",
         {OBS_FRONTEND_EVENT_RECORDING_STARTING, OBS_FRONTEND_EVENT_RECORDING_STOPPED},
         "obs_frontend_recording_start",
         "recording",
         stopped},
        {"stream could not connect",
         "Streamed",
         {OBS_FRONTEND_EVENT_STREAMING_STARTING, OBS_FRONTEND_EVENT_STREAMING_STOPPED},
         "obs_frontend_streaming_start",
         "streaming",
         stopped},
    };

    set("autostart", true);
    const std::string id = link();
    const std::string stream = "\"OBS\" (id \"" + id + "\")";
    for (const failed_start_case &c : cases) {
        SCOPED_TRACE(c.situation);
        choose(c.count_choice);
        report_outputs("");
        char refusal[512];
        std::snprintf(refusal, sizeof(refusal), c.refusal, c.output, stream.c_str());
        for (int arrival = 1; arrival <= 2; arrival++) {
            SCOPED_TRACE("consumer arrival " + std::to_string(arrival));
            ASSERT_TRUE(consumer.connect(id, record->lsl.outlet));
            host_clear_frontend_calls();
            host_clear_log();
            tick();
            for (obs_frontend_event announcement : c.announcements)
                host_fire_frontend_event(announcement);
            // Just inside the time the host has to answer, then past it.
            host_advance_clock(5 * NANOSECONDS_PER_SECOND - 1);
            tick();
            host_advance_clock(1);
            for (int i = 0; i < 5; i++)
                tick();
            EXPECT_THAT(frontend_requests(), ElementsAre(c.request));
            EXPECT_THAT(trail(),
                        ElementsAre(request_line("starting", c.output, id, "a consumer connected"),
                                    std::string("Kelvane autostart: ") + refusal));
            EXPECT_EQ(host_log().back().level, LOG_WARNING);
            consumer.disconnect();
            ASSERT_TRUE(wait_until([this] {
                tick();
                return lsl_have_consumers(record->lsl.outlet) == 0;
            }));
            tick();
            EXPECT_THAT(frontend_requests(), ElementsAre(c.request)) << "stop of an idle output";
            EXPECT_EQ(trail().size(), 2u) << "a line without a request";
        }
    }
}

TEST_F(lsl_tick, an_output_the_user_stops_while_consumers_stay_is_started_again)
{
    set("autostart", true);
    const std::string id = link();
    ASSERT_TRUE(consumer.connect(id, record->lsl.outlet));
    host_clear_frontend_calls();
    host_clear_log();
    tick();
    host_fire_frontend_event(OBS_FRONTEND_EVENT_RECORDING_STARTING);
    // A start that the host announced may take long to become active: it is not refused.
    host_advance_clock(30 * NANOSECONDS_PER_SECOND);
    tick();
    host_fire_frontend_event(OBS_FRONTEND_EVENT_RECORDING_STARTED);
    report_outputs("recording");
    tick();
    EXPECT_THAT(frontend_requests(), ElementsAre("obs_frontend_recording_start"));

    host_clear_frontend_calls();
    host_fire_frontend_event(OBS_FRONTEND_EVENT_RECORDING_STOPPING);
    tick();
    host_fire_frontend_event(OBS_FRONTEND_EVENT_RECORDING_STOPPED);
    report_outputs("");
    tick();
    tick();
    EXPECT_THAT(frontend_requests(), ElementsAre("obs_frontend_recording_start"));
    EXPECT_THAT(trail(),
                ElementsAre(request_line("starting", "recording", id, "a consumer connected"),
                            request_line("starting", "recording", id,
                                         "it went off while consumers are connected")));
}

// A second instance beside the fixture's, linked with "autostart" under its own stream.
class lsl_two_instances : public lsl_tick
{
  protected:
    void TearDown() override
    {
        if (other)
            frame_source_destroy(other);
        other = nullptr;
        lsl_tick::TearDown();
    }

    void tick_both()
    {
        tick();
        frame_source_video_tick(other, 1.0f / 30.0f);
    }

    host_settings other_settings = host_make_settings();
    frame_source *other = nullptr;
};

TEST_F(lsl_two_instances, share_one_recording_and_stop_it_only_when_neither_has_a_consumer)
{
    set("autostart", true);
    const std::string id = link();
    obs_data_set_bool(other_settings.get(), "link", true);
    obs_data_set_bool(other_settings.get(), "autostart", true);
    obs_data_set_string(other_settings.get(), "id", unique_source_id("other").c_str());
    other = static_cast<frame_source *>(frame_source_create(other_settings.get(), nullptr));
    ASSERT_NE(other->lsl.outlet, nullptr);

    // A consumer on the first instance only: one start, and the second does not stop it.
    ASSERT_TRUE(consumer.connect(id, record->lsl.outlet));
    host_clear_frontend_calls();
    host_clear_log();
    tick_both();
    tick_both();
    host_fire_frontend_event(OBS_FRONTEND_EVENT_RECORDING_STARTING);
    host_fire_frontend_event(OBS_FRONTEND_EVENT_RECORDING_STARTED);
    report_outputs("recording");
    for (int i = 0; i < 5; i++)
        tick_both();
    EXPECT_THAT(frontend_requests(), ElementsAre("obs_frontend_recording_start"));

    // Its consumer gone, neither has one: one stop.
    host_clear_frontend_calls();
    consumer.disconnect();
    ASSERT_TRUE(wait_until([this] {
        tick_both();
        return !frontend_requests().empty();
    }));
    tick_both();
    EXPECT_THAT(frontend_requests(), ElementsAre("obs_frontend_recording_stop"));
    EXPECT_THAT(trail(),
                ElementsAre(request_line("starting", "recording", id, "a consumer connected"),
                            request_line("stopping", "recording", id, "the last consumer left")));
}

} // namespace
