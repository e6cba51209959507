// The effect file cannot be loaded: the overlay is on but draws nothing, fails nothing, and the
// next update tries the effect again.
#include <string>

#include <gmock/gmock.h>

#include "module/paths.h"

#include "overlay_fixture.h"

namespace
{

using ::testing::ElementsAre;

class overlay_missing_effect : public overlay_fixture
{
};

TEST_F(overlay_missing_effect, nothing_is_drawn_and_the_next_update_tries_again)
{
    overlay_settings values;
    values.show_time = true;
    values.outline = true;
    values.shadow = true;
    create(values);
    // The host's reason comes after the fixed line, with the file it could not load.
    const std::string could_not_load = std::string("Kelvane: could not load the effect ") +
                                       EFFECT_FILE_PATH + ": Could not load effect file '" +
                                       EFFECT_FILE_PATH + "'";
    EXPECT_THAT(host_log_texts(LOG_WARNING), ElementsAre(EFFECT_IS_NULL, could_not_load));
    EXPECT_EQ(record->overlay.draw_effect, nullptr);
    ASSERT_NE(record->overlay.atlas, nullptr);
    EXPECT_NE(record->overlay.atlas->face, nullptr);
    EXPECT_TRUE(record->overlay.show_frame && record->overlay.show_time);

    tick();
    const uint32_t *own_colors = vertex_data()->colors;
    host_clear_graphics_calls();
    render();
    EXPECT_NE(record->overlay.atlas->texture, nullptr);
    EXPECT_THAT(host_draws(), ElementsAre());
    // The passes stop before they touch the buffer or look up a technique.
    EXPECT_EQ(host_count_graphics_calls("gs_vertexbuffer_flush"), 0u);
    EXPECT_EQ(host_count_graphics_calls("gs_effect_get_technique"), 0u);
    EXPECT_EQ(vertex_data()->colors, own_colors);

    host_clear_log();
    host_clear_graphics_calls();
    update();
    EXPECT_THAT(host_log_texts(LOG_WARNING), ElementsAre(EFFECT_IS_NULL, could_not_load));
    EXPECT_EQ(host_count_graphics_calls("gs_effect_create_from_file"), 1u);
    EXPECT_EQ(record->overlay.draw_effect, nullptr);
}

} // namespace
