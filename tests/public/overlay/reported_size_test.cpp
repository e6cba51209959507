// The size the source reports, its effect margin plus the measured text, and a vertex buffer the
// graphics layer refuses.
#include <algorithm>
#include <ostream>
#include <string>

#include <gmock/gmock.h>

#include "overlay_fixture.h"

namespace
{

using ::testing::ElementsAre;

class overlay_geometry : public overlay_fixture
{
};

struct margin_case {
    const char *name;
    bool outline;
    bool shadow;
    uint32_t margin;
};

void PrintTo(const margin_case &row, std::ostream *out)
{
    *out << row.name;
}

const margin_case MARGIN_CASES[] = {
    {"plain", false, false, 0},
    {"shadow", false, true, 4},
    {"outline", true, false, 4},
    {"outline_and_shadow", true, true, 6},
};

class overlay_reported_size : public overlay_geometry,
                              public ::testing::WithParamInterface<margin_case>
{
};

TEST_P(overlay_reported_size, is_the_effect_margin_plus_the_measured_text)
{
    const margin_case &c = GetParam();
    overlay_settings values;
    values.show_time = true;
    values.outline = c.outline;
    values.shadow = c.shadow;
    create(values);
    tick();

    EXPECT_EQ(record->overlay.effect_margin, c.margin);
    // The time line is the longer one; the p of "Timestamp" reaches 6 pixels below its baseline.
    EXPECT_EQ(record->overlay.text_width, reference_width(record->overlay.atlas->face, text()));
    EXPECT_EQ(record->overlay.text_height, 2 * record->overlay.line_height + 4 + 6);
    EXPECT_EQ(frame_source_get_width(record), c.margin + record->overlay.text_width);
    EXPECT_EQ(frame_source_get_height(record), c.margin + record->overlay.text_height);
}

INSTANTIATE_TEST_SUITE_P(cases, overlay_reported_size, ::testing::ValuesIn(MARGIN_CASES),
                         [](const ::testing::TestParamInfo<margin_case> &info) {
                             return std::string(info.param.name);
                         });

TEST_F(overlay_geometry, refused_vertex_buffer_warns_and_nothing_is_drawn)
{
    create();
    tick();
    host_fail_vertexbuffer_create(true);
    host_clear_log();
    host_clear_graphics_calls();
    // Buffers are made anew only for a text of another length: frame 10 after frame 9.
    host_set_recording_active(true);
    record->tick.frame_count = 9;
    tick();
    render();
    EXPECT_THAT(host_log_texts(LOG_WARNING), ElementsAre("Couldn't create UV vertex buffer."));
    EXPECT_EQ(record->overlay.vertex_buffer, nullptr);
    EXPECT_EQ(record->overlay.shade_buffer, nullptr);
    EXPECT_EQ(record->overlay.text_height, record->overlay.line_height);
    EXPECT_THAT(host_draws(), ElementsAre());

    host_fail_vertexbuffer_create(false);
    tick();
    render();
    EXPECT_EQ(host_draws().size(), 1u);
}

} // namespace
