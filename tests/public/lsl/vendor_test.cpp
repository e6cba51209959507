// What scripts read over the host's websocket: the vendor and its status request registered after
// all modules loaded, the status of every instance, the event when automatic start asks for a
// start or a stop, a host without obs-websocket, and the front end's exit withdrawing the request.
#include <atomic>
#include <thread>

#include <gmock/gmock.h>

#include "lsl_test_support.h"
#include "module/vendor_requests.h"

namespace
{

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// One source of a status answer, as the script sees its fields.
struct reported_source {
    std::string source_name;
    std::string stream_name;
    std::string stream_id;
    bool linked;
    bool has_consumers;
    long long frame_number;
    std::string counted_output;
    bool auto_start;
    // Request, output and reason joined by single spaces, as in "stop recording
    // last_consumer_left"; it reads "none recording none" while nothing has been asked for.
    std::string last_request;
    long long requests_made;
};

// Asks through the registered request, as a script does. A missing request is recorded as a
// failure before the empty list is returned, so a test that expects no sources cannot pass by
// mistake.
std::vector<reported_source> ask_status()
{
    host_settings response = host_websocket_call("kelvane", "GetStatus");
    std::vector<reported_source> sources;
    if (!response) {
        ADD_FAILURE() << "no GetStatus request registered";
        return sources;
    }
    EXPECT_STRNE(obs_data_get_string(response.get(), "pluginVersion"), "");
    // obs_data_get_array, obs_data_array_item and obs_data_get_obj each hand over a reference,
    // which is why the array, every item and every nested object is released below.
    obs_data_array_t *array = obs_data_get_array(response.get(), "sources");
    for (size_t i = 0; i < obs_data_array_count(array); i++) {
        obs_data_t *item = obs_data_array_item(array, i);
        obs_data_t *last = obs_data_get_obj(item, "autoStartLastRequest");
        // The strings belong to the nested object, so they are copied into one std::string before
        // that object is released.
        const std::string request = std::string(obs_data_get_string(last, "request")) + " " +
                                    obs_data_get_string(last, "output") + " " +
                                    obs_data_get_string(last, "reason");
        // The values are matched to the members by position, so their order must follow the
        // declaration of reported_source.
        sources.push_back(reported_source{
            obs_data_get_string(item, "sourceName"), obs_data_get_string(item, "streamName"),
            obs_data_get_string(item, "streamId"), obs_data_get_bool(item, "linked"),
            obs_data_get_bool(item, "hasConsumers"), obs_data_get_int(item, "frameNumber"),
            obs_data_get_string(item, "countedOutput"), obs_data_get_bool(item, "autoStart"),
            request, obs_data_get_int(last, "requestsMade")});
        obs_data_release(last);
        obs_data_release(item);
    }
    obs_data_array_release(array);
    return sources;
}

// Gives lsl_have_consumers the untyped signature that answer_consumers_with takes, and turns its
// integer answer into a bool.
bool ask_consumers(void *outlet)
{
    return lsl_have_consumers(static_cast<lsl_outlet>(outlet)) != 0;
}

class vendor_requests : public lsl_fixture
{
  protected:
    void SetUp() override
    {
        lsl_fixture::SetUp();
        answer_consumers_with(ask_consumers);
    }

    void TearDown() override
    {
        // The request is withdrawn before its means of asking for consumers is taken away and
        // before the fixture is torn down. After the test of the front end's exit this runs with
        // the request already withdrawn.
        stop_vendor_requests();
        answer_consumers_with(nullptr);
        lsl_fixture::TearDown();
    }
};

TEST_F(vendor_requests, without_obs_websocket_the_host_hears_it_once_and_nothing_else_changes)
{
    start_vendor_requests();
    EXPECT_THAT(host_log_texts(),
                ElementsAre("Kelvane: the host has no obs-websocket; scripts cannot ask Kelvane "
                            "sources for their status over the websocket"));
    // The lookup of the procedure handler is the only websocket call: once it finds nothing, no
    // vendor is registered.
    EXPECT_THAT(host_websocket_calls(), ElementsAre("obs_websocket_api_get_ph"));
    EXPECT_THAT(host_websocket_vendors(), IsEmpty());

    // Automatic start works as before and emits nothing.
    set("autostart", true);
    const std::string id = link();
    ASSERT_TRUE(consumer.connect(id, record->lsl.outlet));
    host_clear_frontend_calls();
    tick();
    EXPECT_THAT(frontend_requests(), ElementsAre("obs_frontend_recording_start"));
    // The list is still the one lookup from the start, so the recording request above neither
    // searched for the websocket again nor tried to emit an event.
    EXPECT_THAT(host_websocket_calls(), ElementsAre("obs_websocket_api_get_ph"));
}

TEST_F(vendor_requests, the_status_lists_every_instance_with_its_stream_counter_and_consumers)
{
    host_install_websocket(true);
    start_vendor_requests();
    EXPECT_THAT(host_websocket_vendors(), ElementsAre("kelvane"));
    EXPECT_THAT(host_websocket_requests("kelvane"), ElementsAre("GetStatus"));
    // Nothing has been created yet; ask_status itself fails if the request is missing, so the
    // empty list really means no instances.
    EXPECT_THAT(ask_status(), IsEmpty());

    // A second instance, named by the host, unlinked, counting streamed frames.
    host_settings other_settings = host_make_settings();
    obs_data_set_string(other_settings.get(), "cntlist", "Streamed");
    obs_data_set_string(other_settings.get(), "name", "Side camera");
    void *other = frame_source_create(other_settings.get(), host_named_source("Kelvane 2"));

    set("autostart", true);
    const std::string id = link("Front camera");
    host_set_recording_active(true);
    // Three ticks with recording active bring the linked instance's counter to the 3 expected of
    // frameNumber below.
    for (int i = 0; i < 3; i++)
        tick();

    std::vector<reported_source> sources = ask_status();
    ASSERT_EQ(sources.size(), 2u);
    // The instance named by the host was created before link() ran and comes first in the answer,
    // so index 0 is the one called second here.
    const reported_source &second = sources[0];
    EXPECT_EQ(second.source_name, "Kelvane 2");
    EXPECT_EQ(second.stream_name, "Side camera");
    EXPECT_EQ(second.stream_id, "ID1");
    EXPECT_FALSE(second.linked);
    EXPECT_FALSE(second.has_consumers);
    EXPECT_EQ(second.counted_output, "streaming");
    EXPECT_FALSE(second.auto_start);
    // Before any request the output still reads "recording", although this instance counts
    // streamed frames: the output asked for and the output counted are separate fields.
    EXPECT_EQ(second.last_request, "none recording none");
    EXPECT_EQ(second.requests_made, 0);

    const reported_source &first = sources[1];
    EXPECT_EQ(first.source_name, "");
    EXPECT_EQ(first.stream_name, "Front camera");
    EXPECT_EQ(first.stream_id, id);
    EXPECT_TRUE(first.linked);
    EXPECT_FALSE(first.has_consumers);
    EXPECT_EQ(first.frame_number, 3);
    EXPECT_EQ(first.counted_output, "recording");
    EXPECT_TRUE(first.auto_start);

    ASSERT_TRUE(consumer.connect(id, record->lsl.outlet));
    // No tick comes between the connection and the question, so the answer must come from the
    // outlet at the time of asking and not from a value that a tick stored.
    EXPECT_TRUE(ask_status()[1].has_consumers);

    // A destroyed instance leaves the list; an unlinked one keeps no outlet in it.
    frame_source_destroy(other);
    set("link", false);
    update();
    sources = ask_status();
    ASSERT_EQ(sources.size(), 1u);
    EXPECT_FALSE(sources[0].linked);
    // The test never disconnected its consumer; the answer turns false because unlinking took the
    // outlet away.
    EXPECT_FALSE(sources[0].has_consumers);
}

TEST_F(vendor_requests, automatic_start_emits_each_request_once_and_the_status_keeps_the_last)
{
    host_install_websocket(true);
    start_vendor_requests();
    set("autostart", true);
    const std::string id = link("Front camera");
    // A tick with automatic start on but no consumer must emit nothing, so the first event below
    // belongs to the connection.
    tick();
    EXPECT_THAT(host_websocket_events(), IsEmpty());

    ASSERT_TRUE(consumer.connect(id, record->lsl.outlet));
    tick();
    host_set_recording_active(true);
    // Two more ticks with the consumer still there and recording active give a repeated start
    // request the chance to show up.
    tick();
    tick();
    consumer.disconnect();
    // The departure is not seen at once, so the instance is ticked until the stop arrives. Waiting
    // for at least two events, not exactly two, lets a surplus one reach the size check below.
    ASSERT_TRUE(wait_until([this] {
        tick();
        return host_websocket_events().size() >= 2;
    }));
    tick();

    const std::vector<host_websocket_event> events = host_websocket_events();
    ASSERT_EQ(events.size(), 2u);
    struct expected_event {
        const char *request;
        const char *reason;
    };
    // In the order of emission: events[0] is compared with the start and events[1] with the stop.
    const expected_event expected[] = {{"start", "consumer_connected"},
                                       {"stop", "last_consumer_left"}};
    for (size_t i = 0; i < events.size(); i++) {
        SCOPED_TRACE(i);
        obs_data_t *data = events[i].data.get();
        EXPECT_EQ(events[i].vendor, "kelvane");
        EXPECT_EQ(events[i].type, "AutoStartRequest");
        EXPECT_STREQ(obs_data_get_string(data, "streamName"), "Front camera");
        EXPECT_STREQ(obs_data_get_string(data, "streamId"), id.c_str());
        EXPECT_STREQ(obs_data_get_string(data, "request"), expected[i].request);
        EXPECT_STREQ(obs_data_get_string(data, "output"), "recording");
        EXPECT_STREQ(obs_data_get_string(data, "reason"), expected[i].reason);
    }
    // The start was asked for before the host reported recording: frame 0; the stop after frames.
    EXPECT_EQ(obs_data_get_int(events[0].data.get(), "frameNumber"), 0);
    EXPECT_GT(obs_data_get_int(events[1].data.get(), "frameNumber"), 0);

    const std::vector<reported_source> sources = ask_status();
    ASSERT_EQ(sources.size(), 1u);
    // Only the latest request is kept in words, while the count covers both: one start and one
    // stop make 2.
    EXPECT_EQ(sources[0].last_request, "stop recording last_consumer_left");
    EXPECT_EQ(sources[0].requests_made, 2);
}

TEST_F(vendor_requests, the_websocket_asks_on_its_own_thread_while_the_instance_relinks_and_ticks)
{
    host_install_websocket(true);
    start_vendor_requests();
    set("autostart", true);
    link();
    host_set_recording_active(true);

    // obs-websocket answers on its own threads; the instance's update may replace or destroy the
    // outlet that the answer asks for consumers meanwhile.
    std::atomic<bool> done{false};
    std::atomic<int> answers{0};
    // Asks without a pause until done is set, so that answers fall at arbitrary points of the
    // updates and ticks below.
    std::thread websocket_thread([&] {
        while (!done) {
            host_settings response = host_websocket_call("kelvane", "GetStatus");
            if (response)
                answers++;
        }
    });
    // Even rounds unlink and odd rounds link again. The name is "A" in rounds 0, 3, 6 and 9 and
    // "B" in the others, so rounds 1, 3, 7 and 9 also rename the stream while it is linked.
    for (int round = 0; round < 10; round++) {
        set("link", round % 2 == 1);
        update();
        tick();
        set("name", round % 3 == 0 ? "A" : "B");
        update();
        tick();
    }
    // The flag must be set before the join, since the thread's loop has no other end.
    done = true;
    websocket_thread.join();
    // Without a single answer the other thread would have exercised nothing, and an empty list of
    // faults would prove little.
    EXPECT_GT(answers.load(), 0);
    EXPECT_THAT(host_faults(), IsEmpty());
}

TEST_F(vendor_requests, the_front_ends_exit_withdraws_the_request_and_stops_the_events)
{
    host_install_websocket(true);
    start_vendor_requests();
    host_fire_frontend_event(OBS_FRONTEND_EVENT_EXIT);
    EXPECT_THAT(host_websocket_requests("kelvane"), IsEmpty());
    // The unregistering must be the last call, so nothing is sent to the vendor after it.
    EXPECT_EQ(host_websocket_calls().back(), "vendor_request_unregister");

    set("autostart", true);
    const std::string id = link();
    ASSERT_TRUE(consumer.connect(id, record->lsl.outlet));
    // A connection followed by a tick emits a start event while the request is registered; after
    // the exit it must pass without an event and without a warning.
    tick();
    EXPECT_THAT(host_websocket_events(), IsEmpty());
    EXPECT_THAT(host_log_texts(LOG_WARNING), IsEmpty());
}

} // namespace
