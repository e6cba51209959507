// The JSON text of each recording event: the fields in order, and the path escaped and kept valid
// UTF-8.
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "lsl/recording_events.h"

namespace
{

// Runs recording_event_json on a table of events, outputs, frame numbers and paths and compares
// the whole returned text, so the order of the fields and the absence of spaces count as much as
// the values. Each row holds the four inputs and the exact JSON, and the trace names the row that
// differs.
struct json_case {
    const char *situation;
    recording_event event;
    output_kind output;
    int64_t frame;
    // When this is empty the JSON has no "path" field at all, as the streaming row shows.
    std::string path;
    std::string json;
};

TEST(recording_event_json, every_path_becomes_a_valid_utf8_json_string)
{
    // The last row is written in ordinary literals because a raw string would keep \x escapes as
    // text. Its 0xFF and its 0xC3 without a continuation byte each become their own EF BF BD.
    const std::vector<json_case> cases = {
        {"start with a plain path", recording_event::started, RECORDING_OUTPUT, 1,
         "/home/lab/2027-01-01 10-00-00.mkv",
         R"({"event":"started","output":"recording","frame":1,"path":"/home/lab/2027-01-01 10-00-00.mkv"})"},
        {"no path: streaming", recording_event::stopped, STREAMING_OUTPUT, 42, "",
         R"({"event":"stopped","output":"streaming","frame":42})"},
        {"quotes and backslashes of a Windows path", recording_event::paused, RECORDING_OUTPUT, 7,
         "C:\\Users\\lab\\\"x\".mkv",
         R"({"event":"paused","output":"recording","frame":7,"path":"C:\\Users\\lab\\\"x\".mkv"})"},
        {"control characters", recording_event::resumed, RECORDING_OUTPUT, 7, "a\tb\nc\x01\x7f",
         R"({"event":"resumed","output":"recording","frame":7,"path":"a\u0009b\u000ac\u0001\u007f"})"},
        {"non-ASCII kept, bytes that are not UTF-8 replaced", recording_event::stopped,
         RECORDING_OUTPUT, 2147483647, "/v/\xC3\xA9t\xC3\xA9-\xE6\x99\x82\xFF\xC3.mkv",
         "{\"event\":\"stopped\",\"output\":\"recording\",\"frame\":2147483647,\"path\":\"/v/"
         "\xC3\xA9t\xC3\xA9-\xE6\x99\x82\xEF\xBF\xBD\xEF\xBF\xBD.mkv\"}"},
    };
    for (const json_case &c : cases) {
        SCOPED_TRACE(c.situation);
        EXPECT_EQ(recording_event_json(c.event, c.output, c.frame, c.path), c.json);
    }
}

} // namespace
