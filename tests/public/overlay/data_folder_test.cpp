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

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "module/data_file_check.h"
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
        {"empty file", 0, "", "it is empty", ""},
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

// What stands in the data folder under the effect's or the font's name and is no ordinary file
// is refused before the host's reader or FreeType sees it: a directory crashed the host's reader,
// a FIFO blocked FreeType until someone wrote to it. The refused font switches the display off;
// the refused effect is a failed load (nothing drawn, the next update looks again).
enum class odd_file { directory, fifo, device, empty, huge };

struct odd_file_case {
    const char *situation;
    odd_file kind;
    bool font; // else the effect
    std::string reason;
};

// Puts the odd file at the path; false where this system cannot make it.
bool make_odd_file(odd_file kind, const std::string &path, uint64_t max_bytes)
{
    switch (kind) {
    case odd_file::directory:
        return std::filesystem::create_directory(path);
    case odd_file::fifo:
#if defined(_WIN32)
        return false;
#else
        return mkfifo(path.c_str(), 0600) == 0;
#endif
    case odd_file::device:
#if defined(_WIN32)
        return false;
#else
        std::filesystem::create_symlink("/dev/zero", path);
        return true;
#endif
    case odd_file::empty: {
        std::ofstream out(path, std::ios::binary);
        return static_cast<bool>(out);
    }
    case odd_file::huge: {
        {
            std::ofstream out(path, std::ios::binary);
        }
        // Sparse: the size is what the check reads, not the bytes.
        std::filesystem::resize_file(path, max_bytes + 1);
        return true;
    }
    }
    return false;
}

TEST_F(overlay_data_folder, what_is_no_ordinary_file_is_refused_without_blocking)
{
    const std::string too_big_font = "it takes " + std::to_string(FONT_FILE_MAX_BYTES + 1) +
                                     " bytes, more than the " +
                                     std::to_string(FONT_FILE_MAX_BYTES) + " such a file may take";
    const std::string too_big_effect =
        "it takes " + std::to_string(EFFECT_FILE_MAX_BYTES + 1) + " bytes, more than the " +
        std::to_string(EFFECT_FILE_MAX_BYTES) + " such a file may take";
    const odd_file_case cases[] = {
        {"font as a directory", odd_file::directory, true, "it is a directory, not a regular file"},
        {"font as a FIFO", odd_file::fifo, true, "it is a FIFO (named pipe), not a regular file"},
        {"font as a device", odd_file::device, true, "it is a device, not a regular file"},
        {"huge font", odd_file::huge, true, too_big_font},
        {"effect as a directory", odd_file::directory, false,
         "it is a directory, not a regular file"},
        {"effect as a FIFO", odd_file::fifo, false,
         "it is a FIFO (named pipe), not a regular file"},
        {"effect as a device", odd_file::device, false, "it is a device, not a regular file"},
        {"empty effect", odd_file::empty, false, "it is empty"},
        {"huge effect", odd_file::huge, false, too_big_effect},
    };
    for (const odd_file_case &c : cases) {
        SCOPED_TRACE(c.situation);
        host_data_folder folder;
        const std::string odd =
            folder.path() + "/" + (c.font ? "Roboto-Black.ttf" : "text_default.effect");
        if (c.font)
            folder.copy(REAL_EFFECT_PATH, "text_default.effect");
        else
            folder.copy(REAL_FONT_PATH, "Roboto-Black.ttf");
        if (!make_odd_file(c.kind, odd, c.font ? FONT_FILE_MAX_BYTES : EFFECT_FILE_MAX_BYTES))
            continue; // no FIFO and no device link on this system

        host_clear_log();
        host_clear_graphics_calls();
        create();
        std::vector<std::string> expected = {EFFECT_IS_NULL};
        if (c.font) {
            expected.push_back("FT2-text: Failed to load font " + odd + ": " + c.reason);
            expected.push_back("Kelvane: the font could not be loaded; \"showframe\" and "
                               "\"showts\" were switched off");
        } else {
            expected.push_back("Kelvane: could not load the effect " + odd + ": " + c.reason);
        }
        EXPECT_THAT(host_log_texts(LOG_WARNING), ElementsAreArray(expected));
        if (c.font) {
            EXPECT_EQ(record->overlay.atlas, nullptr);
            expect_display_off();
        } else {
            EXPECT_EQ(host_count_graphics_calls("gs_effect_create_from_file"), 0u);
            EXPECT_EQ(record->overlay.draw_effect, nullptr);
        }
        draw_one_frame();
        EXPECT_THAT(host_draws(), ElementsAre());
        frame_source_destroy(record);
        record = nullptr;
    }
}

} // namespace
