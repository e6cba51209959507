// What a real consumer cannot show: which liblsl calls the plug-in makes, and what it does when
// liblsl refuses a step. This executable defines the plug-in's liblsl functions itself; its
// definitions take precedence over the shared liblsl for the plug-in's objects linked in here,
// record each call and pass it on to liblsl unless the test makes that step fail.
#include <algorithm>
#include <chrono>
#include <thread>

#include <dlfcn.h>

#include "lsl/frame_clock.h"
#include "lsl_test_support.h"

namespace
{

struct lsl_seam {
    std::vector<std::string> calls;
    bool refuse_info = false;
    bool refuse_outlet = false;
    bool refuse_description = false;
    // The error code lsl_push_sample_dtp answers with instead of pushing (0: it pushes).
    int32_t push_error = 0;
    // What the last lsl_create_outlet and lsl_push_sample_dtp were given.
    int32_t chunk_size = -1;
    int32_t max_buffered = -1;
    frame_sample pushed{};
    double pushed_timestamp = -1.0;
    std::vector<double> pushed_timestamps;
    int32_t pushthrough = -1;
};

lsl_seam &seam()
{
    static lsl_seam state;
    return state;
}

template <typename function> function real(const char *name)
{
    void *symbol = dlsym(RTLD_NEXT, name);
    if (!symbol)
        ADD_FAILURE() << "liblsl has no " << name;
    return reinterpret_cast<function>(symbol);
}

} // namespace

extern "C" {

lsl_streaminfo lsl_create_streaminfo(const char *name, const char *type, int32_t channel_count,
                                     double nominal_srate, lsl_channel_format_t channel_format,
                                     const char *source_id)
{
    seam().calls.push_back("lsl_create_streaminfo");
    if (seam().refuse_info)
        return nullptr;
    return real<decltype(&lsl_create_streaminfo)>("lsl_create_streaminfo")(
        name, type, channel_count, nominal_srate, channel_format, source_id);
}

void lsl_destroy_streaminfo(lsl_streaminfo info)
{
    seam().calls.push_back("lsl_destroy_streaminfo");
    real<decltype(&lsl_destroy_streaminfo)>("lsl_destroy_streaminfo")(info);
}

lsl_xml_ptr lsl_get_desc(lsl_streaminfo info)
{
    seam().calls.push_back("lsl_get_desc");
    return real<decltype(&lsl_get_desc)>("lsl_get_desc")(info);
}

lsl_xml_ptr lsl_append_child(lsl_xml_ptr e, const char *name)
{
    seam().calls.push_back("lsl_append_child");
    return real<decltype(&lsl_append_child)>("lsl_append_child")(e, name);
}

lsl_xml_ptr lsl_append_child_value(lsl_xml_ptr e, const char *name, const char *value)
{
    seam().calls.push_back("lsl_append_child_value");
    if (seam().refuse_description)
        return nullptr;
    return real<decltype(&lsl_append_child_value)>("lsl_append_child_value")(e, name, value);
}

lsl_outlet lsl_create_outlet(lsl_streaminfo info, int32_t chunk_size, int32_t max_buffered)
{
    seam().calls.push_back("lsl_create_outlet");
    seam().chunk_size = chunk_size;
    seam().max_buffered = max_buffered;
    if (seam().refuse_outlet)
        return nullptr;
    return real<decltype(&lsl_create_outlet)>("lsl_create_outlet")(info, chunk_size, max_buffered);
}

void lsl_destroy_outlet(lsl_outlet out)
{
    seam().calls.push_back("lsl_destroy_outlet");
    real<decltype(&lsl_destroy_outlet)>("lsl_destroy_outlet")(out);
}

int32_t lsl_have_consumers(lsl_outlet out)
{
    seam().calls.push_back("lsl_have_consumers");
    return real<decltype(&lsl_have_consumers)>("lsl_have_consumers")(out);
}

int32_t lsl_push_sample_dtp(lsl_outlet out, const double *data, double timestamp,
                            int32_t pushthrough)
{
    seam().calls.push_back("lsl_push_sample_dtp");
    std::copy(data, data + seam().pushed.size(), seam().pushed.begin());
    seam().pushed_timestamp = timestamp;
    seam().pushed_timestamps.push_back(timestamp);
    seam().pushthrough = pushthrough;
    if (seam().push_error != 0)
        return seam().push_error;
    return real<decltype(&lsl_push_sample_dtp)>("lsl_push_sample_dtp")(out, data, timestamp,
                                                                       pushthrough);
}
}

namespace
{

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

class lsl_seam_test : public lsl_fixture
{
  protected:
    void SetUp() override
    {
        lsl_fixture::SetUp();
        seam() = lsl_seam();
    }
};

TEST_F(lsl_seam_test, a_linked_tick_asks_for_consumers_and_pushes_one_sample_through)
{
    set("autostart", true);
    link();
    EXPECT_EQ(seam().chunk_size, 0);
    EXPECT_EQ(seam().max_buffered, 360);

    host_set_recording_active(true);
    seam().calls.clear();
    tick(0.02f);
    EXPECT_THAT(seam().calls, ElementsAre("lsl_have_consumers", "lsl_push_sample_dtp"));
    const frame_sample expected = {record->tick.frame_time, 1.0, static_cast<double>(0.02f)};
    EXPECT_EQ(seam().pushed, expected);
    // liblsl stamps the sample itself and sends it at once.
    EXPECT_EQ(seam().pushed_timestamp, 0.0);
    EXPECT_EQ(seam().pushthrough, 1);
}

// With the host's frame time known, every source of a frame pushes that frame's time on LSL's
// clock: the same stamp for all, however late in the frame each one ticks.
TEST_F(lsl_seam_test, every_source_of_a_frame_pushes_the_frame_time_as_its_stamp)
{
    host_set_recording_active(true);
    std::vector<frame_source *> sources;
    for (int source = 0; source < 8; source++) {
        settings = host_make_settings();
        record = nullptr;
        link("OBS " + std::to_string(source));
        sources.push_back(record);
    }
    std::vector<double> first_stamps;
    const uint64_t interval_ns = 33333333;
    for (int frame = 0; frame < 3; frame++) {
        host_set_video_frame_time(5000000000ull + frame * interval_ns);
        host_advance_clock(interval_ns);
        seam().pushed_timestamps.clear();
        for (frame_source *source : sources) {
            frame_source_video_tick(source, 1.0f / 30.0f);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        ASSERT_EQ(seam().pushed_timestamps.size(), sources.size());
        EXPECT_THAT(seam().pushed_timestamps, testing::Each(seam().pushed_timestamps[0]));
        EXPECT_GT(seam().pushed_timestamps[0], 0.0);
        first_stamps.push_back(seam().pushed_timestamps[0]);
    }
    // The stand-in's video clock stands still while liblsl's runs on, so only the order shows
    // here; frame_clock_test holds the mapping to its error bound.
    EXPECT_LT(first_stamps[0], first_stamps[1]);
    EXPECT_LT(first_stamps[1], first_stamps[2]);
    for (frame_source *source : sources) {
        record = source;
        destroy();
    }
    record = nullptr;
}

TEST_F(lsl_seam_test, unlinked_ticks_make_no_lsl_call_and_still_count_and_read_the_clock)
{
    set("autostart", true);
    ASSERT_NE(create(), nullptr);
    host_set_recording_active(true);
    seam().calls.clear();
    double previous = 0.0;
    for (int32_t frame = 1; frame <= 3; frame++) {
        tick();
        EXPECT_EQ(record->tick.frame_count, frame);
        EXPECT_GT(record->tick.frame_time, previous);
        previous = record->tick.frame_time;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_THAT(seam().calls, IsEmpty());
    EXPECT_THAT(frontend_requests(), IsEmpty());
}

// A step liblsl refuses: the liblsl calls the update then makes, the stream info released on
// every way out, and an instance left without an outlet.
struct refusal_case {
    const char *situation;
    const char *name;
    bool refuse_info;
    bool refuse_description;
    bool refuse_outlet;
    std::vector<std::string> calls;
};

TEST_F(lsl_seam_test, a_refused_step_leaves_the_instance_unlinked_and_releases_the_stream_info)
{
    // The stream info, its description, "channels", then per channel the element and its label,
    // unit and type.
    std::vector<std::string> described = {"lsl_create_streaminfo", "lsl_get_desc",
                                          "lsl_append_child"};
    for (int channel = 0; channel < 3; channel++)
        described.insert(described.end(), {"lsl_append_child", "lsl_append_child_value",
                                           "lsl_append_child_value", "lsl_append_child_value"});
    // Then "synchronization", "acquisition" and "video" with their values.
    described.push_back("lsl_get_desc");
    for (int values : {1, 5, 4}) {
        described.push_back("lsl_append_child");
        described.insert(described.end(), values, "lsl_append_child_value");
    }
    std::vector<std::string> outlet_refused = described;
    outlet_refused.push_back("lsl_create_outlet");
    outlet_refused.push_back("lsl_destroy_streaminfo");
    const std::vector<std::string> description_refused = {
        "lsl_create_streaminfo", "lsl_get_desc",           "lsl_append_child",
        "lsl_append_child",      "lsl_append_child_value", "lsl_destroy_streaminfo"};
    const std::vector<refusal_case> cases = {
        {"empty name: refused before liblsl is asked", "", false, false, false, {}},
        {"no stream info", "OBS", true, false, false, {"lsl_create_streaminfo"}},
        {"description refused", "OBS", false, true, false, description_refused},
        {"outlet refused", "OBS", false, false, true, outlet_refused},
    };

    for (const refusal_case &c : cases) {
        SCOPED_TRACE(c.situation);
        settings = host_make_settings();
        set("name", c.name);
        set("link", true);
        set("autostart", true);
        seam() = lsl_seam();
        seam().refuse_info = c.refuse_info;
        seam().refuse_description = c.refuse_description;
        seam().refuse_outlet = c.refuse_outlet;
        host_clear_log();
        ASSERT_NE(create(), nullptr);
        EXPECT_THAT(seam().calls, ElementsAreArray(c.calls));
        EXPECT_EQ(record->lsl.outlet, nullptr);
        const std::vector<std::string> log = log_summary();
        ASSERT_GE(log.size(), 2u);
        EXPECT_THAT(std::vector<std::string>(log.end() - 2, log.end()),
                    ElementsAre("I: Creating LSL outlet: " + std::string(c.name) + " ID1", "W"));

        // Without an outlet the tick leaves liblsl and the host's outputs alone.
        seam().calls.clear();
        host_set_recording_active(true);
        host_clear_frontend_calls();
        tick();
        tick();
        EXPECT_EQ(record->tick.frame_count, 2);
        EXPECT_THAT(seam().calls, IsEmpty());
        EXPECT_THAT(frontend_requests(), IsEmpty());

        host_clear_log();
        destroy();
        EXPECT_THAT(host_log_texts(),
                    ElementsAre("Destroying LSL outlet", "no LSL outlet to stop"));
        EXPECT_THAT(seam().calls, IsEmpty());
    }
}

// Pushes liblsl does not take are counted, and the log hears once of a run of them and once of
// the push that ends it, never of every frame between.
TEST_F(lsl_seam_test, refused_pushes_are_counted_and_logged_once_per_episode)
{
    // liblsl's lsl_internal_error.
    constexpr int32_t internal_error = -4;
    link();
    host_clear_log();
    struct step {
        int32_t error;
        int ticks;
        uint64_t failures_after;
        std::vector<std::string> log;
    };
    const std::string label = record->lsl.outlet_label;
    const std::string failed = "W: Kelvane: LSL did not take a sample of stream " + label +
                               " (error -4); the frames that follow are pushed as before, and "
                               "the log says when LSL takes them again";
    const std::string again =
        "I: Kelvane: LSL takes the samples of stream " + label + " again, after 4 it did not take";
    const std::vector<step> steps = {
        {0, 3, 0, {}},
        {internal_error, 4, 4, {failed}},
        {0, 2, 4, {again}},
        {internal_error, 1, 5, {failed}},
    };
    for (const step &at : steps) {
        seam().push_error = at.error;
        host_clear_log();
        for (int i = 0; i < at.ticks; ++i)
            tick();
        EXPECT_EQ(record->tick.pushes.failures, at.failures_after) << at.error;
        std::vector<std::string> lines;
        for (const host_log_line &line : host_log())
            if (line.text.find("LSL") != std::string::npos &&
                line.text.find("take") != std::string::npos)
                lines.push_back(std::string(line.level == LOG_WARNING ? "W: " : "I: ") + line.text);
        EXPECT_THAT(lines, ElementsAreArray(at.log)) << at.error;
    }
}

} // namespace
