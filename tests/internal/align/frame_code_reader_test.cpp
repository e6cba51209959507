// The frame code reader on pictures drawn from the code's own symbol: what it reads at the module
// sizes a recording shows, and that a code which is damaged or does not pass its check is never
// taken (the frame then goes to the text reader).
#include "align/frame_code_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "overlay/frame_code.h"

namespace
{

struct picture {
    int width;
    int height;
    std::vector<uint8_t> luma;

    luma_view view() const
    {
        return luma_view{width, height, width, luma.data()};
    }
};

// A picture of noise (or flat grey) with the symbol of the payload drawn at (left, top), its
// quiet zone white, modules of the given size in pixels.
picture draw_code(const char *payload, int module, int left, int top, bool noise, uint32_t seed = 1)
{
    picture out{320, 240, std::vector<uint8_t>(320 * 240, 16)};
    if (noise) {
        std::mt19937 random(seed);
        std::uniform_int_distribution<int> level(0, 255);
        for (uint8_t &pixel : out.luma)
            pixel = static_cast<uint8_t>(level(random));
    }
    std::vector<uint8_t> modules(FRAME_CODE_MODULES * FRAME_CODE_MODULES);
    EXPECT_TRUE(encode_frame_code(payload, modules.data()));
    const int span = static_cast<int>(FRAME_CODE_SPAN_MODULES) * module;
    for (int y = 0; y < span; ++y) {
        for (int x = 0; x < span; ++x) {
            const int row = y / module - static_cast<int>(FRAME_CODE_QUIET_MODULES);
            const int column = x / module - static_cast<int>(FRAME_CODE_QUIET_MODULES);
            const bool inside = row >= 0 && column >= 0 && row < int(FRAME_CODE_MODULES) &&
                                column < int(FRAME_CODE_MODULES);
            const bool dark = inside && modules[row * FRAME_CODE_MODULES + column] != 0;
            out.luma[(top + y) * out.width + left + x] = dark ? 20 : 235;
        }
    }
    return out;
}

std::string payload_of(int64_t number, int64_t run_id, int64_t time_ms)
{
    char text[FRAME_CODE_PAYLOAD_LENGTH + 1];
    write_frame_code_payload(text, number, run_id, time_ms);
    return text;
}

struct reading_case {
    const char *name;
    int module;
    int left;
    int top;
    bool noise;
};

class frame_code_reading_test : public testing::TestWithParam<reading_case>
{
};

TEST_P(frame_code_reading_test, reads_the_number_run_id_and_time)
{
    const reading_case &c = GetParam();
    const std::string payload = payload_of(123456, 1767225600123, 1767225604321);
    const picture frame = draw_code(payload.c_str(), c.module, c.left, c.top, c.noise);
    frame_code_finder finder{};
    frame_code_reading reading{};
    ASSERT_TRUE(read_frame_code(finder, frame.view(), reading));
    EXPECT_EQ(reading.frame_number, 123456);
    EXPECT_EQ(reading.run_id, 1767225600123);
    EXPECT_EQ(reading.frame_time_ms, 1767225604321);
    EXPECT_TRUE(finder.seen);
}

// Modules of one pixel, as a quarter-size code shows after a half-size transcode, are read where
// the picture keeps them sharp; what a codec leaves of them is the host matrix's to show.
INSTANTIATE_TEST_SUITE_P(
    module_sizes, frame_code_reading_test,
    testing::Values(reading_case{"one_pixel_over_grey", 1, 40, 30, false},
                    reading_case{"two_pixels_over_noise", 2, 100, 60, true},
                    reading_case{"three_pixels_at_an_odd_place", 3, 37, 23, true},
                    reading_case{"four_pixels_over_noise", 4, 150, 80, true}),
    [](const testing::TestParamInfo<reading_case> &info) { return std::string(info.param.name); });

TEST(frame_code_reader, follows_a_code_that_moves_and_lets_a_frame_without_it_go)
{
    frame_code_finder finder{};
    frame_code_reading reading{};
    for (int frame = 1; frame <= 6; ++frame) {
        const std::string payload = payload_of(frame, 42, 1000 + frame);
        const picture shown = draw_code(payload.c_str(), 3, 20 + 7 * frame, 30 + 3 * frame, true,
                                        static_cast<uint32_t>(frame));
        ASSERT_TRUE(read_frame_code(finder, shown.view(), reading)) << "frame " << frame;
        EXPECT_EQ(reading.frame_number, frame);
    }
    const picture empty{320, 240, std::vector<uint8_t>(320 * 240, 90)};
    EXPECT_FALSE(read_frame_code(finder, empty.view(), reading));
    EXPECT_EQ(finder.frames_read, 6);
}

// A symbol that decodes but whose payload fails its check, and one damaged past its error
// correction: neither gives a number.
TEST(frame_code_reader, never_takes_a_code_that_fails_its_check_or_is_damaged)
{
    std::string payload = payload_of(777, 42, 5000);
    std::string forged = payload;
    forged[5] = forged[5] == '9' ? '1' : static_cast<char>(forged[5] + 1);
    frame_code_reading check{};
    ASSERT_FALSE(parse_frame_code_payload(forged.c_str(), forged.size(), &check));
    frame_code_finder finder{};
    frame_code_reading reading{};
    EXPECT_FALSE(
        read_frame_code(finder, draw_code(forged.c_str(), 4, 60, 40, false).view(), reading));

    picture damaged = draw_code(payload.c_str(), 4, 60, 40, false);
    // A third of the symbol's rows, past its quiet zone and finder patterns, painted over.
    const int quiet = static_cast<int>(FRAME_CODE_QUIET_MODULES) * 4;
    for (int y = 40 + quiet + 9 * 4; y < 40 + quiet + 17 * 4; ++y)
        std::memset(&damaged.luma[y * damaged.width + 60 + quiet], 235, 25 * 4);
    frame_code_finder fresh{};
    EXPECT_FALSE(read_frame_code(fresh, damaged.view(), reading));
    EXPECT_EQ(fresh.frames_read, 0);
}

} // namespace
