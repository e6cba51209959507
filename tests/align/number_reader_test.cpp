// The number reader on frames drawn with the overlay's own glyphs: the frame line placed, scaled,
// with and without outline and shadow, over dark and mid-grey backgrounds, with a little noise;
// and frames it must refuse rather than guess.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "align/number_reader.h"

namespace
{

struct drawn_frame {
    int width;
    int height;
    std::vector<uint8_t> pixels;

    luma_view view() const
    {
        return {width, height, width, pixels.data()};
    }
};

std::u32string frame_line(int64_t number)
{
    std::u32string text = U"Frame: ";
    for (const char c : std::to_string(number))
        text += static_cast<char32_t>(c);
    return text;
}

// Video-range luma of the text (of the given brightness, 1 white) over a background, resampled
// by averaging a 4 by 4 grid of nearest source pixels per frame pixel (not the reader's own
// bilinear sampling). Drawn over black and over white, the text shows how much background
// shines through each pixel.
drawn_frame draw_frame(const glyph_font &font, int64_t number, int width, int height, double x,
                       double y, double scale, bool outline, bool shadow, float background,
                       unsigned noise_seed, float colour = 1.0f)
{
    coverage_image text = render_text(font, frame_line(number), outline, shadow, 0.0f);
    const coverage_image over_white = render_text(font, frame_line(number), outline, shadow, 1.0f);
    for (size_t i = 0; i < text.pixels.size(); ++i)
        text.pixels[i] =
            colour * text.pixels[i] + (over_white.pixels[i] - text.pixels[i]) * background;
    drawn_frame frame{width, height, {}};
    frame.pixels.resize(static_cast<size_t>(width) * height);
    unsigned state = noise_seed;
    for (int py = 0; py < height; ++py) {
        for (int px = 0; px < width; ++px) {
            double sum = 0;
            for (int sy = 0; sy < 4; ++sy) {
                for (int sx = 0; sx < 4; ++sx) {
                    const double u = (px + (sx + 0.5) / 4 - x) / scale;
                    const double v = (py + (sy + 0.5) / 4 - y) / scale;
                    const int iu = static_cast<int>(std::floor(u)) - text.origin_x;
                    const int iv = static_cast<int>(std::floor(v)) - text.origin_y;
                    float c = background;
                    if (iu >= 0 && iv >= 0 && iu < text.width && iv < text.height)
                        c = text.pixels[static_cast<size_t>(iv) * text.width + iu];
                    sum += c;
                }
            }
            state = state * 1103515245u + 12345u;
            const int jitter = noise_seed ? static_cast<int>((state >> 16) % 7) - 3 : 0;
            const double luma = 16 + 219 * sum / 16 + jitter;
            frame.pixels[static_cast<size_t>(py) * width + px] =
                static_cast<uint8_t>(std::lround(std::min(255.0, std::max(0.0, luma))));
        }
    }
    return frame;
}

struct reading_case {
    const char *what;
    int font_size;
    int64_t number;
    double x;
    double y;
    double scale;
    bool outline;
    bool shadow;
    float background;
    float colour = 1.0f;
};

const reading_case READING_CASES[] = {
    {"top left, plain", 30, 1, 0, 0, 1.0, false, false, 0.0f},
    {"moved, long number", 30, 1234567, 57.3, 81.6, 1.0, false, false, 0.0f},
    {"every digit", 30, 1234567890, 12, 30, 1.0, false, false, 0.0f},
    {"zeros inside", 30, 100200, 5, 200, 1.0, false, false, 0.0f},
    {"outline and shadow", 30, 42, 20, 20, 1.0, true, true, 0.0f},
    {"outline over grey", 30, 9035, 33, 44, 1.0, true, false, 0.45f},
    {"scaled down", 30, 31415, 100.4, 60.2, 0.62, false, false, 0.0f},
    {"scaled up, outline", 30, 27182, 8.5, 100.5, 1.83, true, true, 0.0f},
    {"small size", 20, 8086, 200, 10, 1.0, false, false, 0.0f},
    {"small size scaled up", 20, 65535, 40, 140, 2.4, true, false, 0.1f},
    {"red text", 30, 271, 60, 70, 1.0, false, false, 0.0f, 0.2126f},
    {"red text, outline over dark grey", 24, 3018, 30, 150, 1.3, true, true, 0.1f, 0.2126f},
    {"white, outline over light grey", 30, 5150, 30, 50, 1.0, true, false, 0.7f},
};

// GoogleTest finds this by the argument's type, so it must stay in the same namespace. Without it
// a failing case would be named by the raw bytes of the struct.
void PrintTo(const reading_case &c, std::ostream *out)
{
    *out << c.what;
}

class number_reading : public testing::TestWithParam<reading_case>
{
};

TEST_P(number_reading, reads_the_number_then_follows_the_line)
{
    const reading_case &c = GetParam();
    number_reader reader;
    std::string error;
    ASSERT_TRUE(open_number_reader(reader, KELVANE_TEST_FONT, c.font_size, error)) << error;

    const drawn_frame first = draw_frame(reader.font, c.number, 480, 320, c.x, c.y, c.scale,
                                         c.outline, c.shadow, c.background, 1, c.colour);
    const frame_reading found = read_frame_number(reader, first.view());
    EXPECT_TRUE(found.read) << c.what << ", confidence " << found.confidence;
    EXPECT_EQ(found.number, c.number) << c.what;
    EXPECT_TRUE(found.searched);
    // Found where it was drawn, also against the picture's edges; the outline moves the pen.
    EXPECT_NEAR(found.placement.x, c.x + (c.outline ? 2 * c.scale : 0), 0.5) << c.what;
    EXPECT_NEAR(found.placement.y, c.y, 0.5) << c.what;
    EXPECT_NEAR(found.placement.scale, c.scale, 0.01 * c.scale) << c.what;

    // The next frame, one more and slightly moved, is read from the followed placement.
    const drawn_frame next = draw_frame(reader.font, c.number + 1, 480, 320, c.x + 0.6, c.y - 0.4,
                                        c.scale, c.outline, c.shadow, c.background, 2, c.colour);
    const frame_reading followed = read_frame_number(reader, next.view());
    EXPECT_TRUE(followed.read) << c.what << ", confidence " << followed.confidence;
    EXPECT_EQ(followed.number, c.number + 1) << c.what;
    EXPECT_FALSE(followed.searched) << c.what;
    close_number_reader(reader);
}

// Makes one test per table entry, so a failure names its case and the others still run.
INSTANTIATE_TEST_SUITE_P(drawn_frames, number_reading, testing::ValuesIn(READING_CASES));

TEST(number_reading_refusals, frames_without_the_line_or_with_it_cut_off_are_not_read)
{
    number_reader reader;
    std::string error;
    ASSERT_TRUE(open_number_reader(reader, KELVANE_TEST_FONT, 30, error)) << error;

    drawn_frame blank{320, 240, std::vector<uint8_t>(320 * 240, 16)};
    EXPECT_FALSE(read_frame_number(reader, blank.view()).read);

    // Found once, then the source moves away: a search again, not a stale reading.
    const drawn_frame shown =
        draw_frame(reader.font, 77, 320, 240, 10, 10, 1.0, false, false, 0.0f, 0);
    EXPECT_EQ(read_frame_number(reader, shown.view()).number, 77);
    const frame_reading gone = read_frame_number(reader, blank.view());
    EXPECT_FALSE(gone.read);
    EXPECT_TRUE(gone.searched);

    // Digits past the right edge: the number would be short, so it is not read.
    const drawn_frame clipped =
        draw_frame(reader.font, 123456, 320, 240, 200, 10, 1.0, false, false, 0.0f, 0);
    const frame_reading cut = read_frame_number(reader, clipped.view());
    EXPECT_FALSE(cut.read) << "read " << cut.number;

    // Another line in the same font is no frame line.
    const coverage_image other = render_text(reader.font, U"Timestamp: 5", false, false, 0.0f);
    drawn_frame wrong{320, 240, std::vector<uint8_t>(320 * 240, 16)};
    for (int y = 0; y < other.height; ++y)
        for (int x = 0; x < other.width && x < 320; ++x)
            wrong.pixels[static_cast<size_t>(y + 20) * 320 + x + 5] = static_cast<uint8_t>(
                16 + 219 * other.pixels[static_cast<size_t>(y) * other.width + x]);
    EXPECT_FALSE(read_frame_number(reader, wrong.view()).read);
    close_number_reader(reader);
}

} // namespace
