// The host stand-in carries the plug-in through a whole life: registration, creation with default
// settings, the overlay switched on for a few frames and drawn, and destruction, leaving no memory
// block, graphics object or fault behind (host_fixture checks that at the end).
#include "host_standin.h"

#include "module/module.h"
#include "source/frame_source.h"

namespace
{

class host_standin_smoke : public host_fixture
{
};

TEST_F(host_standin_smoke, registered_source_lives_and_dies_without_leaks)
{
    ASSERT_TRUE(obs_module_load());
    ASSERT_EQ(host_registered_sources().size(), 1u);
    const obs_source_info info = host_registered_sources()[0].info;

    host_settings settings = host_make_settings();
    void *record = info.create(settings.get(), nullptr);
    ASSERT_NE(record, nullptr);
    EXPECT_GT(host_live_blocks(), 0u);

    obs_data_set_bool(settings.get(), "showframe", true);
    obs_data_set_bool(settings.get(), "outline", true);
    info.update(record, settings.get());
    for (int frame = 0; frame < 3; frame++) {
        info.video_tick(record, 1.0f / 30.0f);
        host_video_render(info.video_render, record);
    }
    EXPECT_FALSE(host_draws().empty());
    EXPECT_EQ(host_live_effects(), 1u);

    info.destroy(record);
    obs_module_unload();
    EXPECT_EQ(host_live_blocks(), 0u);
    EXPECT_EQ(host_live_textures() + host_live_vertex_buffers() + host_live_effects(), 0u);
}

} // namespace
