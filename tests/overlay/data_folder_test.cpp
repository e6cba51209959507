// The plug-in's own data folder, in a build whose build-time font and effect paths do not exist:
// the copies the host finds there are what the overlay draws with, a folder without them leaves
// the failures of missing files, and a damaged font there fails like a missing one.
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "overlay_fixture.h"

MODULE_EXPORT void obs_module_set_pointer(obs_module_t *module);

namespace
{

using ::testing::ElementsAre;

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
    ASSERT_NE(record->draw_effect, nullptr);
    EXPECT_EQ(host_effect_of(record->draw_effect)->file, effect);
    ASSERT_NE(record->face, nullptr);
    EXPECT_TRUE(record->show_frame);

    draw_one_frame();
    EXPECT_FALSE(host_draws().empty());
    EXPECT_GT(record->text_width, 0u);
}

TEST_F(overlay_data_folder, without_the_files_anywhere_the_overlay_switches_off)
{
    host_data_folder folder;
    create();
    EXPECT_THAT(host_log_texts(LOG_WARNING),
                ElementsAre(EFFECT_IS_NULL, "FT2-text: Failed to load font "));
    expect_display_off();
    EXPECT_EQ(record->face, nullptr);
    EXPECT_EQ(record->draw_effect, nullptr);

    draw_one_frame();
    EXPECT_THAT(host_graphics_call_names(), ElementsAre());
}

// FreeType reads a face's tables lazily: a file cut short after the tables it reads at opening
// opens, and glyphs from the missing part come out as whatever the glyph slot holds. Either way the
// instance goes on without a crash and without misusing the host.
TEST_F(overlay_data_folder, a_damaged_font_fails_like_a_missing_one)
{
    const size_t font_size = std::filesystem::file_size(REAL_FONT_PATH);
    struct damage {
        const char *name;
        size_t kept_bytes; // of the real font; 0: the replacement instead
        std::string replacement;
        bool may_open;
    };
    const damage cases[] = {
        {"empty file", 0, "", false},
        {"not a font", 0, std::string(4096, 'x'), false},
        {"header only", 12, "", false},
        {"first kilobyte", 1024, "", false},
        {"first half", font_size / 2, "", true},
        {"last kilobyte missing", font_size - 1024, "", true},
    };
    for (const damage &d : cases) {
        SCOPED_TRACE(d.name);
        host_data_folder folder;
        folder.copy(REAL_EFFECT_PATH, "text_default.effect");
        if (d.kept_bytes == 0)
            folder.put("Roboto-Black.ttf", d.replacement);
        else
            folder.copy(REAL_FONT_PATH, "Roboto-Black.ttf", d.kept_bytes);

        host_clear_log();
        create();
        if (record->face) {
            EXPECT_TRUE(d.may_open);
            EXPECT_THAT(host_log_texts(LOG_WARNING), ElementsAre(EFFECT_IS_NULL));
            EXPECT_TRUE(record->show_frame);
        } else {
            EXPECT_THAT(host_log_texts(LOG_WARNING),
                        ElementsAre(EFFECT_IS_NULL, "FT2-text: Failed to load font "));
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
