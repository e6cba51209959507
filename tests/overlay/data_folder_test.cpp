// The plug-in's own data folder, in a build whose build-time font and effect paths do not exist:
// the copies the host finds there are what the overlay draws with, a folder without them leaves
// the failures of missing files, and a damaged font there is named with FreeType's reason.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "module/paths.h"
#include "overlay_fixture.h"

MODULE_EXPORT void obs_module_set_pointer(obs_module_t *module);

namespace
{

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

class overlay_data_folder : public overlay_fixture
{
  protected:
    void SetUp() override
    {
        overlay_fixture::SetUp();
        obs_module_set_pointer(host_module());
    }

    void TearDown() override
    {
        overlay_fixture::TearDown();
        obs_module_set_pointer(nullptr);
    }

    void draw_one_frame()
    {
        tick();
        host_clear_graphics_calls();
        render();
    }
};

TEST_F(overlay_data_folder, draws_with_the_copies_in_the_data_folder)
{
    host_data_folder folder;
    const std::string font = folder.copy(REAL_FONT_PATH, "Roboto-Black.ttf");
    const std::string effect = folder.copy(REAL_EFFECT_PATH, "text_default.effect");

    create();
    EXPECT_THAT(
        host_log_texts(LOG_INFO),
        testing::IsSupersetOf({"Kelvane font path: " + font, "Kelvane effect path: " + effect}));
    EXPECT_THAT(host_log_texts(LOG_WARNING), ElementsAre(EFFECT_IS_NULL));
    ASSERT_NE(record->overlay.draw_effect, nullptr);
    EXPECT_EQ(host_effect_of(record->overlay.draw_effect)->file, effect);
    ASSERT_NE(record->overlay.atlas->face, nullptr);
    EXPECT_TRUE(record->overlay.show_frame);

    draw_one_frame();
    EXPECT_FALSE(host_draws().empty());
    EXPECT_GT(record->overlay.text_width, 0u);
}

TEST_F(overlay_data_folder, without_the_files_anywhere_the_overlay_switches_off)
{
    host_data_folder folder;
    create();
    // Each path named is the one in force: the build-time path, as the folder has no copy.
    EXPECT_THAT(host_log_texts(LOG_WARNING),
                ElementsAre(EFFECT_IS_NULL,
                            "Kelvane: could not load the effect " + std::string(EFFECT_FILE_PATH) +
                                ": Could not load effect file '" + EFFECT_FILE_PATH + "'",
                            "FT2-text: Failed to load font " + std::string(FONT_FILE_PATH) +
                                ": cannot open resource",
                            "Kelvane: the font could not be loaded; \"showframe\" and \"showts\" "
                            "were switched off"));
    expect_display_off();
    EXPECT_EQ(record->overlay.atlas, nullptr);
    EXPECT_EQ(record->overlay.draw_effect, nullptr);

    draw_one_frame();
    EXPECT_THAT(host_graphics_call_names(), ElementsAre());
}

// A damaged font in the data folder: one that FreeType cannot open is named with FreeType's reason
// and switches the display off, as a missing one does; one that opens but gives no pixels (a file
// cut short loses its glyph table, and FreeType then makes every glyph empty without an error) is
// named too. Either way the instance goes on without a crash and without misusing the host.
TEST_F(overlay_data_folder, a_damaged_font_is_named_with_freetypes_reason)
{
    const size_t font_size = std::filesystem::file_size(REAL_FONT_PATH);
    std::string overwritten_glyphs;
    {
        std::ifstream in(REAL_FONT_PATH, std::ios::binary);
        overwritten_glyphs.assign(std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>());
        // The real font's glyph outlines (its "glyf" table: offset, length).
        ASSERT_GT(overwritten_glyphs.size(), 33664u + 189700u) << "the real font changed";
        std::fill_n(overwritten_glyphs.begin() + 33664, 189700, '\xFF');
    }
    const std::string no_pixels = "renders no glyph: no error reported, but every glyph is empty";
    struct damage {
        const char *name;
        size_t kept_bytes; // of the real font; 0: the replacement instead
        std::string replacement;
        // FreeType's reason: at opening, or for the font's glyphs (empty: no warning).
        std::string open_error;
        std::string glyph_error;
    };
    const damage cases[] = {
        {"empty file", 0, "", "unknown file format", ""},
        {"not a font", 0, std::string(4096, 'x'), "unknown file format", ""},
        {"header only", 12, "", "unknown file format", ""},
        {"first kilobyte", 1024, "", "locations (loca) table missing", ""},
        {"first half", font_size / 2, "", "", no_pixels},
        {"glyph outlines overwritten", 0, overwritten_glyphs, "",
         "renders no glyph: invalid composite glyph"},
        {"last kilobyte missing", font_size - 1024, "", "", ""},
    };
    for (const damage &d : cases) {
        SCOPED_TRACE(d.name);
        host_data_folder folder;
        folder.copy(REAL_EFFECT_PATH, "text_default.effect");
        const std::string font =
            d.kept_bytes == 0 ? folder.put("Roboto-Black.ttf", d.replacement)
                              : folder.copy(REAL_FONT_PATH, "Roboto-Black.ttf", d.kept_bytes);

        host_clear_log();
        create();
        std::vector<std::string> expected = {EFFECT_IS_NULL};
        if (!d.open_error.empty()) {
            expected.push_back("FT2-text: Failed to load font " + font + ": " + d.open_error);
            expected.push_back("Kelvane: the font could not be loaded; \"showframe\" and "
                               "\"showts\" were switched off");
        }
        if (!d.glyph_error.empty())
            expected.push_back("Kelvane: the font " + font + " " + d.glyph_error);
        EXPECT_THAT(host_log_texts(LOG_WARNING), ElementsAreArray(expected));
        if (d.open_error.empty()) {
            EXPECT_NE(record->overlay.atlas->face, nullptr);
            EXPECT_TRUE(record->overlay.show_frame);
        } else {
            EXPECT_EQ(record->overlay.atlas, nullptr);
            expect_display_off();
        }
        draw_one_frame();
        update();
        draw_one_frame();
        frame_source_destroy(record);
        record = nullptr;
    }
}

} // namespace
