// One instance used by the host's threads at once. Since OBS 29 the host defers a video source's
// update to its graphics thread, which runs it before the tick; the UI thread meanwhile applies the
// user's next values to the same settings object, and a screenshot over the remote control renders
// the source inside graphics on a thread of its own. A second instance of the first size shares
// its glyph atlas whenever the first one's size comes round again: the ticks of one add glyphs
// while the screenshots of the other draw from the same atlas.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>

#include "overlay_fixture.h"

namespace
{

// What the UI writes, one row per change; the rows repeat.
overlay_settings overlay_change(bool show_frame, bool show_time, bool outline, bool shadow,
                                long long font_size, long long color)
{
    overlay_settings values;
    values.show_frame = show_frame;
    values.show_time = show_time;
    values.outline = outline;
    values.shadow = shadow;
    values.font_size = font_size;
    values.color = color;
    return values;
}

const overlay_settings OVERLAY_CHANGES[] = {
    overlay_change(true, true, true, true, 30, 0xFFFFFFFFLL),
    overlay_change(true, false, false, true, 12, 0xFF00FF00LL),
    overlay_change(false, true, true, false, 48, 0xFF0000FFLL),
    overlay_change(false, false, false, false, 30, 0xFFFFFFFFLL),
    overlay_change(true, true, false, false, 20, 0x80FF0000LL),
    overlay_change(true, true, true, true, 0, 0xFFFFFFFFLL),
};

struct threads_case {
    const char *name;
    bool link;
    // Whether the UI also renames the stream, with names that outgrow the last.
    bool renames;
    int changes;
};

void PrintTo(const threads_case &row, std::ostream *out)
{
    *out << row.name;
}

// Linked updates re-create the outlet, which liblsl takes tens of milliseconds to destroy: few of
// them show the same as many.
const threads_case THREADS_CASES[] = {
    {"overlay_changes", false, false, 36},
    {"linked_stream_renamed", true, true, 8},
};

constexpr int SCREENSHOTS_PER_TICK = 4;
constexpr std::chrono::milliseconds RENAME_DELAY{5};

class host_threads : public overlay_fixture, public ::testing::WithParamInterface<threads_case>
{
  protected:
    void write_change(int n)
    {
        write_settings(OVERLAY_CHANGES[n % std::size(OVERLAY_CHANGES)]);
    }

    // Each name is longer than the last, so the host stores it anew and frees the old one.
    void rename_stream(int n)
    {
        obs_data_set_string(settings.get(), "name",
                            ("Kelvane stream " + std::string(64 * n, 'n')).c_str());
        obs_data_set_string(settings.get(), "id", ("id" + std::string(64 * n, 'i')).c_str());
    }
};

TEST_P(host_threads, tick_update_screenshot_and_ui_at_once)
{
    const threads_case &c = GetParam();
    obs_data_set_bool(settings.get(), "link", c.link);
    if (c.renames)
        rename_stream(0);
    create(OVERLAY_CHANGES[0]);
    host_settings companion_settings = host_make_settings();
    obs_data_set_bool(companion_settings.get(), "showframe", true);
    obs_data_set_bool(companion_settings.get(), "showts", true);
    obs_data_set_bool(companion_settings.get(), "outline", true);
    obs_data_set_int(companion_settings.get(), "fontsize", OVERLAY_CHANGES[0].font_size);
    auto *companion =
        static_cast<frame_source *>(frame_source_create(companion_settings.get(), nullptr));
    ASSERT_EQ(companion->overlay.atlas, record->overlay.atlas);

    std::atomic<bool> update_pending{false};
    std::atomic<bool> ui_done{false};
    std::atomic<bool> graphics_done{false};
    std::atomic<int> ticks{0};
    std::atomic<int> sized_reads{0};

    std::thread ui([&] {
        for (int n = 1; n <= c.changes; ++n) {
            write_change(n);
            if (c.renames) {
                // The settings object has no lock in the host either, so no source can guard the
                // moment its update reads a string; what it can do is copy the string there and
                // then. A rename a little into the update finds out whether it held on longer (an
                // outlet's destruction alone takes liblsl tens of milliseconds).
                std::this_thread::sleep_for(RENAME_DELAY);
                rename_stream(n);
            }
            update_pending = true;
            // The next change comes while the graphics thread is still updating from this one.
            while (update_pending)
                std::this_thread::yield();
        }
        ui_done = true;
    });

    std::thread graphics([&] {
        while (!ui_done || update_pending) {
            if (update_pending.exchange(false))
                frame_source_update(record, settings.get());
            frame_source_video_tick(record, 1.0f / 30.0f);
            frame_source_video_tick(companion, 1.0f / 30.0f);
            host_video_render(frame_source_video_render, record);
            host_video_render(frame_source_video_render, companion);
            ++ticks;
        }
        graphics_done = true;
    });

    std::thread screenshot([&] {
        int rendered_at_tick = -1;
        int renders = 0;
        while (!graphics_done) {
            const int tick = ticks;
            if (tick != rendered_at_tick) {
                rendered_at_tick = tick;
                renders = 0;
            }
            if (renders < SCREENSHOTS_PER_TICK) {
                obs_enter_graphics();
                host_video_render(frame_source_video_render, record);
                host_video_render(frame_source_video_render, companion);
                obs_leave_graphics();
                ++renders;
            }
            // The host asks the size outside graphics (scene layout, the remote control's
            // source size), while the tick measures a new text.
            const uint32_t width = frame_source_get_width(record);
            const uint32_t height = frame_source_get_height(record);
            sized_reads += width > 0 && height > 0;
            std::this_thread::yield();
        }
    });

    ui.join();
    graphics.join();
    screenshot.join();
    EXPECT_GT(host_draws().size(), 0u);
    frame_source_destroy(companion);

    // The last change is the one in effect.
    frame_source_update(record, settings.get());
    frame_source_video_tick(record, 1.0f / 30.0f);
    const overlay_settings &last = OVERLAY_CHANGES[c.changes % std::size(OVERLAY_CHANGES)];
    EXPECT_EQ(record->overlay.show_frame, last.show_frame);
    EXPECT_EQ(record->overlay.show_time, last.show_time);
    EXPECT_EQ(record->overlay.outline, last.outline);
    EXPECT_EQ(record->overlay.shadow, last.shadow);
    EXPECT_EQ(record->lsl.outlet != nullptr, c.link);
    EXPECT_THAT(host_graphics_calls_outside_context(), ::testing::IsEmpty());
    EXPECT_GT(sized_reads, 0) << "the size was never read while the overlay was on";
    // Every case ends with the overlay on: the size read is the last text's, margin included.
    ASSERT_TRUE(last.show_frame || last.show_time);
    EXPECT_EQ(frame_source_get_width(record),
              record->overlay.effect_margin + record->overlay.text_width);
    EXPECT_EQ(frame_source_get_height(record),
              record->overlay.effect_margin + record->overlay.text_height);
}

INSTANTIATE_TEST_SUITE_P(cases, host_threads, ::testing::ValuesIn(THREADS_CASES),
                         [](const ::testing::TestParamInfo<threads_case> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
