// The frame code as the render draws it: the quads rasterised from what the stand-in recorded and
// held module for module against the encoder, then read back by zxing-cpp as an independent
// decoder; the code over a run of frames and under its settings.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "overlay/frame_code.h"
#include "overlay_fixture.h"

#ifdef KELVANE_TEST_ZXING
#define ZX_USE_UTF8
#include <ZXing/ReadBarcode.h>
#endif

namespace
{

// A luma image of the source as the recorded code draws it: white where a light quad was drawn
// last, black where a dark one was, mid grey where none was.
struct drawn_image {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> luma;

    uint8_t at(uint32_t x, uint32_t y) const
    {
        return luma[static_cast<size_t>(y) * width + x];
    }
};

drawn_image rasterise(const host_draw &draw, uint32_t width, uint32_t height)
{
    drawn_image image;
    image.width = width;
    image.height = height;
    image.luma.assign(static_cast<size_t>(width) * height, 128);
    const host_flush &data = draw.uploaded;
    for (size_t v = 0; v + 5 < data.points.size(); v += 6) {
        // Two triangles of one axis-aligned quad: the first and the last vertex are its corners.
        const float x0 = data.points[v][0];
        const float y0 = data.points[v][1];
        const float x1 = data.points[v + 5][0];
        const float y1 = data.points[v + 5][1];
        if (x1 <= x0 || y1 <= y0)
            continue;
        const uint8_t shade = (data.colors[v] & 0x00FFFFFFu) == 0 ? 0 : 255;
        for (uint32_t y = static_cast<uint32_t>(y0); y < static_cast<uint32_t>(y1) && y < height;
             ++y)
            for (uint32_t x = static_cast<uint32_t>(x0); x < static_cast<uint32_t>(x1) && x < width;
                 ++x)
                image.luma[static_cast<size_t>(y) * width + x] = shade;
    }
    return image;
}

struct code_case {
    const char *name;
    long long module_size;
    bool show_time;
    bool outline;
    bool shadow;
};

void PrintTo(const code_case &row, std::ostream *out)
{
    *out << row.name;
}

const code_case CODE_CASES[] = {
    {"one_pixel_modules_under_the_frame_line", 1, false, false, false},
    {"four_pixel_modules_under_both_lines_with_shadow", 4, true, false, true},
    {"seven_pixel_modules_under_both_lines_with_outline_and_shadow", 7, true, true, true},
    {"module_size_held_to_sixteen", 40, false, false, false},
};

class frame_code_drawing : public overlay_fixture, public ::testing::WithParamInterface<code_case>
{
};

TEST_P(frame_code_drawing, draws_the_encoders_modules_under_the_text_inside_the_reported_size)
{
    const code_case &c = GetParam();
    overlay_settings values;
    values.show_time = c.show_time;
    values.outline = c.outline;
    values.shadow = c.shadow;
    write_settings(values);
    obs_data_set_bool(settings.get(), "showcode", true);
    obs_data_set_int(settings.get(), "codemodule", c.module_size);
    record = static_cast<frame_source *>(frame_source_create(settings.get(), nullptr));
    ASSERT_NE(record, nullptr);

    host_set_recording_active(true);
    tick();
    const double first_time = record->tick.frame_time;
    tick(2);
    ASSERT_EQ(record->tick.frame_count, 3);
    host_clear_graphics_calls();
    render();

    std::vector<host_draw> solid;
    for (const host_draw &draw : host_draws())
        if (draw.technique == "Solid")
            solid.push_back(draw);
    ASSERT_EQ(solid.size(), 1u);
    EXPECT_EQ(solid[0].vertex_count, record->overlay.code_vertex_count);
    EXPECT_LE(solid[0].vertex_count, FRAME_CODE_VERTEX_CAPACITY);

    const uint32_t module = static_cast<uint32_t>(std::min(c.module_size, 16LL));
    const uint32_t side = module * FRAME_CODE_SPAN_MODULES;
    const uint32_t width = frame_source_get_width(record);
    const uint32_t height = frame_source_get_height(record);
    const uint32_t top = record->overlay.code_top;
    ASSERT_GE(width, side);
    ASSERT_EQ(height, top + side);
    EXPECT_GE(top, record->overlay.text_height + record->overlay.effect_margin);
    const drawn_image image = rasterise(solid[0], width, height);

    char payload[FRAME_CODE_PAYLOAD_LENGTH + 1];
    write_frame_code_payload(payload, 3, frame_time_milliseconds(first_time),
                             frame_time_milliseconds(record->tick.frame_time));
    uint8_t modules[FRAME_CODE_MODULES * FRAME_CODE_MODULES];
    ASSERT_TRUE(encode_frame_code(payload, modules));
    for (uint32_t y = 0; y < FRAME_CODE_SPAN_MODULES; ++y)
        for (uint32_t x = 0; x < FRAME_CODE_SPAN_MODULES; ++x) {
            const bool in_symbol = x >= FRAME_CODE_QUIET_MODULES && y >= FRAME_CODE_QUIET_MODULES &&
                                   x < FRAME_CODE_QUIET_MODULES + FRAME_CODE_MODULES &&
                                   y < FRAME_CODE_QUIET_MODULES + FRAME_CODE_MODULES;
            const bool dark =
                in_symbol && modules[(y - FRAME_CODE_QUIET_MODULES) * FRAME_CODE_MODULES +
                                     (x - FRAME_CODE_QUIET_MODULES)];
            // Every pixel of the module, not only its centre.
            for (uint32_t py = 0; py < module; ++py)
                for (uint32_t px = 0; px < module; ++px)
                    ASSERT_EQ(image.at(x * module + px, top + y * module + py), dark ? 0 : 255)
                        << "module " << x << "," << y;
        }

#ifdef KELVANE_TEST_ZXING
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    const ZXing::Result result =
        ZXing::ReadBarcode({image.luma.data(), static_cast<int>(width), static_cast<int>(height),
                            ZXing::ImageFormat::Lum},
                           hints);
    ASSERT_TRUE(result.isValid());
    const std::string text = result.text();
    EXPECT_EQ(text, payload);
    frame_code_reading reading{};
    ASSERT_TRUE(parse_frame_code_payload(text.c_str(), text.size(), &reading));
    EXPECT_EQ(reading.frame_number, 3);
#endif
}

INSTANTIATE_TEST_SUITE_P(sizes, frame_code_drawing, ::testing::ValuesIn(CODE_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

class frame_code_frames : public overlay_fixture
{
};

// The vertices are rewritten in place frame after frame, with fewer or more runs than the frame
// before: every frame's drawing must still be its own symbol and nothing of the last one.
TEST_F(frame_code_frames, every_frame_draws_its_own_symbol_as_the_run_count_rises_and_falls)
{
    create();
    obs_data_set_bool(settings.get(), "showcode", true);
    obs_data_set_int(settings.get(), "codemodule", 1);
    update();
    host_set_recording_active(true);
    tick();
    const int64_t run_id = frame_time_milliseconds(record->tick.frame_time);
    bool rose = false;
    bool fell = false;
    uint32_t last_count = 0;
    for (int frame = 1; frame <= 40; ++frame) {
        if (frame > 1)
            tick();
        host_clear_graphics_calls();
        render();
        std::vector<host_draw> solid;
        for (const host_draw &draw : host_draws())
            if (draw.technique == "Solid")
                solid.push_back(draw);
        ASSERT_EQ(solid.size(), 1u);
        const uint32_t count = record->overlay.code_vertex_count;
        rose = rose || (last_count != 0 && count > last_count);
        fell = fell || count < last_count;
        last_count = count;

        // Every drawn vertex opaque: a slot left without its colour would not show.
        ASSERT_GE(solid[0].uploaded.colors.size(), count);
        for (uint32_t v = 0; v < count; ++v)
            ASSERT_EQ(solid[0].uploaded.colors[v] >> 24, 0xFFu)
                << "frame " << frame << ", vertex " << v;

        const uint32_t top = record->overlay.code_top;
        const drawn_image image =
            rasterise(solid[0], frame_source_get_width(record), frame_source_get_height(record));
        char payload[FRAME_CODE_PAYLOAD_LENGTH + 1];
        write_frame_code_payload(payload, record->tick.frame_count, run_id,
                                 frame_time_milliseconds(record->tick.frame_time));
        uint8_t modules[FRAME_CODE_MODULES * FRAME_CODE_MODULES];
        ASSERT_TRUE(encode_frame_code(payload, modules));
        for (uint32_t y = 0; y < FRAME_CODE_MODULES; ++y)
            for (uint32_t x = 0; x < FRAME_CODE_MODULES; ++x)
                ASSERT_EQ(
                    image.at(x + FRAME_CODE_QUIET_MODULES, top + y + FRAME_CODE_QUIET_MODULES),
                    modules[y * FRAME_CODE_MODULES + x] ? 0 : 255)
                    << "frame " << frame << ", module " << x << "," << y;
    }
    EXPECT_TRUE(rose);
    EXPECT_TRUE(fell);
}

// The code's vertices are a lattice made once per module size and place; a frame uploads only the
// indices that pick its quads. A change of module size makes a new lattice, drawn at once.
TEST_F(frame_code_frames, a_frame_uploads_only_its_indices_and_a_new_module_size_a_new_lattice)
{
    create();
    obs_data_set_bool(settings.get(), "showcode", true);
    update();
    host_set_recording_active(true);
    tick();
    render();
    const size_t vertex_buffers = host_vertex_buffers().size();
    host_clear_graphics_calls();
    for (int frame = 0; frame < 5; ++frame) {
        tick();
        render();
    }
    EXPECT_EQ(host_count_graphics_calls("gs_indexbuffer_flush_direct"), 5u);
    EXPECT_EQ(host_count_graphics_calls("gs_indexbuffer_create"), 0u);
    EXPECT_EQ(host_vertex_buffers().size(), vertex_buffers) << "no vertex buffer made per frame";
    const host_vertex_buffer *lattice = host_vertex_buffer_of(record->overlay.code_buffers.lattice);
    ASSERT_NE(lattice, nullptr);
    EXPECT_EQ(lattice->flags & GS_DYNAMIC, 0u) << "the lattice is never rewritten";
    EXPECT_EQ(lattice->flushes.size(), 1u);

    obs_data_set_int(settings.get(), "codemodule", 7);
    update();
    tick();
    host_clear_graphics_calls();
    render();
    EXPECT_EQ(host_count_graphics_calls("gs_vertexbuffer_destroy"), 1u);
    std::vector<host_draw> solid;
    for (const host_draw &draw : host_draws())
        if (draw.technique == "Solid")
            solid.push_back(draw);
    ASSERT_EQ(solid.size(), 1u);
    ASSERT_FALSE(solid[0].uploaded.points.empty());
    // The quiet zone's square, the first quad drawn, is 33 modules of 7 pixels a side.
    EXPECT_FLOAT_EQ(solid[0].uploaded.points[5][0], 7.0f * FRAME_CODE_SPAN_MODULES);
    EXPECT_FLOAT_EQ(solid[0].uploaded.points[5][1] - solid[0].uploaded.points[0][1],
                    7.0f * FRAME_CODE_SPAN_MODULES);
}

struct refused_buffer_case {
    const char *name;
    const char *create_call;
    void (*refuse)(bool);
};

void PrintTo(const refused_buffer_case &row, std::ostream *out)
{
    *out << row.name;
}

const refused_buffer_case REFUSED_BUFFER_CASES[] = {
    {"lattice", "gs_vertexbuffer_create", host_fail_vertexbuffer_create},
    {"index_buffer", "gs_indexbuffer_create", host_fail_indexbuffer_create},
};

class frame_code_refused_buffer : public overlay_fixture,
                                  public ::testing::WithParamInterface<refused_buffer_case>
{
};

// A buffer the host refuses leaves the code undrawn for that frame (the text still drawn), without
// a fault or a leak, and the next frame the host makes it draws the code again.
TEST_P(frame_code_refused_buffer, leaves_that_frame_without_the_code_and_the_next_one_draws_it)
{
    create();
    host_set_recording_active(true);
    tick();
    render();
    obs_data_set_bool(settings.get(), "showcode", true);
    update();
    tick();
    GetParam().refuse(true);
    host_clear_graphics_calls();
    render();
    EXPECT_EQ(host_count_graphics_calls(GetParam().create_call), 1u);
    size_t text = 0;
    for (const host_draw &draw : host_draws()) {
        EXPECT_NE(draw.technique, "Solid");
        text += draw.technique == "Draw" ? 1 : 0;
    }
    EXPECT_EQ(text, 1u);

    GetParam().refuse(false);
    tick();
    host_clear_graphics_calls();
    render();
    size_t solid = 0;
    for (const host_draw &draw : host_draws())
        if (draw.technique == "Solid") {
            ++solid;
            EXPECT_EQ(draw.vertex_count, record->overlay.code_vertex_count);
            EXPECT_EQ(draw.uploaded.points.size(), record->overlay.code_vertex_count);
        }
    EXPECT_EQ(solid, 1u);
}

INSTANTIATE_TEST_SUITE_P(buffers, frame_code_refused_buffer,
                         ::testing::ValuesIn(REFUSED_BUFFER_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

class frame_code_settings : public overlay_fixture
{
};

// Off by default: the overlay draws and reports exactly what it did without the code.
TEST_F(frame_code_settings, off_by_default_and_off_again_leaves_the_text_alone)
{
    create();
    host_set_recording_active(true);
    tick();
    const uint32_t text_height = frame_source_get_height(record);
    host_clear_graphics_calls();
    render();
    for (const host_draw &draw : host_draws())
        EXPECT_NE(draw.technique, "Solid");

    obs_data_set_bool(settings.get(), "showcode", true);
    update();
    tick();
    EXPECT_GT(frame_source_get_height(record), text_height);
    render();

    obs_data_set_bool(settings.get(), "showcode", false);
    update();
    tick();
    EXPECT_EQ(frame_source_get_height(record), text_height);
    host_clear_graphics_calls();
    render();
    for (const host_draw &draw : host_draws())
        EXPECT_NE(draw.technique, "Solid");
}

// The code goes with the text lines: with neither shown, the source stays empty.
TEST_F(frame_code_settings, without_a_text_line_the_code_is_neither_drawn_nor_measured)
{
    overlay_settings values;
    values.show_frame = false;
    write_settings(values);
    obs_data_set_bool(settings.get(), "showcode", true);
    record = static_cast<frame_source *>(frame_source_create(settings.get(), nullptr));
    ASSERT_NE(record, nullptr);
    host_set_recording_active(true);
    tick(2);
    EXPECT_EQ(frame_source_get_width(record), 0u);
    EXPECT_EQ(frame_source_get_height(record), 0u);
    host_clear_graphics_calls();
    render();
    EXPECT_TRUE(host_draws().empty());
}

// The run id is frame 1's time: a code switched on mid-run still names it, a new count names a
// new one, and a count of 0 names none.
TEST_F(frame_code_settings, the_run_id_is_the_time_of_frame_one_until_the_count_stops)
{
    create();
    host_set_recording_active(true);
    tick();
    const int64_t first = frame_time_milliseconds(record->tick.frame_time);
    tick(4);
    obs_data_set_bool(settings.get(), "showcode", true);
    update();
    tick();
    EXPECT_EQ(record->overlay.code_run_id, first);

    host_set_recording_active(false);
    tick();
    EXPECT_EQ(record->tick.frame_count, 0);
    EXPECT_EQ(record->overlay.code_run_id, 0);
}

} // namespace
