// The life of one instance: what creation logs and writes, the state a fresh instance starts in,
// and what destruction logs and releases.
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "unit_fixture.h"

namespace
{

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// One settings write as "function key value", the value as the write's kind shows it.
std::string describe_write(const host_settings_write &write)
{
    std::string value;
    // Text is put in quotes, so an empty string stays visible and a text of false cannot pass for
    // the boolean. A kind outside the four cases leaves the value empty.
    switch (write.kind) {
    case host_setting_kind::text:
        value = '"' + write.text_value + '"';
        break;
    case host_setting_kind::integer:
        value = std::to_string(write.int_value);
        break;
    case host_setting_kind::real:
        value = std::to_string(write.real_value);
        break;
    case host_setting_kind::boolean:
        value = write.bool_value ? "true" : "false";
        break;
    }
    // The line starts with the name of the function that wrote, so a default and a plain write of
    // the same key and value differ. A default font size of 30 reads "obs_data_set_default_int
    // fontsize 30".
    return write.function + " " + write.key + " " + value;
}

class instance_life : public unit_fixture
{
};

TEST_F(instance_life, creation_logs_the_paths_then_the_unlinked_first_update)
{
    // The settings are declared before the instance, so they are destroyed after it and outlive
    // every use it makes of them.
    host_settings settings = host_make_settings();
    instance record = create_instance(settings.get());

    const std::vector<host_log_line> log = host_log();
    ASSERT_EQ(log.size(), 4u);
    // The levels are checked here because the text comparison below does not see them.
    for (const host_log_line &line : log)
        EXPECT_EQ(line.level, LOG_INFO) << line.text;
    // The first two lines come from creation itself and the last two from its first update, which
    // finds link off and no outlet to stop.
    EXPECT_THAT(host_log_texts(), ElementsAre("Kelvane font path: " EXPECTED_FONT_PATH,
                                              "Kelvane effect path: " EXPECTED_EFFECT_PATH,
                                              "Destroying LSL outlet", "no LSL outlet to stop"));
}

// Each file in force is the data folder's copy where the host finds one, else the build-time
// path; the host is asked through the module handle it gave at load.
TEST_F(instance_life, creation_logs_the_data_folder_copy_of_each_file_where_there_is_one)
{
    struct folder_case {
        const char *name;
        bool font;
        bool effect;
    };
    const folder_case cases[] = {
        {"empty folder", false, false},
        {"font only", true, false},
        {"effect only", false, true},
        {"both files", true, true},
    };
    obs_module_set_pointer(host_module());
    for (const folder_case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a folder of its own, so a file put there for one case cannot be found in
        // the next. It is declared before the instance and so lasts longer than it.
        host_data_folder folder;
        const std::string font =
            c.font ? folder.put("Roboto-Black.ttf", "font") : EXPECTED_FONT_PATH;
        const std::string effect =
            c.effect ? folder.put("text_default.effect", "effect") : EXPECTED_EFFECT_PATH;
        // Drops what earlier cases logged, so that entries 0 and 1 below belong to this creation.
        host_clear_log();
        host_settings settings = host_make_settings();
        instance record = create_instance(settings.get());
        const std::vector<std::string> log = host_log_texts();
        // The two entries are indexed next, so a shorter log has to end the test here.
        ASSERT_GE(log.size(), 2u);
        EXPECT_EQ(log[0], "Kelvane font path: " + font);
        EXPECT_EQ(log[1], "Kelvane effect path: " + effect);
    }
    // One lookup for each of the two files in each of the four cases makes 8: finding the font
    // does not spare the effect's lookup, and neither file is looked up twice.
    EXPECT_EQ(host_module_file_lookups(), 2 * std::size(cases));
    // The handle is global to the module, so it is set back to null once the cases are done.
    obs_module_set_pointer(nullptr);
}

TEST_F(instance_life, creation_writes_the_defaults_in_order_and_nothing_else)
{
    host_settings settings = host_make_settings();
    instance record = create_instance(settings.get());

    std::vector<std::string> writes;
    // This goes through every recorded write, not just the defaults, so a plain settings write
    // during creation would show up as an extra element below.
    for (const host_settings_write &write : host_settings_writes()) {
        EXPECT_EQ(write.settings, settings.get()) << write.key;
        writes.push_back(describe_write(write));
    }
    EXPECT_THAT(writes, ElementsAreArray({
                            "obs_data_set_default_string name \"OBS\"",
                            "obs_data_set_default_string id \"ID1\"",
                            "obs_data_set_default_bool showframe false",
                            "obs_data_set_default_bool showts false",
                            "obs_data_set_default_bool link false",
                            "obs_data_set_default_int fontsize 30",
                            // Opaque white as the colour picker delivers it: positive, not -1.
                            "obs_data_set_default_int color 4294967295",
                            "obs_data_set_default_bool outline false",
                            "obs_data_set_default_bool shadow false",
                            "obs_data_set_default_int unreachablestop 0",
                            "obs_data_set_default_int holdoff 0",
                            "obs_data_set_default_bool showcode false",
                            "obs_data_set_default_int codemodule 4",
                        }));
}

// The host answers its defaults query (its websocket's GetInputDefaultSettings, a reset to
// defaults in its properties window) from the descriptor, without an instance.
TEST_F(instance_life, the_hosts_defaults_query_returns_the_defaults_that_creation_writes)
{
    // Loading registers the source type; without it the query for "kelvane" would find no
    // descriptor to ask.
    ASSERT_TRUE(obs_module_load());
    EXPECT_EQ(obs_get_source_defaults("no such type"), nullptr);
    obs_data_t *defaults = obs_get_source_defaults("kelvane");
    ASSERT_NE(defaults, nullptr);
    std::vector<std::string> queried;
    // No instance exists yet, so these writes come from the query alone, and each must go to the
    // object it returned.
    for (const host_settings_write &write : host_settings_writes()) {
        EXPECT_EQ(write.settings, defaults) << write.key;
        queried.push_back(describe_write(write));
    }
    EXPECT_EQ(obs_data_get_int(defaults, "fontsize"), 30);
    EXPECT_STREQ(obs_data_get_string(defaults, "name"), "OBS");
    // The query hands its caller a reference, which is given back here. The writes are cleared
    // next so that those of the creation below start from an empty record.
    obs_data_release(defaults);
    host_clear_settings_writes();

    host_settings settings = host_make_settings();
    instance record = create_instance(settings.get());
    std::vector<std::string> created;
    for (const host_settings_write &write : host_default_writes())
        created.push_back(describe_write(write));
    // Two empty lists would compare equal, so the list from creation must hold something before
    // the comparison means anything.
    EXPECT_FALSE(created.empty());
    EXPECT_EQ(queried, created);
}

TEST_F(instance_life, fresh_instance_counts_recorded_frames_unlinked_without_overlay)
{
    host_settings settings = host_make_settings();
    instance record = create_instance(settings.get());
    ASSERT_NE(record, nullptr);

    EXPECT_TRUE(record->tick.counted == RECORDING_OUTPUT);
    // If the two outputs compared equal, the check above would pass for either; this one rules
    // that out.
    EXPECT_FALSE(record->tick.counted == STREAMING_OUTPUT);
    EXPECT_FALSE(record->tick.auto_start);
    EXPECT_EQ(record->lsl.outlet, nullptr);
    // The first update ran after the defaults were written.
    EXPECT_STREQ(record->lsl.stream_name, "OBS");
    EXPECT_STREQ(record->lsl.stream_id, "ID1");

    EXPECT_FALSE(record->overlay.show_frame);
    EXPECT_FALSE(record->overlay.show_time);
    EXPECT_EQ(record->overlay.atlas, nullptr);
    EXPECT_EQ(record->overlay.draw_effect, nullptr);
    EXPECT_EQ(record->tick.frame_count, 0);
    // Both display settings default to false, so the first update has no reason to open the font
    // or enter graphics.
    EXPECT_EQ(freetype_calls().faces_opened, 0);
    EXPECT_TRUE(host_graphics_calls().empty());

    // The reported size is the effect margin plus the measured text: with outline and shadow off
    // and no text yet, 0 + 0.
    EXPECT_EQ(frame_source_get_width(record.get()), 0u);
    EXPECT_EQ(frame_source_get_height(record.get()), 0u);
}

TEST_F(instance_life, destroying_an_instance_that_never_linked_logs_that_no_outlet_stops)
{
    host_settings settings = host_make_settings();
    // Held as a raw pointer because the test destroys the instance itself, to read the log
    // afterwards.
    frame_source *record =
        static_cast<frame_source *>(frame_source_create(settings.get(), nullptr));
    // Creation has already logged four lines, the last two with the same texts as destruction, so
    // without this the log would hold six.
    host_clear_log();

    frame_source_destroy(record);
    const std::vector<host_log_line> log = host_log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].level, LOG_INFO);
    EXPECT_EQ(log[1].level, LOG_INFO);
    EXPECT_THAT(host_log_texts(), ElementsAre("Destroying LSL outlet", "no LSL outlet to stop"));
}

TEST_F(instance_life, destroying_after_the_overlay_went_off_releases_what_it_kept)
{
    host_settings settings = host_make_settings();
    // Set before creation, so the first update already switches the overlay on.
    obs_data_set_bool(settings.get(), "showframe", true);
    obs_data_set_bool(settings.get(), "outline", true);
    frame_source *record =
        static_cast<frame_source *>(frame_source_create(settings.get(), nullptr));
    // The ticks build the text and its vertices but make no graphics calls; the render after them
    // creates the texture and the vertex buffers. Without that render there would be little for
    // the switch-off to release.
    for (int frame = 0; frame < 2; frame++)
        frame_source_video_tick(record, 1.0f / 30.0f);
    host_video_render(frame_source_video_render, record);
    ASSERT_NE(record->overlay.text, nullptr);
    ASSERT_NE(record->overlay.vertex_buffer, nullptr);

    // Changing the settings object does not touch the instance; the overlay goes off in the update
    // that follows.
    obs_data_set_bool(settings.get(), "showframe", false);
    frame_source_update(record, settings.get());
    // Switching off releases the graphics objects and the atlas (its last user); the text and
    // its vertices stay until destruction.
    EXPECT_EQ(host_live_textures() + host_live_vertex_buffers() + host_live_effects(), 0u);
    EXPECT_EQ(record->overlay.atlas, nullptr);
    EXPECT_EQ(shared_atlas_count(), 0u);
    // The face goes with the atlas, so dropping the last user releases exactly one.
    EXPECT_EQ(freetype_calls().faces_released, 1);
    EXPECT_NE(record->overlay.text, nullptr);
    EXPECT_EQ(record->overlay.shade_buffer, nullptr);

    host_clear_log();
    // This frees the record along with the text and vertices it still held, so nothing may read
    // the record after this call.
    frame_source_destroy(record);
    EXPECT_THAT(host_log_texts(), ElementsAre("Destroying LSL outlet", "no LSL outlet to stop"));
    // The fixture finds any block, face or graphics object left behind.
}

} // namespace
