// The frame code: its payload and check, and the quads the render draws, rasterised from what the
// stand-in recorded and held module for module against the encoder, then read back by zxing-cpp
// as an independent decoder.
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
#ifdef KELVANE_TEST_QRENCODE
#include <qrencode.h>
#endif

namespace
{

// Checks the frame code in three stages: the digit string that carries frame number, run id and
// frame time, the encoder that turns it into modules, and the quads that a render uploads. The
// drawing tests tick the source, render it, pick out the one draw with the "Solid" technique and
// paint its vertices into a grey image. They then rebuild the payload from the record's tick data,
// encode it and compare the image with the result. Comparisons with libqrencode and zxing-cpp are
// built only when their macros are defined.
struct payload_case {
    const char *name;
    int64_t frame_number;
    int64_t run_id;
    int64_t frame_time_ms;
};

void PrintTo(const payload_case &row, std::ostream *out)
{
    *out << row.name;
}

// The rows probe the field widths: 2147483647 is the largest signed 32-bit number, and
// 9999999999999 fills 13 digits with nines. The zero row shows that small values are padded, since
// the length must not change.
const payload_case PAYLOAD_CASES[] = {
    {"first_frame", 1, 1798848000123, 1798848000123},
    {"zero_fields", 0, 0, 0},
    {"largest_frame_number", 2147483647, 1798848000123, 1798919582456},
    {"widest_times", 42, 9999999999999, 9999999999999},
};

class frame_code_payload : public ::testing::TestWithParam<payload_case>
{
};

TEST_P(frame_code_payload, reads_back_its_fields_and_refuses_any_changed_digit)
{
    const payload_case &c = GetParam();
    // The extra character holds the terminating zero that strlen relies on below.
    char text[FRAME_CODE_PAYLOAD_LENGTH + 1];
    write_frame_code_payload(text, c.frame_number, c.run_id, c.frame_time_ms);
    ASSERT_EQ(std::strlen(text), FRAME_CODE_PAYLOAD_LENGTH);

    frame_code_reading reading{};
    ASSERT_TRUE(parse_frame_code_payload(text, FRAME_CODE_PAYLOAD_LENGTH, &reading));
    EXPECT_EQ(reading.frame_number, c.frame_number);
    EXPECT_EQ(reading.run_id, c.run_id);
    EXPECT_EQ(reading.frame_time_ms, c.frame_time_ms);

    // Every single-digit error, in any field or in the check itself, is refused.
    for (size_t i = 0; i < FRAME_CODE_PAYLOAD_LENGTH; ++i)
        for (char digit = '0'; digit <= '9'; ++digit) {
            // Putting the same digit back would leave the payload valid, so it is skipped; that
            // leaves nine wrong digits for each position.
            if (digit == text[i])
                continue;
            std::string changed(text);
            changed[i] = digit;
            EXPECT_FALSE(parse_frame_code_payload(changed.c_str(), changed.size(), &reading))
                << changed;
        }
    // A payload one digit short must be refused by its length, although all the digits handed over
    // are correct.
    EXPECT_FALSE(parse_frame_code_payload(text, FRAME_CODE_PAYLOAD_LENGTH - 1, &reading));
}

INSTANTIATE_TEST_SUITE_P(fields, frame_code_payload, ::testing::ValuesIn(PAYLOAD_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(frame_code_time, milliseconds_undo_the_division_that_made_frame_time)
{
    // A double near 1.8 billion moves in steps of about 0.00000024, so .123 is not held exactly,
    // and a conversion that simply cut off the fraction could end one millisecond low.
    EXPECT_EQ(frame_time_milliseconds(1798848000.123), 1798848000123);
    EXPECT_EQ(frame_time_milliseconds(1798848000123 / 1000.0), 1798848000123);
    // A negative time has no place in a payload of digits and is turned into 0.
    EXPECT_EQ(frame_time_milliseconds(-1.0), 0);
    EXPECT_EQ(frame_time_milliseconds(0.0), 0);
}

#ifdef KELVANE_TEST_QRENCODE
// libqrencode, a general encoder, chooses its own mask: the symbol must equal the one of the
// same mask module for module, function patterns, codewords and format information alike.
TEST_P(frame_code_payload, symbol_equals_libqrencodes_of_the_same_mask)
{
    const payload_case &c = GetParam();
    char text[FRAME_CODE_PAYLOAD_LENGTH + 1];
    write_frame_code_payload(text, c.frame_number, c.run_id, c.frame_time_ms);
    // The result belongs to the caller and is freed once its modules have been copied. Digits are
    // still packed in numeric mode, as QR_MODE_8 is only the hint for characters that do not fit a
    // denser mode.
    QRcode *reference =
        QRcode_encodeString(text, FRAME_CODE_QR_VERSION, QR_ECLEVEL_Q, QR_MODE_8, 1);
    ASSERT_NE(reference, nullptr);
    // The copy below reads FRAME_CODE_MODULES squared bytes, so a symbol of another size has to
    // stop the test here.
    ASSERT_EQ(reference->width, static_cast<int>(FRAME_CODE_MODULES));
    std::vector<uint8_t> expected(FRAME_CODE_MODULES * FRAME_CODE_MODULES);
    // Only the lowest bit of a libqrencode byte tells dark from light; the higher bits describe
    // what kind of module it is and would spoil the comparison.
    for (size_t i = 0; i < expected.size(); ++i)
        expected[i] = reference->data[i] & 1u;
    QRcode_free(reference);

    // The reference does not report which mask it chose, so all eight are tried. No match means
    // the encoders disagree, and more than one would mean that the mask argument has too little
    // effect.
    int equal_masks = 0;
    for (int mask = 0; mask < 8; ++mask) {
        std::vector<uint8_t> modules(expected.size());
        ASSERT_TRUE(encode_frame_code_with_mask(text, mask, modules.data()));
        equal_masks += modules == expected ? 1 : 0;
    }
    EXPECT_EQ(equal_masks, 1);
}
#endif

TEST(frame_code_symbol, refuses_what_numeric_mode_at_this_size_cannot_hold)
{
    uint8_t modules[FRAME_CODE_MODULES * FRAME_CODE_MODULES];
    // The limit is tested from both sides: 48 digits fit and 49 do not. A letter is refused at any
    // length, and masks run from 0 to 7, so 8 is out of range.
    EXPECT_TRUE(encode_frame_code(std::string(48, '7').c_str(), modules));
    EXPECT_FALSE(encode_frame_code(std::string(49, '7').c_str(), modules));
    EXPECT_FALSE(encode_frame_code("12a4", modules));
    EXPECT_FALSE(encode_frame_code_with_mask("1234", 8, modules));
}

// A luma image of the source as the recorded code draws it: white where a light quad was drawn
// last, black where a dark one was, mid grey where none was.
struct drawn_image {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> luma;

    // There is no bounds check, so callers must keep x below width and y below height. Pixels are
    // stored row by row.
    uint8_t at(uint32_t x, uint32_t y) const
    {
        return luma[static_cast<size_t>(y) * width + x];
    }
};

// Paints the quads in upload order, so a later one covers an earlier one, as on screen.
drawn_image rasterise(const host_draw &draw, uint32_t width, uint32_t height)
{
    drawn_image image;
    image.width = width;
    image.height = height;
    // Grey 128 equals neither expected shade, so a module that no quad covers fails the comparison
    // instead of passing as light or dark.
    image.luma.assign(static_cast<size_t>(width) * height, 128);
    const host_flush &data = draw.uploaded;
    // Takes six vertices at a time and ignores an incomplete group at the end. It walks the whole
    // upload and not just vertex_count, so a quad left behind by a longer frame would be painted
    // too.
    for (size_t v = 0; v + 5 < data.points.size(); v += 6) {
        // Two triangles of one axis-aligned quad: the first and the last vertex are its corners.
        const float x0 = data.points[v][0];
        const float y0 = data.points[v][1];
        const float x1 = data.points[v + 5][0];
        const float y1 = data.points[v + 5][1];
        // A quad without area draws nothing and is passed over.
        if (x1 <= x0 || y1 <= y0)
            continue;
        // The mask drops the alpha byte, so only pure black counts as dark. Opacity is therefore
        // not judged here; the test over many frames checks it separately.
        const uint8_t shade = (data.colors[v] & 0x00FFFFFFu) == 0 ? 0 : 255;
        // The far edge is exclusive: a quad from 8 to 12 paints pixels 8 to 11, so neighbours do
        // not overlap. The limits at height and width keep a quad that reaches past the source
        // from writing outside the image.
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
    // This is the raw setting, which may exceed what the overlay accepts; the row with 40 relies
    // on that.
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
    // All settings are in place before the source is created, so its first configuration already
    // includes the code.
    write_settings(values);
    obs_data_set_bool(settings.get(), "showcode", true);
    obs_data_set_int(settings.get(), "codemodule", c.module_size);
    record = static_cast<frame_source *>(frame_source_create(settings.get(), nullptr));
    ASSERT_NE(record, nullptr);

    host_set_recording_active(true);
    tick();
    // The time of frame 1 doubles as the run id, so it has to be read before the next ticks
    // replace it.
    const double first_time = record->tick.frame_time;
    tick(2);
    ASSERT_EQ(record->tick.frame_count, 3);
    host_clear_graphics_calls();
    render();

    // The text is drawn with other techniques, so filtering on "Solid" leaves the code, which must
    // take a single draw.
    std::vector<host_draw> solid;
    for (const host_draw &draw : host_draws())
        if (draw.technique == "Solid")
            solid.push_back(draw);
    ASSERT_EQ(solid.size(), 1u);
    EXPECT_EQ(solid[0].vertex_count, record->overlay.code_vertex_count);
    EXPECT_LE(solid[0].vertex_count, FRAME_CODE_VERTEX_CAPACITY);

    // Repeats the overlay's upper limit: a setting of 40 gives modules of 16 pixels, while 7 stays
    // 7.
    const uint32_t module = static_cast<uint32_t>(std::min(c.module_size, 16LL));
    const uint32_t side = module * FRAME_CODE_SPAN_MODULES;
    const uint32_t width = frame_source_get_width(record);
    const uint32_t height = frame_source_get_height(record);
    const uint32_t top = record->overlay.code_top;
    // The width may be larger than the code because the text can be wider, but the code is the
    // lowest thing drawn, so the height must end exactly at its bottom edge.
    ASSERT_GE(width, side);
    ASSERT_EQ(height, top + side);
    // The code has to start below the text and the margin that outline or shadow need, or the
    // effect would run into it.
    EXPECT_GE(top, record->overlay.text_height + record->overlay.effect_margin);
    const drawn_image image = rasterise(solid[0], width, height);

    char payload[FRAME_CODE_PAYLOAD_LENGTH + 1];
    write_frame_code_payload(payload, 3, frame_time_milliseconds(first_time),
                             frame_time_milliseconds(record->tick.frame_time));
    uint8_t modules[FRAME_CODE_MODULES * FRAME_CODE_MODULES];
    ASSERT_TRUE(encode_frame_code(payload, modules));
    // The loops cover the quiet zone as well as the symbol, since a reader needs that light
    // border.
    for (uint32_t y = 0; y < FRAME_CODE_SPAN_MODULES; ++y)
        for (uint32_t x = 0; x < FRAME_CODE_SPAN_MODULES; ++x) {
            const bool in_symbol = x >= FRAME_CODE_QUIET_MODULES && y >= FRAME_CODE_QUIET_MODULES &&
                                   x < FRAME_CODE_QUIET_MODULES + FRAME_CODE_MODULES &&
                                   y < FRAME_CODE_QUIET_MODULES + FRAME_CODE_MODULES;
            // Testing in_symbol first matters: in the quiet zone the unsigned subtractions would
            // wrap round and index far outside the array.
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
    // The view only points at the image's pixels, so the image has to outlive the call. This check
    // does not depend on the project's own encoder, which the comparison above does.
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
    // Read after the first tick of the recording, since later frames carry this same run id along
    // with their own time.
    const int64_t run_id = frame_time_milliseconds(record->tick.frame_time);
    bool rose = false;
    bool fell = false;
    uint32_t last_count = 0;
    for (int frame = 1; frame <= 40; ++frame) {
        // Frame 1 was already ticked above to obtain the run id.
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
        // The first frame has no predecessor, so the change from 0 does not count as a rise. No
        // such guard is needed for a fall, as no unsigned count is below 0.
        rose = rose || (last_count != 0 && count > last_count);
        fell = fell || count < last_count;
        last_count = count;

        // Every drawn vertex opaque: a slot left without its colour would not show.
        ASSERT_GE(solid[0].uploaded.colors.size(), count);
        for (uint32_t v = 0; v < count; ++v)
            ASSERT_EQ(solid[0].uploaded.colors[v] >> 24, 0xFFu)
                << "frame " << frame << ", vertex " << v;

        const uint32_t top = record->overlay.code_top;
        // With modules of one pixel, image and symbol coordinates differ only by the quiet zone
        // and the code's top edge.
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
    // Without these two, the test could pass on frames whose vertex count never changed direction,
    // which is the very case it is meant to cover.
    EXPECT_TRUE(rose);
    EXPECT_TRUE(fell);
}

class frame_code_settings : public overlay_fixture
{
};

// Off by default: the overlay draws and reports exactly what it did without the code.
TEST_F(frame_code_settings, off_by_default_and_off_again_leaves_the_text_alone)
{
    create();
    host_set_recording_active(true);
    tick();
    // This height of the text alone is the baseline that must come back once the code is switched
    // off again.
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
    // The time line is off by default, so hiding the frame line leaves no text at all.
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
    // These ticks bring the count to 5 while the code is still off, so the run id must have been
    // remembered without it. The code first appears on frame 6.
    tick(4);
    obs_data_set_bool(settings.get(), "showcode", true);
    update();
    tick();
    EXPECT_EQ(record->overlay.code_run_id, first);

    // With recording stopped, the next tick sets the count back to 0, and the run id has to be
    // cleared with it.
    host_set_recording_active(false);
    tick();
    EXPECT_EQ(record->tick.frame_count, 0);
    EXPECT_EQ(record->overlay.code_run_id, 0);
}

} // namespace
