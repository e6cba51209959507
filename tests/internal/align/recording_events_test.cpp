// The recording events beside a frame stream: their JSON texts, the recordings and runs they
// tell of, and the run of a video found by its file name, by its frame count and time when
// renamed, or not at all (the caller then goes on with the video's own evidence).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "align/joiner.h"
#include "align/recording_events.h"
#include "align/runs.h"
#include "align/xdf_reader.h"
#include "tests/internal/align/xdf_builder.h"

namespace
{

// The recording_events tests write a small XDF file in memory and read it back. build_session
// encodes numbered frames and JSON events, parses the bytes, chooses the frame stream and splits
// it into runs; the tests then tie events to runs and look up the recording of a video. Frames and
// events share one clock counted in ticks, so an event at a fractional tick falls between two
// frames. The wall clock in the frame rows advances with the same ticks, which gives file times
// something to be compared with. The JSON parser is checked apart from this, from a table of
// texts.
constexpr double FPS = 30.0;
constexpr double WALL_START = 1.7e9;

struct json_case {
    const char *text;
    bool valid;
    // Compared only when valid is true, so refused texts leave it empty.
    recording_event_text expected;
};

TEST(recording_event_texts, flat_json_objects_are_read_and_anything_else_refused)
{
    // Only the event name is required: a missing output or path reads as empty and a missing frame
    // as -1, while an unknown key is skipped. The accepted texts also cover spaces around tokens,
    // the largest 32-bit int, escaped backslashes and quotes, and a surrogate pair that becomes
    // one four-byte UTF-8 character. The refused ones have a fractional frame, a missing brace,
    // text after the object, no event, an unknown escape, or no object at all.
    const std::vector<json_case> cases = {
        {R"({"event":"started","output":"recording","frame":1,"path":"/x.mkv"})",
         true,
         {"started", "recording", 1, "/x.mkv"}},
        {R"( { "frame" : 2147483647 , "event" : "stopped", "later_key": true } )",
         true,
         {"stopped", "", 2147483647, ""}},
        {R"({"event":"paused","frame":7,"path":"C:\\Users\\lab\\\"x\".mkv"})",
         true,
         {"paused", "", 7, "C:\\Users\\lab\\\"x\".mkv"}},
        {R"({"event":"started","path":"a\u0009\u00e9\ud83d\ude00"})",
         true,
         {"started", "", -1, "a\t\xC3\xA9\xF0\x9F\x98\x80"}},
        {R"({"event":"started","frame":1.5})", false, {}},
        {R"({"event":"started","frame":1)", false, {}},
        {R"({"event":"started"} trailing)", false, {}},
        {R"({"frame":1})", false, {}},
        {R"({"event":"a\x"})", false, {}},
        {"started", false, {}},
        {"", false, {}},
    };
    for (const json_case &c : cases) {
        SCOPED_TRACE(c.text);
        // A fresh object for each text, so that a path left from the case before cannot hide a
        // missing default.
        recording_event_text event;
        ASSERT_EQ(parse_recording_event(c.text, event), c.valid);
        if (!c.valid)
            continue;
        EXPECT_EQ(event.event, c.expected.event);
        EXPECT_EQ(event.output, c.expected.output);
        EXPECT_EQ(event.frame, c.expected.frame);
        EXPECT_EQ(event.path, c.expected.path);
    }
}

// Tick 0 is stamped 100 s and tick 30 is 101 s; 9.5 gives about 100.317, between the frames of
// ticks 9 and 10. Stamps must stay at or above zero, because xdf_builder::samples leaves a
// negative one out.
double stamp_of(double tick)
{
    return 100.0 + tick / FPS;
}

// A frame stream of runs at 30 ticks a second, each (first tick, frames counted), idle between
// them, and beside it the events given as (tick, JSON text).
struct session_file {
    xdf_file file;
    const xdf_stream *frames = nullptr;
    stream_runs runs;
};

// Returns nothing and fills the session by reference because ASSERT_TRUE can only be used in a
// void function. Runs must be given in ascending order and there must be at least one, since the
// last entry sets the length of the stream.
void build_session(session_file &session, const std::vector<std::pair<int, int>> &runs,
                   const std::vector<std::pair<double, std::string>> &events, bool with_events)
{
    xdf_builder b;
    b.file_header();
    b.stream_header(1, "OBS", "OBS frame numbers", "cam", FPS);
    if (with_events)
        b.text_header(2, "OBS-events", "Markers", "cam-events");
    std::vector<std::vector<double>> rows;
    // Ten idle ticks follow the last run, so its end shows in the stream as a return to number 0.
    const int last_tick = runs.back().first + runs.back().second + 10;
    for (int tick = 0; tick < last_tick; tick++) {
        double number = 0;
        // With the run (200, 40), tick 200 carries 1, tick 239 carries 40 and tick 240 is back to
        // 0. A negative first tick begins the stream in mid-run: (-50, 80) gives tick 0 the number
        // 51 and tick 29 the number 80.
        for (const auto &run : runs)
            if (tick >= run.first && tick < run.first + run.second)
                number = tick - run.first + 1;
        // The stamp goes first, then the three channels in the order of the default labels of
        // stream_header. The wall time is cut to whole milliseconds, so it can lie up to 1 ms
        // before the exact time of its tick.
        rows.push_back(
            {stamp_of(tick), std::floor((WALL_START + tick / FPS) * 1000) / 1000, number, 1 / FPS});
    }
    b.samples(1, rows);
    if (with_events) {
        std::vector<std::pair<double, std::string>> stamped;
        for (const auto &event : events)
            stamped.push_back({stamp_of(event.first), event.second});
        b.text_samples(2, stamped);
    }
    std::string error;
    // Each step needs the result of the one before: the frame stream is chosen from the parsed
    // file, and the runs are split from that stream.
    ASSERT_TRUE(parse_xdf(b.bytes, session.file, error, is_frame_or_events_stream)) << error;
    ASSERT_TRUE(choose_frame_stream(session.file, "", "", session.frames, error)) << error;
    ASSERT_TRUE(split_runs(*session.frames, session.runs, error)) << error;
}

// The path is pasted in as it stands, so the caller must pass it already escaped for JSON.
std::string event(const char *name, int frame, const std::string &path)
{
    return std::string("{\"event\":\"") + name +
           "\",\"output\":\"recording\",\"frame\":" + std::to_string(frame) + ",\"path\":\"" +
           path + "\"}";
}

const std::string FIRST = "/home/lab/2027-01-01 10-00-00.mkv";
// The host ran in another time zone: its default name tells another hour than this machine's.
const std::string SECOND = "C:\\\\Users\\\\lab\\\\Videos\\\\2027-01-01 19-00-05.mkv";

struct video_case {
    const char *situation;
    video_file_facts video;
    // 1-based run, 0: the events do not tell.
    int run;
};

TEST(recording_events, a_video_finds_its_run_by_name_by_frame_count_and_time_or_not_at_all)
{
    // Two recordings: 30 frames with a pause (held for 20 ticks) and 40 frames; the second
    // starts 5 s (150 ticks) after the first stopped.
    session_file session;
    // Events sit just off the frames they concern. The first run fills ticks 10 to 39, so its
    // start at 9.5 comes before frame 1 and its stop at 40.4 after frame 30; the pause at 25.2
    // follows tick 25, which carries frame 16.
    build_session(session, {{10, 30}, {200, 40}},
                  {{9.5, event("started", 1, FIRST)},
                   {25.2, event("paused", 16, FIRST)},
                   {25.6, event("resumed", 16, FIRST)},
                   {40.4, event("stopped", 30, FIRST)},
                   {199.5, event("started", 1, SECOND)},
                   {240.4, event("stopped", 40, SECOND)}},
                  true);
    const xdf_stream *events = find_events_stream(session.file, *session.frames);
    ASSERT_NE(events, nullptr);
    const std::vector<event_recording> recordings =
        read_event_recordings(*events, *session.frames, session.runs);
    ASSERT_EQ(recordings.size(), 2u);
    EXPECT_EQ(recordings[0].run, 1);
    EXPECT_EQ(recordings[0].pauses, 1);
    EXPECT_EQ(recordings[0].last_frame, 30);
    EXPECT_EQ(recordings[1].run, 2);
    EXPECT_EQ(recordings[1].path, "C:\\Users\\lab\\Videos\\2027-01-01 19-00-05.mkv");

    const double second_stop = WALL_START + 240.4 / FPS;
    // The cases set the clues against each other. The Windows name wins although its count of 12
    // fits neither recording. A count of 29 picks the first although the file time is the stop of
    // the second, and that same time decides nothing when the count is 55 or unknown (-1).
    const std::vector<video_case> cases = {
        {"the name of the first", {"/data/2027-01-01 10-00-00.mkv", -1, 0}, 1},
        {"a name from another time zone, copied from Windows",
         {"/data/2027-01-01 19-00-05.mkv", 12, 0},
         2},
        {"renamed, the frame count of the second", {"/data/take 2.mkv", 40, 0}, 2},
        {"renamed, one frame short of the first", {"/data/take 1.mkv", 29, second_stop}, 1},
        {"renamed, a frame count no recording has", {"/data/other.mkv", 55, second_stop}, 0},
        {"renamed, frame count unknown", {"/data/other.mkv", -1, second_stop}, 0},
    };
    for (const video_case &c : cases) {
        SCOPED_TRACE(c.situation);
        std::string how;
        const int found =
            find_video_recording(recordings, *session.frames, session.runs, c.video, how);
        // A negative index means no recording was found and is turned into the 0 that the table
        // uses for that.
        EXPECT_EQ(found < 0 ? 0 : recordings[static_cast<size_t>(found)].run, c.run) << how;
        if (c.run > 0) {
            EXPECT_NE(how.find("recording events"), std::string::npos) << how;
        }
    }
}

TEST(recording_events, equal_frame_counts_are_told_apart_by_the_files_time)
{
    session_file session;
    // Both runs hold 30 frames and the file is renamed, so neither name nor count can separate
    // them. The time can: 0.8 s after the second stop is about 7.1 s after the first.
    build_session(session, {{10, 30}, {200, 30}},
                  {{9.5, event("started", 1, FIRST)},
                   {40.4, event("stopped", 30, FIRST)},
                   {199.5, event("started", 1, SECOND)},
                   {230.4, event("stopped", 30, SECOND)}},
                  true);
    const std::vector<event_recording> recordings = read_event_recordings(
        *find_events_stream(session.file, *session.frames), *session.frames, session.runs);
    // The host closes the file a moment after it announces the stop.
    const video_file_facts second = {"/data/renamed.mkv", 30, WALL_START + 230.4 / FPS + 0.8};
    const video_file_facts copied = {"/data/renamed.mkv", 30, WALL_START + 3600};
    std::string how;
    const int found = find_video_recording(recordings, *session.frames, session.runs, second, how);
    ASSERT_GE(found, 0);
    EXPECT_EQ(recordings[static_cast<size_t>(found)].run, 2);
    EXPECT_NE(how.find("modification time"), std::string::npos) << how;
    // A copy made later (a new modification time) matches neither: the video's evidence decides.
    EXPECT_LT(find_video_recording(recordings, *session.frames, session.runs, copied, how), 0);
}

TEST(recording_events, a_capture_begun_during_a_recording_knows_it_by_its_stop)
{
    session_file session;
    // The recorder started at tick 0, inside a recording at its frame 51.
    build_session(session, {{-50, 80}, {200, 40}},
                  {{30.4, event("stopped", 80, FIRST)},
                   {199.5, event("started", 1, SECOND)},
                   {240.4, event("stopped", 40, SECOND)}},
                  true);
    const std::vector<event_recording> recordings = read_event_recordings(
        *find_events_stream(session.file, *session.frames), *session.frames, session.runs);
    ASSERT_EQ(recordings.size(), 2u);
    // Its start was never captured, so the stop alone has to create this recording and tie it to
    // the run that ended just before, at tick 29.
    EXPECT_FALSE(recordings[0].started);
    EXPECT_EQ(recordings[0].run, 1);
    EXPECT_EQ(recordings[1].run, 2);
}

TEST(recording_events, without_events_the_choice_is_left_to_the_videos_evidence)
{
    session_file session;
    build_session(session, {{10, 30}, {200, 40}}, {}, false);
    EXPECT_EQ(find_events_stream(session.file, *session.frames), nullptr);
    run_choice choice{};
    // The same name and frame count belong to the first run when events are present, so only the
    // absence of their stream makes this return false. The run keeps its initial 0.
    EXPECT_FALSE(choose_run_by_events(session.file, *session.frames, session.runs,
                                      "/data/2027-01-01 10-00-00.mkv", 30, choice));
    EXPECT_EQ(choice.run, 0);
}

} // namespace
