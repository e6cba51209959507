// Font files that are missing or damaged: the log names the file and FreeType's reason, and says
// when the display settings were switched off because of it. The plug-in reads its font from a
// path in this test's build folder, where each case writes what it needs.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "module/paths.h"
#include "overlay_fixture.h"

namespace
{

using ::testing::ElementsAreArray;

// Where the glyph outlines of the real font start and how long they are (its "glyf" table).
constexpr size_t GLYF_OFFSET = 33664;
constexpr size_t GLYF_LENGTH = 189700;

std::vector<char> real_font()
{
    std::ifstream in(REAL_FONT_PATH, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

enum class damage {
    none,
    missing,
    empty,
    cut_in_its_tables,
    cut_in_its_glyphs,
    glyphs_overwritten
};

void write_font_file(damage kind)
{
    std::remove(FONT_FILE_PATH);
    if (kind == damage::missing)
        return;
    std::vector<char> bytes = real_font();
    ASSERT_GT(bytes.size(), GLYF_OFFSET + GLYF_LENGTH) << "the real font changed";
    switch (kind) {
    case damage::empty:
        bytes.clear();
        break;
    case damage::cut_in_its_tables:
        bytes.resize(1000);
        break;
    case damage::cut_in_its_glyphs:
        bytes.resize(GLYF_OFFSET + 1000);
        break;
    case damage::glyphs_overwritten:
        std::fill(bytes.begin() + GLYF_OFFSET, bytes.begin() + GLYF_OFFSET + GLYF_LENGTH, '\xFF');
        break;
    case damage::none:
    case damage::missing:
        break;
    }
    std::ofstream out(FONT_FILE_PATH, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << FONT_FILE_PATH;
}

struct damaged_font_case {
    const char *name;
    damage kind;
    // The warnings after the effect's, in order.
    std::vector<std::string> warnings;
    bool display_stays_on;
};

const std::string FONT = FONT_FILE_PATH;
const std::string SWITCHED_OFF =
    "Kelvane: the font could not be loaded; \"showframe\" and \"showts\" were switched off";

const damaged_font_case DAMAGED_FONT_CASES[] = {
    {"sound", damage::none, {}, true},
    {"missing",
     damage::missing,
     {"FT2-text: Failed to load font " + FONT + ": cannot open resource", SWITCHED_OFF},
     false},
    {"empty",
     damage::empty,
     {"FT2-text: Failed to load font " + FONT + ": unknown file format", SWITCHED_OFF},
     false},
    {"cut_in_its_tables",
     damage::cut_in_its_tables,
     {"FT2-text: Failed to load font " + FONT + ": locations (loca) table missing", SWITCHED_OFF},
     false},
    // FreeType opens these and gives empty glyphs, with an error only for outlines it can read.
    {"cut_in_its_glyphs",
     damage::cut_in_its_glyphs,
     {"Kelvane: the font " + FONT +
      " renders no glyph: no error reported, but every glyph is empty"},
     true},
    {"glyphs_overwritten",
     damage::glyphs_overwritten,
     {"Kelvane: the font " + FONT + " renders no glyph: invalid composite glyph"},
     true},
};

class overlay_damaged_font : public overlay_fixture
{
};

// One test for all cases: they share the one font path, so they must not run side by side.
TEST_F(overlay_damaged_font, logs_the_file_and_freetypes_reason)
{
    for (const damaged_font_case &c : DAMAGED_FONT_CASES) {
        SCOPED_TRACE(c.name);
        write_font_file(c.kind);
        host_clear_log();
        overlay_settings values;
        values.show_time = true;
        create(values);

        std::vector<std::string> warnings = host_log_texts(LOG_WARNING);
        ASSERT_FALSE(warnings.empty());
        EXPECT_EQ(warnings.front(), EFFECT_IS_NULL);
        warnings.erase(warnings.begin());
        EXPECT_THAT(warnings, ElementsAreArray(c.warnings));
        EXPECT_EQ(record->show_frame && record->show_time, c.display_stays_on);
        EXPECT_EQ(obs_data_get_bool(settings.get(), "showts"), c.display_stays_on);

        frame_source_destroy(record);
        record = nullptr;
        obs_module_unload();
    }
    std::remove(FONT_FILE_PATH);
}

} // namespace
