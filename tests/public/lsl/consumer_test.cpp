// A recorder on this machine reading Kelvane's stream through the real liblsl: the description it
// finds, the samples it receives tick by tick, and how the outlet behaves while it is connected.
#include <chrono>
#include <cmath>
#include <set>
#include <thread>

#include "lsl/lsl.h"
#include "module/version.h"
#include "lsl_test_support.h"

namespace
{

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Resolving goes by source id, so this name only has to match where a test compares it with what
// the stream reports.
const std::string STREAM_NAME = "Kelvane consumer test";
constexpr uint32_t FRAME_RATE = 60;

// Each test starts with a linked source whose outlet is already up but has no consumer; a test
// that needs one calls connect itself. The inlet, the source and its settings belong to the base
// fixture, whose TearDown releases them.
class lsl_consumer_test : public lsl_fixture
{
  protected:
    void SetUp() override
    {
        lsl_fixture::SetUp();
        // The rate comes before link, because link creates the source and its outlet, and the
        // stream's nominal rate and frame_rate entry are taken from what the host reports then.
        host_set_frame_rate(FRAME_RATE);
        source_id = link(STREAM_NAME);
        ASSERT_NE(record->lsl.outlet, nullptr);
    }

    // Resolves by the id of the last link call and then waits until the current outlet counts the
    // inlet, so source_id and record->lsl.outlet must belong to the same stream.
    bool connect()
    {
        return consumer.connect(source_id, record->lsl.outlet);
    }

    // Ticks once with that interval and receives the one sample the tick published.
    frame_sample tick_and_receive(float seconds = 1.0f / FRAME_RATE)
    {
        tick(seconds);
        frame_sample sample{};
        // A function that returns a value cannot use ASSERT_TRUE, so a missing sample is recorded
        // as a failure and the caller goes on with whatever the sample holds.
        EXPECT_TRUE(consumer.pull(sample)) << "no sample arrived for the tick";
        return sample;
    }

    // The id link returned last. A test that sets "id" by hand leaves this at the older value,
    // which the renaming test uses to look for both.
    std::string source_id;
};

TEST_F(lsl_consumer_test, the_stream_is_described_as_a_recorder_expects)
{
    ASSERT_TRUE(connect());
    // full_info hands over ownership, so the info is destroyed below once its fields are compared.
    lsl_streaminfo info = consumer.full_info();
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(lsl_get_name(info), STREAM_NAME.c_str());
    EXPECT_STREQ(lsl_get_type(info), "OBS frame numbers");
    EXPECT_EQ(lsl_get_channel_count(info), 3);
    EXPECT_EQ(lsl_get_nominal_srate(info), static_cast<double>(FRAME_RATE));
    EXPECT_EQ(lsl_get_channel_format(info), cft_double64);
    EXPECT_EQ(lsl_get_source_id(info), source_id);
    lsl_destroy_streaminfo(info);

    xml_element root;
    // This asks the inlet for the description a second time; full_info_xml frees its own info and
    // returns plain text.
    const std::string xml = consumer.full_info_xml();
    ASSERT_TRUE(parse_xml(xml, root)) << xml;
    EXPECT_EQ(root.name, "info");
    const xml_element *description = root.child("desc");
    ASSERT_NE(description, nullptr) << xml;
    // ElementsAre checks the order as well as the names, which is what lets children[0] below
    // stand for "channels".
    ASSERT_THAT(description->child_names(),
                ElementsAre("channels", "synchronization", "acquisition", "video"))
        << xml;
    const xml_element &channels = description->children[0];
    // Being an ASSERT, this stops the test unless there are exactly three channels, so children[i]
    // in the loop stays in range.
    ASSERT_THAT(channels.child_names(), ElementsAre("channel", "channel", "channel")) << xml;

    const std::vector<std::vector<std::string>> expected = {
        {"frame_time", "seconds", "timestamp"},
        {"frame_num", "count", "frameID"},
        {"frame_dtime", "seconds", "time_diff"},
    };
    for (size_t i = 0; i < expected.size(); i++) {
        SCOPED_TRACE("channel " + std::to_string(i));
        const xml_element &channel = channels.children[i];
        ASSERT_THAT(channel.child_names(), ElementsAre("label", "unit", "type"));
        std::vector<std::string> values;
        for (const xml_element &child : channel.children) {
            // Label, unit and type must be leaves, since only their text is compared and a nested
            // element would otherwise go unnoticed.
            EXPECT_THAT(child.children, IsEmpty());
            values.push_back(child.text);
        }
        EXPECT_THAT(values, ElementsAreArray(expected[i]));
    }

    // Loaders that fit time stamps to the nominal rate leave a stream that says this alone.
    const xml_element *synchronization = description->child("synchronization");
    // The list must hold this one entry and no other; a further synchronization entry fails here
    // even if can_drop_samples is still "true".
    ASSERT_THAT(synchronization->child_names(), ElementsAre("can_drop_samples"));
    EXPECT_EQ(synchronization->children[0].text, "true");
    const std::vector<std::pair<std::string, std::vector<std::string>>> described = {
        {"acquisition",
         {"manufacturer=Kelvane", "model=OBS Studio video source",
          "plugin_version=" KELVANE_VERSION, "host=OBS Studio", "host_version=29.0.2"}},
        {"video",
         {"canvas_width=1280", "canvas_height=720", "frame_rate=60", "counted_output=recording"}},
    };
    // Each child becomes "name=text", so one comparison covers names, values and order: a
    // canvas_width element holding 1280 becomes "canvas_width=1280".
    for (const auto &element : described) {
        SCOPED_TRACE(element.first);
        std::vector<std::string> values;
        for (const xml_element &child : description->child(element.first)->children)
            values.push_back(child.name + "=" + child.text);
        EXPECT_THAT(values, ElementsAreArray(element.second));
    }
}

// What the host reports goes into the description as it stands, or, where XML cannot hold it,
// with '?' in its place: a recorder's file must stay readable.
TEST_F(lsl_consumer_test, the_description_follows_the_host_and_stays_valid_xml)
{
    // What the host reports and the "cntlist" setting for one round, with the "name=text" entries
    // expected in document order: host_version first, then the children of "video".
    struct host_case {
        const char *situation;
        const char *version;
        uint32_t width, height;
        uint32_t rate_numerator, rate_denominator;
        const char *count;
        std::vector<std::string> expected;
    };
    // The first rate is 30000 / 1001 = 29.97002997 to eight decimals, while 25 / 1 must appear as
    // plain "25". An empty "cntlist" is expected to count the recording. In the last version text
    // the two control characters and the lone byte \xff each become one '?', while the valid
    // two-byte sequence \xc3\xa9 passes unchanged.
    const std::vector<host_case> cases = {
        {"NTSC rate, streamed frames",
         "30.1.2",
         1920,
         1080,
         30000,
         1001,
         "Streamed",
         {"host_version=30.1.2", "canvas_width=1920", "canvas_height=1080",
          "frame_rate=29.97002997", "counted_output=streaming"}},
        {"markup and entities in the version",
         "29 <beta> & \"rc\"",
         640,
         480,
         25,
         1,
         "",
         {"host_version=29 <beta> & \"rc\"", "canvas_width=640", "canvas_height=480",
          "frame_rate=25", "counted_output=recording"}},
        {"control characters and bytes that are not UTF-8",
         "29\x01\x1b[1m\xff\xc3\xa9",
         2,
         2,
         120,
         1,
         "Recorded",
         {"host_version=29??[1m?\xc3\xa9", "canvas_width=2", "canvas_height=2", "frame_rate=120",
          "counted_output=recording"}},
    };
    for (const host_case &c : cases) {
        SCOPED_TRACE(c.situation);
        // Destroying the source sets record to null, so link below creates a new one and the
        // description is built from this round's host values instead of an outlet that is already
        // running.
        destroy();
        host_set_version_string(c.version);
        host_set_canvas_size(c.width, c.height);
        host_set_frame_rate(c.rate_numerator, c.rate_denominator);
        // Fresh settings keep the previous round's values out. They must be complete before link,
        // which passes them to the new source.
        settings = host_make_settings();
        set("cntlist", c.count);
        source_id = link(STREAM_NAME);
        ASSERT_NE(record->lsl.outlet, nullptr);
        ASSERT_TRUE(connect());
        xml_element root;
        const std::string xml = consumer.full_info_xml();
        ASSERT_TRUE(parse_xml(xml, root)) << xml;
        const xml_element *description = root.child("desc");
        ASSERT_NE(description, nullptr) << xml;
        std::vector<std::string> values = {
            "host_version=" + description->child("acquisition")->child("host_version")->text};
        for (const xml_element &child : description->child("video")->children)
            values.push_back(child.name + "=" + child.text);
        EXPECT_THAT(values, ElementsAreArray(c.expected)) << xml;
        // The inlet is closed before the next round's destroy takes the outlet away from under it.
        consumer.disconnect();
    }
}

// One tick: the host's recording as it reports it, the tick's interval, and the frame number
// the consumer must receive.
struct sample_step {
    // Shown by SCOPED_TRACE when a step fails; several steps share a text, so it names the phase
    // and not the single step.
    const char *situation;
    bool recording;
    bool paused;
    float seconds;
    double frame_number;
};

TEST_F(lsl_consumer_test, one_sample_per_tick_follows_the_recording)
{
    // clang-format off
    const std::vector<sample_step> steps = {
        {"idle", false, false, 0.016f, 0},
        {"idle", false, false, 0.017f, 0},
        {"recording", true, false, 0.0166f, 1},
        {"recording", true, false, 0.02f, 2},
        {"recording", true, false, 0.0167f, 3},
        {"paused", true, true, 0.015f, 3},
        {"paused", true, true, 0.033f, 3},
        {"resumed", true, false, 0.0166f, 4},
        {"resumed", true, false, 0.0166f, 5},
        {"stopped", false, false, 0.0166f, 0},
        {"stopped", false, false, 0.05f, 0},
        {"recording again", true, false, 0.0166f, 1},
    };
    // clang-format on

    ASSERT_TRUE(connect());
    // Carries the last time stamp from step to step, so the order of times is checked across
    // pauses and stops as well.
    double previous_time = 0.0;
    for (const sample_step &step : steps) {
        SCOPED_TRACE(step.situation);
        // The host's state is set before the tick because the frame number expected in this step
        // already reflects it: the first tick while recording gives 1, a paused tick repeats the
        // 3, and a stopped one gives 0.
        host_set_recording_active(step.recording);
        host_set_recording_paused(step.paused);
        // The two clock readings enclose the tick, so the frame time it publishes has to lie
        // between them.
        const auto before = std::chrono::system_clock::now();
        const frame_sample sample = tick_and_receive(step.seconds);
        const auto after = std::chrono::system_clock::now();

        EXPECT_EQ(sample[1], step.frame_number);
        // The interval is a float widened to double. 0.0166f does not equal the double 0.0166, so
        // the expected value goes through the same conversion and can be compared exactly.
        EXPECT_EQ(sample[2], static_cast<double>(step.seconds));
        EXPECT_EQ(sample[0], record->tick.frame_time);
        EXPECT_EQ(std::round(sample[0] * 1000.0) / 1000.0, sample[0]) << "not whole milliseconds";
        // A time cut to whole milliseconds can lie just below the clock reading taken before it,
        // so the lower bound is cut the same way: a reading of 12.3457 s allows a sample at
        // 12.345. The upper bound needs no cut.
        EXPECT_GE(sample[0], whole_milliseconds(before));
        EXPECT_LE(sample[0], std::chrono::duration<double>(after.time_since_epoch()).count());
        // Equal times are allowed, since two ticks may fall within the same millisecond.
        EXPECT_GE(sample[0], previous_time);
        previous_time = sample[0];
    }
    // Every step has pulled one sample, so nothing may be left over; the short wait gives a late
    // extra sample time to arrive.
    frame_sample extra{};
    EXPECT_FALSE(consumer.pull(extra, 0.2)) << "a tick published more than one sample";
}

TEST_F(lsl_consumer_test, an_update_with_a_consumer_keeps_the_running_outlet_and_its_name)
{
    ASSERT_TRUE(connect());
    // The handle is kept to show that the same outlet survives the update, and not a new one with
    // equal properties.
    const lsl_outlet outlet = record->lsl.outlet;
    const std::string new_id = unique_source_id("renamed");
    set("name", "Renamed");
    set("id", new_id.c_str());
    host_clear_log();
    update();
    // The update does try to create an outlet under the new name and id, but gives way because the
    // present one has a consumer.
    EXPECT_THAT(log_summary(), ElementsAre("I: Creating LSL outlet: Renamed " + new_id,
                                           "I: LSL outlet already exists and has consumers"));
    EXPECT_EQ(record->lsl.outlet, outlet);

    host_set_recording_active(true);
    EXPECT_EQ(tick_and_receive()[1], 1.0) << "the consumer lost its stream";
    {
        // The running stream must still be announced under its old id and old name, although the
        // settings now hold new ones.
        resolved_streams streams(stream_predicate(source_id), 1, 10.0);
        ASSERT_EQ(streams.infos().size(), 1u);
        EXPECT_STREQ(lsl_get_name(streams.infos()[0]), STREAM_NAME.c_str());
    }
    {
        // No stream should match, so this resolve waits out its whole timeout; half a second keeps
        // that short.
        resolved_streams streams(stream_predicate(new_id), 1, 0.5);
        EXPECT_THAT(streams.infos(), IsEmpty());
    }

    // Switching "link" off destroys the outlet all the same.
    set("link", false);
    host_clear_log();
    update();
    EXPECT_THAT(log_summary(), ElementsAre("I: Destroying LSL outlet", "I: LSL outlet destroyed"));
    EXPECT_EQ(record->lsl.outlet, nullptr);
}

TEST_F(lsl_consumer_test, auto_start_starts_recording_when_a_consumer_connects_and_stops_it_after)
{
    set("autostart", true);
    update();
    // From here on the host acts on the requests it gets, so a requested start turns into a
    // running recording that later ticks can count.
    host_set_requests_take_effect(true);
    // The ticks run with auto-start on and no consumer, so a request made without waiting for one
    // would show up here.
    for (int i = 0; i < 2; i++)
        tick();
    EXPECT_THAT(frontend_requests(), IsEmpty()) << "requested without a consumer";

    ASSERT_TRUE(connect());
    // Clears the calls logged so far, so the exact lists below hold only what follows the
    // connection.
    host_clear_frontend_calls();
    // The tick that requests the start still counts as idle; the host records from the next.
    EXPECT_EQ(tick_and_receive()[1], 0.0);
    EXPECT_THAT(frontend_requests(), ElementsAre("obs_frontend_recording_start"));
    EXPECT_EQ(tick_and_receive()[1], 1.0);
    EXPECT_EQ(tick_and_receive()[1], 2.0);
    // The two further ticks must not have repeated the request while the consumer stayed
    // connected.
    EXPECT_THAT(frontend_requests(), ElementsAre("obs_frontend_recording_start"));

    consumer.disconnect();
    // The stop is requested from within a tick, and the outlet may notice the inlet's end only
    // some time later, so the condition itself keeps ticking until a second request appears.
    ASSERT_TRUE(wait_until([this] {
        tick();
        return frontend_requests().size() > 1;
    })) << "the consumer's leaving never stopped the recording";
    EXPECT_THAT(frontend_requests(),
                ElementsAre("obs_frontend_recording_start", "obs_frontend_recording_stop"));
    // As with the start, the effect is checked on the tick after the request: the count is back at
    // 0, and no third request has been made.
    tick();
    EXPECT_EQ(record->tick.frame_count, 0);
    EXPECT_EQ(frontend_requests().size(), 2u);
}

TEST_F(lsl_consumer_test, two_linked_instances_publish_two_streams_and_count_apart)
{
    // The second source is created directly and not through the fixture, whose tick, update and
    // destroy act on record alone. It therefore needs its own settings, its own tick call and its
    // own destroy at the end.
    host_settings second_settings = host_make_settings();
    const std::string second_id = unique_source_id("second");
    obs_data_set_string(second_settings.get(), "name", "Kelvane second");
    obs_data_set_string(second_settings.get(), "id", second_id.c_str());
    obs_data_set_bool(second_settings.get(), "link", true);
    void *second = frame_source_create(second_settings.get(), nullptr);
    ASSERT_NE(second, nullptr);

    {
        // With a minimum of 2 the call does not return as soon as the first stream answers; it
        // waits for both or for the timeout.
        resolved_streams streams("type='OBS frame numbers' and (source_id='" + source_id +
                                     "' or source_id='" + second_id + "')",
                                 2, 10.0);
        // Streams may answer in either order, and the set sorts the names so that they can be
        // compared with a fixed list.
        std::set<std::string> names;
        for (lsl_streaminfo info : streams.infos())
            names.insert(lsl_get_name(info));
        EXPECT_THAT(names, ElementsAre("Kelvane consumer test", "Kelvane second"));
    }

    // Both instances see the same host recording, so the counts of 2 and 1 can differ only through
    // the number of ticks each one got.
    host_set_recording_active(true);
    tick();
    tick();
    frame_source_video_tick(second, 1.0f / FRAME_RATE);
    EXPECT_EQ(record->tick.frame_count, 2);
    EXPECT_EQ(static_cast<frame_source *>(second)->tick.frame_count, 1);
    frame_source_destroy(second);
}

TEST_F(lsl_consumer_test, a_consumer_that_vanishes_does_not_disturb_the_stream)
{
    host_set_recording_active(true);
    ASSERT_TRUE(connect());
    EXPECT_EQ(tick_and_receive()[1], 1.0);
    consumer.disconnect();
    // Ticking goes on while the outlet loses its consumer, so samples are published through the
    // whole change. How many ticks this takes is not fixed.
    ASSERT_TRUE(wait_until([this] {
        tick();
        return lsl_have_consumers(record->lsl.outlet) == 0;
    }));

    // The next recorder finds the same stream and the count running on.
    ASSERT_TRUE(connect());
    tick();
    frame_sample sample{};
    ASSERT_TRUE(consumer.pull(sample));
    // The number of ticks in the wait is unknown, so the sample is compared with the source's own
    // count.
    EXPECT_EQ(sample[1], static_cast<double>(record->tick.frame_count));
    // One tick came before the disconnect, at least one ran in the wait, and one follows the new
    // connection, so an unbroken count is at least 3. A count that restarted with the new consumer
    // would fail.
    EXPECT_GT(sample[1], 2.0);
}

TEST_F(lsl_consumer_test, a_name_outside_ascii_publishes_and_resolves)
{
    // A hex escape takes in every hex digit that follows it, so letters that are hex digits
    // themselves are written as escapes here too.
    const std::string name = "Kelvane \xC3\x9Cn\xC3\xAF\x63\xC3\xB8\x64\xC3\xA9 \xE6\x99\x82";
    // The source from SetUp exists and has no consumer, so link updates it, and the outlet is
    // replaced by one with this name and a new id.
    source_id = link(name);
    // The name is part of the query as well, so its bytes have to match in the resolver and not
    // just in the info that comes back.
    resolved_streams streams(stream_predicate(source_id) + " and name='" + name + "'", 1, 10.0);
    ASSERT_EQ(streams.infos().size(), 1u);
    EXPECT_EQ(lsl_get_name(streams.infos()[0]), name);
    EXPECT_EQ(lsl_get_source_id(streams.infos()[0]), source_id);
}

TEST_F(lsl_consumer_test, changes_that_do_not_define_the_stream_keep_the_outlet_a_recorder_lists)
{
    // A recorder's stream list resolves the stream and reads its info without subscribing, so
    // the outlet counts no consumer; replacing it each time loses the stream now and then.
    const lsl_outlet outlet = record->lsl.outlet;
    host_clear_log();
    for (int change = 0; change < 20; change++) {
        // The value differs on every pass, so each update carries a real change and cannot be
        // skipped as equal to the last.
        obs_data_set_int(settings.get(), "color", 0xFF000000LL + change);
        obs_data_set_int(settings.get(), "fontsize", 20 + change);
        update();
        ASSERT_EQ(record->lsl.outlet, outlet) << "change " << change;
        // No inlet is opened, so nothing but the unchanged stream properties can keep the outlet
        // alive through these updates.
        resolved_streams streams(stream_predicate(source_id), 1, 10.0);
        ASSERT_EQ(streams.infos().size(), 1u) << "change " << change;
    }
    // An outlet that was replaced, or a replacement that was refused, would have left log lines.
    EXPECT_THAT(log_summary(), IsEmpty());
}

TEST_F(lsl_consumer_test, the_longest_name_and_id_accepted_resolve)
{
    const std::string id = unique_source_id("longest");
    // The limit applies to name and id together, counted in bytes. The name fills what the id
    // leaves, so with an id of 30 bytes it is the limit less 30, and the sum is exactly the
    // longest accepted.
    const std::string name(STREAM_TEXT_MAX_BYTES - id.size(), 'n');
    set("name", name.c_str());
    set("id", id.c_str());
    update();
    ASSERT_NE(record->lsl.outlet, nullptr);
    resolved_streams streams(stream_predicate(id), 1, 10.0);
    ASSERT_EQ(streams.infos().size(), 1u);
    EXPECT_EQ(lsl_get_name(streams.infos()[0]), name);
}

} // namespace
