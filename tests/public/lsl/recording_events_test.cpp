// The recording events stream through the real liblsl: the events a recorder receives while the
// stand-in front end records, pauses, resumes and stops.
#include <cstring>

#include "lsl/recording_events.h"
#include "lsl_test_support.h"

namespace
{

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// A recorder's inlet on the events stream of one source id.
class events_inlet
{
  public:
    // The inlet stays null when connect was never called or returned before creating one, so only
    // an inlet that exists is destroyed.
    ~events_inlet()
    {
        if (inlet)
            lsl_destroy_inlet(inlet);
    }
    bool connect(const std::string &source_id, lsl_outlet outlet)
    {
        // Exactly one match is required below, so a missing stream or a second one with the same
        // id fails the connect instead of leaving the test on the wrong stream.
        resolved_streams streams("source_id='" + source_id + "' and type='Markers'", 1, 10.0);
        if (streams.infos().size() != 1)
            return false;
        EXPECT_EQ(lsl_get_channel_format(streams.infos()[0]), cft_string);
        EXPECT_EQ(lsl_get_nominal_srate(streams.infos()[0]), 0.0);
        // Buffer length 360, chunk size left to the sender, and recovery off: a lost stream then
        // shows as an error rather than as a silent search for a replacement.
        inlet = lsl_create_inlet(streams.infos()[0], 360, 0, 0);
        int32_t error = LSL_NO_ERROR;
        // Opening the stream subscribes ahead of the first pull. An event pushed before the
        // subscription would not be delivered, so connect also waits until the outlet itself
        // reports a consumer.
        lsl_open_stream(inlet, 10.0, &error);
        return error == LSL_NO_ERROR &&
               wait_until([outlet] { return lsl_have_consumers(outlet) != 0; });
    }
    // The next text and its time stamp; empty when none came within the timeout.
    std::string pull(double &stamp, double timeout = 5.0)
    {
        char *text = nullptr;
        int32_t error = LSL_NO_ERROR;
        // liblsl returns a stamp of 0.0 when the timeout passes without a sample, which is what
        // turns into the empty result below.
        stamp = lsl_pull_sample_str(inlet, &text, 1, timeout, &error);
        std::string result = stamp != 0.0 && text ? text : "";
        // liblsl allocated this text, so it goes back through liblsl's own release function, after
        // the copy into result.
        if (text)
            lsl_destroy_string(text);
        return result;
    }

  private:
    lsl_inlet inlet = nullptr;
};

class recording_events_test : public lsl_fixture
{
};

TEST_F(recording_events_test, off_by_default_and_only_beside_a_linked_stream)
{
    link();
    EXPECT_EQ(record->events.outlet, nullptr);
    set("events", true);
    update();
    EXPECT_NE(record->events.outlet, nullptr);
    set("link", false);
    update();
    // "events" is still on here; taking the link away is enough to remove the events outlet.
    EXPECT_EQ(record->events.outlet, nullptr);
}

TEST_F(recording_events_test, a_recorder_receives_start_pause_resume_and_stop_with_frames)
{
    set("events", true);
    const std::string id = link("Kelvane events test");
    ASSERT_NE(record->events.outlet, nullptr);
    events_inlet events;
    ASSERT_TRUE(events.connect(id + "-events", record->events.outlet));

    const double before = lsl_local_clock();
    // The quotes in the path make the test cover JSON escaping: each must arrive as \" in the
    // event text.
    const char *path = "/home/lab/\"take\" 1.mkv";
    host_set_recording_path(path);
    // One step per line: the front end's announcement (if any), the host's state, the ticks.
    struct step {
        obs_frontend_event event;
        bool recording, paused;
        int ticks;
        int32_t frame_after;
    };
    // Marks a step without an announcement, so the exit event itself cannot be fired from this
    // table.
    const obs_frontend_event NONE = OBS_FRONTEND_EVENT_EXIT;
    // The counter runs 3 after three recorded ticks, 4 after one more, holds at 4 through the
    // pause and reaches 6 after two resumed ticks. It drops to 0 at the stopping announcement
    // although the host still reports the recording active.
    const std::vector<step> steps = {
        {NONE, false, false, 2, 0},
        {OBS_FRONTEND_EVENT_RECORDING_STARTING, false, false, 1, 0},
        {OBS_FRONTEND_EVENT_RECORDING_STARTED, true, false, 3, 3},
        // Streaming is not the counted output: nothing of it reaches the events.
        {OBS_FRONTEND_EVENT_STREAMING_STARTED, true, false, 1, 4},
        {OBS_FRONTEND_EVENT_RECORDING_PAUSED, true, true, 2, 4},
        {OBS_FRONTEND_EVENT_RECORDING_UNPAUSED, true, false, 2, 6},
        {OBS_FRONTEND_EVENT_RECORDING_STOPPING, true, false, 2, 0},
        {OBS_FRONTEND_EVENT_RECORDING_STOPPED, false, false, 2, 0},
    };
    for (const step &s : steps) {
        host_set_recording_active(s.recording);
        host_set_recording_paused(s.paused);
        if (s.event != NONE)
            host_fire_frontend_event(s.event);
        for (int i = 0; i < s.ticks; i++)
            tick();
        EXPECT_EQ(record->tick.frame_count, s.frame_after);
    }
    const double after = lsl_local_clock();

    const std::string quoted = R"("path":"/home/lab/\"take\" 1.mkv")";
    // "started" carries 1, the first counted frame, though no tick has counted yet when it is
    // announced. "stopped" carries 6, the last count, although the counter itself reads 0 by the
    // end of that step.
    const std::vector<std::string> expected = {
        R"({"event":"started","output":"recording","frame":1,)" + quoted + "}",
        R"({"event":"paused","output":"recording","frame":4,)" + quoted + "}",
        R"({"event":"resumed","output":"recording","frame":4,)" + quoted + "}",
        R"({"event":"stopped","output":"recording","frame":6,)" + quoted + "}",
    };
    std::vector<std::string> received;
    double previous = before;
    for (size_t i = 0; i < expected.size(); i++) {
        double stamp = 0.0;
        // A pull that times out leaves the stamp at 0.0, so a missing event fails the order check
        // as well as the text comparison.
        received.push_back(events.pull(stamp));
        // Stamped when the front end announced it, on the clock of LSL's own stamps.
        EXPECT_GE(stamp, previous);
        EXPECT_LE(stamp, after);
        previous = stamp;
    }
    EXPECT_THAT(received, ElementsAreArray(expected));
    double stamp = 0.0;
    // RECORDING_STOPPED follows RECORDING_STOPPING in the steps, so this also shows that the pair
    // yields a single "stopped".
    EXPECT_EQ(events.pull(stamp, 0.2), "") << "no further event";
}

TEST_F(recording_events_test, streamed_frames_publish_the_streaming_output_s_events)
{
    set("events", true);
    set("cntlist", "Streamed");
    const std::string id = link();
    events_inlet events;
    ASSERT_TRUE(events.connect(id + "-events", record->events.outlet));
    // With "Streamed" chosen, neither this path nor the recording's start may show up: the first
    // event pulled is streaming's, and it has no path field.
    host_set_recording_path("/ignored.mkv");
    host_fire_frontend_event(OBS_FRONTEND_EVENT_RECORDING_STARTED);
    host_set_streaming_active(true);
    host_fire_frontend_event(OBS_FRONTEND_EVENT_STREAMING_STARTED);
    tick();
    tick();
    host_set_streaming_active(false);
    // No STREAMING_STOPPING comes first here, and the event must still appear, with frame 2 from
    // the two ticks above.
    host_fire_frontend_event(OBS_FRONTEND_EVENT_STREAMING_STOPPED);
    tick();
    double stamp = 0.0;
    EXPECT_EQ(events.pull(stamp), R"({"event":"started","output":"streaming","frame":1})");
    EXPECT_EQ(events.pull(stamp), R"({"event":"stopped","output":"streaming","frame":2})");
}

TEST_F(recording_events_test, a_stream_made_during_a_recording_tells_only_what_follows)
{
    host_set_recording_path("/rec/before.mkv");
    host_set_recording_active(true);
    host_fire_frontend_event(OBS_FRONTEND_EVENT_RECORDING_STARTED);
    // "events" is still off at this point, so the recording's start has passed before an events
    // outlet exists.
    const std::string id = link();
    tick();
    tick();
    set("events", true);
    update();
    events_inlet events;
    ASSERT_TRUE(events.connect(id + "-events", record->events.outlet));
    tick();
    host_fire_frontend_event(OBS_FRONTEND_EVENT_RECORDING_STOPPING);
    tick();
    host_set_recording_active(false);
    host_fire_frontend_event(OBS_FRONTEND_EVENT_RECORDING_STOPPED);
    tick();
    double stamp = 0.0;
    // The first text is the stop, not a late "started". Frame 3 is two ticks before the events
    // stream existed plus one after, so switching "events" on must not reset the count.
    EXPECT_EQ(events.pull(stamp),
              R"({"event":"stopped","output":"recording","frame":3,"path":"/rec/before.mkv"})");
    EXPECT_EQ(events.pull(stamp, 0.2), "");
}

} // namespace
