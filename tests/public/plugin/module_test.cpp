// The module's doorway to the host: the exported entry points, the one descriptor it registers,
// and the life of the module-wide FreeType library.
#include <cstring>
#include <regex>

#include <gmock/gmock.h>

#include "module/version.h"
#include "unit_fixture.h"

namespace
{

using ::testing::ElementsAre;

// A whole-text match with std::regex: GoogleTest's own regular expressions are POSIX ones on
// Linux but a reduced syntax without character classes on Windows.
MATCHER_P(matches_pattern, pattern, std::string("matches ") + pattern)
{
    return std::regex_match(std::string(arg), std::regex(pattern));
}

class module_exports : public unit_fixture
{
};

TEST_F(module_exports, report_the_fixed_version_and_the_description)
{
    // 27.2.4, whatever version the installed host headers carry.
    EXPECT_EQ(obs_module_ver(), 453115908u);
    EXPECT_STREQ(obs_module_description(), "Kelvane source");

    int module_stand_in = 0;
    obs_module_set_pointer(reinterpret_cast<obs_module_t *>(&module_stand_in));
    obs_module_set_pointer(nullptr);
    EXPECT_TRUE(host_log().empty());
    EXPECT_TRUE(host_registered_sources().empty());
}

TEST_F(module_exports, load_registers_exactly_the_designed_descriptor)
{
    ASSERT_TRUE(obs_module_load());
    const std::vector<host_registered_source> sources = host_registered_sources();
    ASSERT_EQ(sources.size(), 1u);
    EXPECT_EQ(sources[0].size, sizeof(obs_source_info));

    obs_source_info info = sources[0].info;
    EXPECT_STREQ(info.id, "kelvane");
    EXPECT_EQ(info.type, OBS_SOURCE_TYPE_INPUT);
    EXPECT_EQ(info.output_flags, 9u);
    EXPECT_EQ(info.get_name, &frame_source_get_name);
    EXPECT_EQ(info.create, &frame_source_create);
    EXPECT_EQ(info.destroy, &frame_source_destroy);
    EXPECT_EQ(info.get_width, &frame_source_get_width);
    EXPECT_EQ(info.get_height, &frame_source_get_height);
    EXPECT_EQ(info.get_defaults, &frame_source_get_defaults);
    EXPECT_EQ(info.get_properties, &frame_source_get_properties);
    EXPECT_EQ(info.update, &frame_source_update);
    EXPECT_EQ(info.video_tick, &frame_source_video_tick);
    EXPECT_EQ(info.video_render, &frame_source_video_render);
    EXPECT_EQ(info.icon_type, OBS_ICON_TYPE_TEXT);

    // The descriptor starts zero-filled; with the members above cleared nothing may be left.
    info.id = nullptr;
    info.output_flags = 0;
    info.get_name = nullptr;
    info.create = nullptr;
    info.destroy = nullptr;
    info.get_width = nullptr;
    info.get_height = nullptr;
    info.get_defaults = nullptr;
    info.get_properties = nullptr;
    info.update = nullptr;
    info.video_tick = nullptr;
    info.video_render = nullptr;
    info.icon_type = OBS_ICON_TYPE_UNKNOWN;
    unsigned char zeros[sizeof(obs_source_info)] = {};
    EXPECT_EQ(std::memcmp(&info, zeros, sizeof(info)), 0)
        << "a descriptor member outside the design is set";

    // Loading says once which plug-in and which liblsl are in use, and touches no FreeType.
    EXPECT_THAT(
        host_log_texts(LOG_INFO),
        ElementsAre(matches_pattern("Kelvane " KELVANE_VERSION " loaded \\(liblsl 1\\.[0-9]+\\)")));
    EXPECT_EQ(host_log().size(), 1u);
    EXPECT_EQ(freetype_calls().library_inits, 0);
    obs_module_unload();
}

TEST_F(module_exports, watches_the_front_end_events_from_load_to_unload)
{
    ASSERT_TRUE(obs_module_load());
    EXPECT_EQ(host_frontend_event_callbacks(), 1u);
    obs_module_unload();
    EXPECT_EQ(host_frontend_event_callbacks(), 0u);
}

// After the unload nothing joins a thread of the module, so the outlet of an instance the host
// destroys then goes at once, on the host's thread; the next load hands outlets over again.
TEST_F(module_exports, an_instance_destroyed_after_unload_destroys_its_outlet_at_once)
{
    ASSERT_TRUE(obs_module_load());
    host_settings settings = host_make_settings();
    obs_data_set_bool(settings.get(), "link", true);
    instance record = create_instance(settings.get());
    ASSERT_NE(record->lsl.outlet, nullptr);
    obs_module_unload();
    host_clear_log();

    record.reset();
    EXPECT_THAT(host_log_texts(LOG_INFO),
                ElementsAre("Destroying LSL outlet", "LSL outlet destroyed"));
}

TEST_F(module_exports, display_name_ignores_its_argument)
{
    int type_data = 7;
    for (void *argument : {static_cast<void *>(nullptr), static_cast<void *>(&type_data)}) {
        SCOPED_TRACE(argument ? "some type data" : "no type data");
        EXPECT_STREQ(frame_source_get_name(argument), "Kelvane");
    }
}

class module_font_library : public unit_fixture
{
};

TEST_F(module_font_library, load_and_unload_without_instances_make_no_freetype_call)
{
    ASSERT_TRUE(obs_module_load());
    obs_module_unload();

    EXPECT_EQ(freetype_calls().library_inits, 0);
    EXPECT_EQ(freetype_calls().library_releases, 0);
    EXPECT_EQ(font_library, nullptr);
    EXPECT_FALSE(font_library_ready);
}

TEST_F(module_font_library, first_creation_initialises_it_and_unload_releases_it_once)
{
    ASSERT_TRUE(obs_module_load());
    FT_Library library = nullptr;
    {
        host_settings settings = host_make_settings();
        instance record = create_instance(settings.get());
        library = font_library;
        EXPECT_NE(library, nullptr);
        EXPECT_TRUE(font_library_ready);
    }
    // Destroying the last instance leaves the library to the module.
    EXPECT_EQ(font_library, library);
    EXPECT_EQ(freetype_calls().library_releases, 0);

    obs_module_unload();
    EXPECT_EQ(freetype_calls().library_inits, 1);
    EXPECT_EQ(freetype_calls().library_releases, 1);
    EXPECT_EQ(freetype_calls().last_released_library, library);
    EXPECT_EQ(font_library, nullptr);
    EXPECT_FALSE(font_library_ready);

    // A second unload must not release the library again.
    obs_module_unload();
    EXPECT_EQ(freetype_calls().library_releases, 1);
}

// Instances of one font size hold the same glyphs: they share one face, one atlas and its texture,
// built once; another size has its own. What they share goes with the last of them.
TEST_F(module_font_library, instances_of_one_size_share_one_atlas_that_goes_with_the_last)
{
    const size_t blocks_before = host_live_blocks();
    host_settings first_settings = host_make_settings();
    host_settings second_settings = host_make_settings();
    host_settings other_size_settings = host_make_settings();
    obs_data_set_bool(first_settings.get(), "showframe", true);
    obs_data_set_bool(second_settings.get(), "showts", true);
    obs_data_set_bool(other_size_settings.get(), "showframe", true);
    obs_data_set_int(other_size_settings.get(), "fontsize", 40);

    instance first = create_instance(first_settings.get());
    FT_Library library = font_library;
    instance second = create_instance(second_settings.get());
    instance other_size = create_instance(other_size_settings.get());

    EXPECT_EQ(freetype_calls().library_inits, 1);
    EXPECT_EQ(font_library, library);
    EXPECT_EQ(freetype_calls().faces_opened, 2) << "one face per size";
    ASSERT_NE(first->overlay.atlas, nullptr);
    EXPECT_EQ(first->overlay.atlas, second->overlay.atlas);
    EXPECT_NE(first->overlay.atlas, other_size->overlay.atlas);
    EXPECT_EQ(shared_atlas_count(), 2u);
    for (frame_source *record : {first.get(), second.get(), other_size.get()}) {
        frame_source_video_tick(record, 1.0f / 30.0f);
        host_video_render(frame_source_video_render, record);
    }
    EXPECT_EQ(host_textures().size(), 2u) << "one texture per atlas, made by its first render";
    const gs_texture_t *shared_texture = first->overlay.atlas->texture;

    // The survivor's face still works once the other instance is gone.
    first.reset();
    EXPECT_EQ(font_library, library);
    EXPECT_EQ(freetype_calls().library_releases, 0);
    EXPECT_EQ(freetype_calls().faces_released, 0);
    EXPECT_TRUE(host_texture_of(shared_texture)->live);
    EXPECT_NE(FT_Get_Char_Index(second->overlay.atlas->face, 'A'), 0u);
    EXPECT_EQ(FT_Load_Char(second->overlay.atlas->face, '7', FT_LOAD_RENDER), 0);
    EXPECT_TRUE(host_is_live_block(second->overlay.atlas->pixels));

    second.reset();
    EXPECT_EQ(freetype_calls().faces_released, 1);
    EXPECT_FALSE(host_texture_of(shared_texture)->live);
    EXPECT_EQ(shared_atlas_count(), 1u);
    other_size.reset();
    EXPECT_EQ(shared_atlas_count(), 0u);
    EXPECT_EQ(host_live_textures(), 0u);
    EXPECT_EQ(host_live_blocks(), blocks_before);
}

// A host may unload the module before destroying the sources left in a scene (libobs 32 does at
// shutdown): each face must still find its library, which goes with the last face.
TEST_F(module_font_library, outlives_the_unload_until_the_last_face_is_closed)
{
    ASSERT_TRUE(obs_module_load());
    host_settings first_settings = host_make_settings();
    host_settings second_settings = host_make_settings();
    obs_data_set_bool(first_settings.get(), "showframe", true);
    obs_data_set_bool(second_settings.get(), "showts", true);
    instance first = create_instance(first_settings.get());
    instance second = create_instance(second_settings.get());
    const FT_Library library = font_library;
    ASSERT_NE(library, nullptr);

    obs_module_unload();
    EXPECT_EQ(freetype_calls().library_releases, 0);
    EXPECT_EQ(font_library, library);
    EXPECT_EQ(FT_Load_Char(second->overlay.atlas->face, '7', FT_LOAD_RENDER), 0);

    first.reset();
    EXPECT_EQ(freetype_calls().library_releases, 0) << "a face is still open";
    second.reset();
    EXPECT_EQ(freetype_calls().library_releases, 1);
    EXPECT_EQ(freetype_calls().last_released_library, library);
    EXPECT_EQ(font_library, nullptr);
    EXPECT_FALSE(font_library_ready);

    // An instance created while a face of the unloaded module is still open takes that library
    // back for the module, which releases it once at its own unload.
    instance kept = create_instance(first_settings.get());
    obs_module_unload();
    instance fresh = create_instance(second_settings.get());
    const FT_Library kept_library = font_library;
    kept.reset();
    fresh.reset();
    EXPECT_EQ(font_library, kept_library);
    EXPECT_EQ(freetype_calls().library_inits, 2);
    EXPECT_EQ(freetype_calls().library_releases, 1) << "an instance took the library back";
    obs_module_unload();
    EXPECT_EQ(freetype_calls().library_releases, 2);
    EXPECT_EQ(font_library, nullptr);
}

TEST_F(module_font_library, failed_initialisation_leaves_a_working_instance_and_is_retried)
{
    fail_freetype_init(true);
    host_settings settings = host_make_settings();
    obs_data_set_bool(settings.get(), "showframe", true);
    instance record = create_instance(settings.get());
    ASSERT_NE(record, nullptr);

    const std::vector<host_log_line> log = host_log();
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(log[2].level, LOG_WARNING);
    EXPECT_EQ(log[5].level, LOG_WARNING);
    EXPECT_THAT(host_log_texts(),
                ElementsAre("Kelvane font path: " EXPECTED_FONT_PATH,
                            "Kelvane effect path: " EXPECTED_EFFECT_PATH,
                            "FT2-text: Failed to initialize FT2.", "Destroying LSL outlet",
                            "no LSL outlet to stop",
                            "Kelvane: FreeType did not start, so there is no font; \"showframe\" "
                            "and \"showts\" were switched off"));
    EXPECT_EQ(font_library, nullptr);
    EXPECT_FALSE(font_library_ready);

    // Without a library the overlay cannot come on: the display settings are turned back off and
    // no effect or face is loaded; the LSL side is set up as usual.
    EXPECT_FALSE(obs_data_get_bool(settings.get(), "showframe"));
    EXPECT_FALSE(obs_data_get_bool(settings.get(), "showts"));
    EXPECT_FALSE(record->overlay.show_frame);
    EXPECT_FALSE(record->overlay.show_time);
    EXPECT_EQ(record->overlay.atlas, nullptr);
    EXPECT_EQ(host_live_effects(), 0u);
    EXPECT_TRUE(record->tick.counted == RECORDING_OUTPUT);
    EXPECT_STREQ(record->lsl.stream_name, "OBS");

    // Unloading releases nothing that was never initialised; the next creation tries again.
    obs_module_unload();
    EXPECT_EQ(freetype_calls().library_releases, 0);
    fail_freetype_init(false);
    host_clear_log();
    host_settings other_settings = host_make_settings();
    instance other = create_instance(other_settings.get());
    EXPECT_EQ(freetype_calls().library_inits, 2);
    EXPECT_NE(font_library, nullptr);
    EXPECT_TRUE(font_library_ready);
    EXPECT_TRUE(host_log_texts(LOG_WARNING).empty());
}

} // namespace
