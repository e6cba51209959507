// The font file cannot be opened: the display settings are switched back off, the effect loaded
// by that update stays until the instance goes, and nothing is drawn.
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>

#include "module/paths.h"
#include "overlay_fixture.h"

namespace
{

using ::testing::ElementsAre;
using ::testing::Pair;

class overlay_missing_font : public overlay_fixture
{
  protected:
    const std::string FAILED_TO_LOAD =
        std::string("FT2-text: Failed to load font ") + FONT_FILE_PATH + ": cannot open resource";
    const std::string SWITCHED_OFF =
        "Kelvane: the font could not be loaded; \"showframe\" and \"showts\" were switched off";
};

TEST_F(overlay_missing_font, switches_the_display_off_and_keeps_the_effect_until_destruction)
{
    overlay_settings values;
    values.show_time = true;
    values.outline = true;
    create(values);

    EXPECT_THAT(host_log_texts(LOG_WARNING),
                ElementsAre(EFFECT_IS_NULL, FAILED_TO_LOAD, SWITCHED_OFF));
    // The last two settings writes turn the display off.
    std::vector<std::pair<std::string, bool>> writes = bool_writes();
    ASSERT_GE(writes.size(), 2u);
    writes.erase(writes.begin(), writes.end() - 2);
    EXPECT_THAT(writes, ElementsAre(Pair("showframe", false), Pair("showts", false)));
    expect_display_off();
    EXPECT_EQ(record->overlay.atlas, nullptr);
    EXPECT_EQ(record->overlay.effect_margin, 4u);
    gs_effect_t *effect = record->overlay.draw_effect;
    ASSERT_NE(effect, nullptr);
    EXPECT_TRUE(host_effect_of(effect)->live);

    // With both settings now off nothing is drawn and nothing is released.
    host_clear_graphics_calls();
    tick();
    render();
    update();
    EXPECT_THAT(host_graphics_call_names(), ElementsAre());
    EXPECT_EQ(record->overlay.text, nullptr);
    EXPECT_TRUE(host_effect_of(effect)->live);

    // Switching on again fails the same way; the effect is there, so it is not loaded again.
    host_clear_log();
    apply(values);
    EXPECT_THAT(host_log_texts(LOG_WARNING), ElementsAre(FAILED_TO_LOAD, SWITCHED_OFF));
    EXPECT_EQ(record->overlay.draw_effect, effect);
    EXPECT_FALSE(record->overlay.show_frame || record->overlay.show_time);

    frame_source_destroy(record);
    record = nullptr;
    EXPECT_FALSE(host_effect_of(effect)->live);
}

} // namespace
