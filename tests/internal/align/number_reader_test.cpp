// The number reader as the tool uses it, frame after frame, on pictures drawn with the overlay's
// own glyphs: colours and backgrounds, dark text on light, sizes, scales, stretch, a label cut by
// the picture's edge, the timestamp line, noise and real H.264 compression; and pictures it must
// refuse (or read right) rather than guess. Each stage has tests of its own beside this file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include <unistd.h>

#include "align/number_reader.h"
#include "align/video_reader.h"
#include "drawn_picture.h"

namespace
{

// One line to draw and the size the reader is told. The default of -1 hands it the size used for
// drawing, so the cases that leave given_size out test reading without the search for a size.
struct reading_case {
    const char *what;
    int font_size;
    drawing first;
    // 0: the size is found by the reader.
    int given_size = -1;
};

// Scales across and down are set apart so that stretched text is covered too, and fractional
// positions such as 57.3 need a placement finer than whole pixels. The case cut by the left edge
// starts at x -40, which hides part of the label but leaves the digits in the picture.
const reading_case READING_CASES[] = {
    {"top left, plain", 30, {1, "", 0, 0, 1, 1, false, false, WHITE, DARK}},
    {"moved, long number", 30, {1234567, "", 57.3, 81.6, 1, 1, false, false, WHITE, DARK}},
    {"every digit", 30, {1234567890, "", 12, 30, 1, 1, false, false, WHITE, DARK}},
    {"zeros inside", 30, {100200, "", 5, 200, 1, 1, false, false, WHITE, DARK}},
    {"outline and shadow", 30, {42, "", 20, 20, 1, 1, true, true, WHITE, DARK}},
    {"outline over grey", 30, {9035, "", 33, 44, 1, 1, true, false, WHITE, MID}},
    {"white, outline over white", 30, {5150, "", 30, 50, 1, 1, true, false, WHITE, WHITE_SCENE}},
    {"black over white", 30, {3141, "", 30, 50, 1, 1, false, false, BLACK, WHITE_SCENE}},
    {"black, shadow, over light grey",
     24,
     {808, "", 60, 40, 1, 1, false, true, BLACK, LIGHT_SCENE}},
    {"blue over black", 30, {2718, "", 40, 60, 1, 1, false, false, BLUE, BLACK_SCENE}},
    {"blue over white", 30, {2719, "", 40, 60, 1, 1, false, false, BLUE, WHITE_SCENE}},
    {"red over grey", 30, {271, "", 60, 70, 1, 1, false, false, RED, MID}},
    {"red, outline over white", 24, {3018, "", 30, 150, 1.3, 1.3, true, true, RED, WHITE_SCENE}},
    {"green over white", 30, {606, "", 20, 20, 1, 1, false, false, GREEN, WHITE_SCENE}},
    {"green over photo", 30, {607, "", 20, 20, 1, 1, false, false, GREEN, PHOTO}},
    {"yellow over white", 30, {1001, "", 20, 100, 1, 1, false, false, YELLOW, WHITE_SCENE}},
    {"yellow over noise", 30, {1002, "", 20, 100, 1, 1, false, false, YELLOW, NOISY}},
    {"white over noise", 30, {1003, "", 20, 100, 1, 1, false, false, WHITE, NOISY}},
    {"white over photo", 20, {5555, "", 20, 100, 1, 1, false, false, WHITE, PHOTO}},
    {"scaled down", 30, {31415, "", 100.4, 60.2, 0.62, 0.62, false, false, WHITE, DARK}},
    {"scaled up, outline", 30, {27182, "", 8.5, 100.5, 1.83, 1.83, true, true, WHITE, DARK}},
    {"scale 3", 20, {7251, "", 10, 20, 3, 3, false, false, WHITE, DARK}},
    {"size 10", 10, {20, "", 200, 10, 1, 1, false, false, WHITE, DARK}},
    {"size 14 over photo", 14, {28, "", 200, 10, 1, 1, false, false, WHITE, PHOTO}},
    {"size 40", 40, {902, "", 30, 30, 1, 1, true, false, WHITE, MID}},
    {"small size scaled up", 20, {65535, "", 40, 140, 2.4, 2.4, true, false, WHITE, DARK}},
    {"stretched across", 24, {4321, "", 30, 40, 1.5, 1.0, false, false, WHITE, DARK}},
    {"stretched down", 24, {4322, "", 30, 40, 1.0, 1.5, true, false, WHITE, MID}},
    {"label cut by the left edge", 30, {123, "", -40, 60, 1, 1, false, false, WHITE, DARK}},
    {"timestamp line", 20, {77, "1798250400.123456", 10, 40, 1, 1, true, false, WHITE, MID}},
    {"timestamp line, size 14",
     14,
     {20, "1798172019.380000", 10, 40, 1, 1, false, false, WHITE, DARK}},
    {"timestamp line scaled",
     20,
     {78, "1798250400.140123", 10, 40, 0.8, 0.8, false, false, YELLOW, MID}},
    // The size found by the reader.
    {"size 14 found", 14, {20, "", 200, 10, 1, 1, false, false, WHITE, PHOTO}, 0},
    {"size 10 found", 10, {4567, "", 80, 30, 1, 1, false, false, WHITE, MID}, 0},
    {"size 40 found", 40, {4568, "", 30, 30, 1, 1, false, false, WHITE, BLACK_SCENE}, 0},
    // Shown this small, the label's first look is a size or two short of its height.
    {"size 30 at 0.4 found", 30, {7, "", 80, 30, 0.4, 0.4, false, false, WHITE, DARK}, 0},
};

// Names the case in GoogleTest's output; without it the struct would be shown as raw bytes.
void PrintTo(const reading_case &c, std::ostream *out)
{
    *out << c.what;
}

class number_reading : public testing::TestWithParam<reading_case>
{
};

// Two frames go through one reader: the first has to be searched for, the second has to be read
// from the placement that the first left in the reader. The order matters, as a new reader has
// nothing to follow.
TEST_P(number_reading, reads_the_number_then_follows_the_line)
{
    const reading_case &c = GetParam();
    number_reader reader{};
    std::string error;
    // For "size 14 found" this gives 0, and the reader must work out 14 itself; for "size 40" it
    // gives 40.
    const int size = c.given_size < 0 ? c.font_size : c.given_size;
    ASSERT_TRUE(open_number_reader(reader, KELVANE_TEST_FONT, size, error)) << error;
    glyph_font drawing_font{};
    // The drawing font has the case's true size even when the reader is told 0, and it is opened
    // apart from the reader's own glyphs.
    ASSERT_TRUE(open_glyph_font(drawing_font, KELVANE_TEST_FONT, c.font_size, error));

    const drawn_picture first = draw_picture(drawing_font, c.first, 480, 320);
    const frame_reading found = read_frame_number(reader, first.view());
    EXPECT_TRUE(found.read) << c.what << ", confidence " << found.confidence;
    EXPECT_EQ(found.number, c.first.number) << c.what;
    // A new reader knows no placement, so the first reading must report a search.
    EXPECT_TRUE(found.searched);
    // Checks both ways: a drawn time must be read, and a picture without one must not yield a
    // time.
    EXPECT_EQ(found.time_read, !c.first.time.empty()) << c.what;
    if (found.time_read) {
        EXPECT_NEAR(found.shown_time, std::atof(c.first.time.c_str()), 1e-7) << c.what;
    }
    // Holds for a given size as well as for one found, so a scaled line must not be taken for
    // another size at scale 1.
    EXPECT_EQ(reader_font_size(reader), c.font_size) << c.what;
    // Found where it was drawn; the outline moves the pen.
    EXPECT_NEAR(found.placement.x, c.first.x + (c.first.outline ? 2 * c.first.scale_x : 0), 0.75)
        << c.what;
    EXPECT_NEAR(found.placement.y, c.first.y, 0.75) << c.what;
    // The tolerance is 3% of each scale on its own axis. For text stretched to 1.5 by 1.0 that is
    // 0.045 across and 0.03 down, so one common scale for both would fail.
    EXPECT_NEAR(found.placement.scale_x, c.first.scale_x, 0.03 * c.first.scale_x) << c.what;
    EXPECT_NEAR(found.placement.scale_y, c.first.scale_y, 0.03 * c.first.scale_y) << c.what;

    // The next frame, one more and slightly moved, is read from the followed placement.
    drawing next = c.first;
    // The number changes along with the position, so handing back the first frame's result would
    // fail. The move of 0.6 right and 0.4 up is small enough to be followed without a new search.
    next.number += 1;
    next.x += 0.6;
    next.y -= 0.4;
    next.seed = 2;
    const drawn_picture second = draw_picture(drawing_font, next, 480, 320);
    const frame_reading followed = read_frame_number(reader, second.view());
    EXPECT_TRUE(followed.read) << c.what << ", confidence " << followed.confidence;
    EXPECT_EQ(followed.number, next.number) << c.what;
    // The number alone would not prove that following works, since a second search could find it
    // too.
    EXPECT_FALSE(followed.searched) << c.what;
    close_glyph_font(drawing_font);
    close_number_reader(reader);
}

INSTANTIATE_TEST_SUITE_P(drawn_frames, number_reading, testing::ValuesIn(READING_CASES));

// Pictures that may not be readable at all: whatever is read must be the number drawn.
struct doubtful_case {
    const char *what;
    int font_size;
    drawing shown;
    // Passed to the reader as it stands: 0 leaves the size to be found, and there is no -1 default
    // as in reading_case.
    int given_size;
};

const doubtful_case DOUBTFUL_CASES[] = {
    {"white without outline over white",
     30,
     {1234, "", 20, 20, 1, 1, false, false, WHITE, WHITE_SCENE},
     30},
    {"yellow without outline over white",
     30,
     {1234, "", 20, 20, 1, 1, false, false, YELLOW, LIGHT_SCENE},
     0},
    {"turned 3 degrees", 30, {5678, "", 20, 20, 1, 1, false, false, WHITE, DARK, 3.0}, 30},
    {"turned 3 degrees, size found", 20, {1888, "", 20, 20, 1, 1, true, false, WHITE, MID, 3.0}, 0},
    {"turned -3 degrees over photo",
     14,
     {8088, "", 30, 60, 1, 1, false, false, WHITE, PHOTO, -3.0},
     14},
    {"size 10 at 0.4", 10, {1988, "", 30, 60, 0.4, 0.4, false, false, WHITE, PHOTO}, 0},
    {"scale 0.4 over photo", 30, {104, "", 100.4, 60.2, 0.4, 0.4, false, false, WHITE, PHOTO}, 30},
    {"size 30 at 0.4 over photo, found",
     30,
     {110, "", 80, 30, 0.4, 0.4, false, false, WHITE, PHOTO},
     0},
    {"size 20 stretched, outline and shadow, found",
     20,
     {9001, "", 30, 40, 1.0, 1.5, true, true, RED, LIGHT_SCENE},
     0},
};

// Prints the case's name in test output, as for the other case types.
void PrintTo(const doubtful_case &c, std::ostream *out)
{
    *out << c.what;
}

class doubtful_reading : public testing::TestWithParam<doubtful_case>
{
};

// Both outcomes pass here, so a change that makes the reader refuse more goes unnoticed by this
// test; a wrong number fails it.
TEST_P(doubtful_reading, is_right_or_refused)
{
    const doubtful_case &c = GetParam();
    number_reader reader{};
    std::string error;
    ASSERT_TRUE(open_number_reader(reader, KELVANE_TEST_FONT, c.given_size, error)) << error;
    glyph_font drawing_font{};
    ASSERT_TRUE(open_glyph_font(drawing_font, KELVANE_TEST_FONT, c.font_size, error));
    // The three frames share one reader, so a doubtful placement taken from one frame can affect
    // the next. The number counts up, for example 1234, 1235, 1236, which exposes a reading
    // carried over from an earlier frame.
    for (int k = 0; k < 3; ++k) {
        drawing d = c.shown;
        d.number += k;
        d.seed = static_cast<unsigned>(k + 1);
        // The drawn picture is a temporary that lives until the end of this full expression, so
        // its view stays valid during the call but must not be kept after it.
        const frame_reading reading =
            read_frame_number(reader, draw_picture(drawing_font, d, 400, 240).view());
        if (reading.read) {
            EXPECT_EQ(reading.number, d.number) << c.what << ", confidence " << reading.confidence;
        } else {
            // A refusal must also clear the number to -1, so that a caller looking at the number
            // alone does not pick up a guess.
            EXPECT_EQ(reading.number, -1);
        }
    }
    close_glyph_font(drawing_font);
    close_number_reader(reader);
}

INSTANTIATE_TEST_SUITE_P(drawn_frames, doubtful_reading, testing::ValuesIn(DOUBTFUL_CASES));

// The steps build on each other: the reader first meets a blank picture, then finds the line, then
// loses it, then sees it cut off. Reordering them changes the state each check starts from.
TEST(number_reading_refusals, frames_without_the_line_or_with_it_cut_off_are_not_read)
{
    number_reader reader{};
    std::string error;
    ASSERT_TRUE(open_number_reader(reader, KELVANE_TEST_FONT, 30, error)) << error;
    glyph_font drawing_font{};
    ASSERT_TRUE(open_glyph_font(drawing_font, KELVANE_TEST_FONT, 30, error));

    const drawn_picture blank = blank_picture(320, 240);
    EXPECT_FALSE(read_frame_number(reader, blank.view()).read);

    // Found once, then the source moves away: no stale reading.
    const drawn_picture shown =
        draw_picture(drawing_font, {77, "", 10, 10, 1, 1, false, false, WHITE, DARK}, 320, 240);
    // The search is not repeated on every frame while the line is not found.
    int64_t number = -1;
    // The blank frame before this was a failed search, so the first shown frames may pass
    // unsearched. The loop stops at the first number that is not -1 and gives up after eight
    // frames.
    for (int k = 0; k < 8 && number < 0; ++k)
        number = read_frame_number(reader, shown.view()).number;
    EXPECT_EQ(number, 77);
    // The reader still holds the placement where 77 was found, and must notice that nothing is
    // there any more.
    const frame_reading gone = read_frame_number(reader, blank.view());
    EXPECT_FALSE(gone.read);

    // Digits past the right edge: the number would be short, so it is not read.
    const drawn_picture clipped = draw_picture(
        drawing_font, {123456, "", 200, 10, 1, 1, false, false, WHITE, DARK}, 320, 240);
    // From x 200 there are 120 pixels left, too few for label and six digits. Eight frames are
    // tried so that frames skipped between searches do not hide a wrong reading.
    for (int k = 0; k < 8; ++k) {
        const frame_reading cut = read_frame_number(reader, clipped.view());
        EXPECT_FALSE(cut.read) << "read " << cut.number;
    }

    // Another line in the same font is no frame line.
    number_reader fresh{};
    // A new reader with the size left open, so that neither the placement nor the size of the
    // earlier frames plays a part.
    ASSERT_TRUE(open_number_reader(fresh, KELVANE_TEST_FONT, 0, error)) << error;
    drawn_picture wrong = blank_picture(320, 240);
    const coverage_image other = render_text(drawing_font, U"Timestamp: 5", false, false, 0.0f);
    // Writes the text straight into the luma plane, 5 pixels from the left and 20 from the top.
    // Coverage 0 becomes 16 and coverage 1 becomes 235, the black and white of limited-range
    // video.
    for (int y = 0; y < other.height; ++y)
        for (int x = 0; x < other.width && x < 320; ++x)
            wrong.y[static_cast<size_t>(y + 20) * 320 + x + 5] = static_cast<uint8_t>(
                16 + 219 * other.pixels[static_cast<size_t>(y) * other.width + x]);
    EXPECT_FALSE(read_frame_number(fresh, wrong.view()).read);
    close_number_reader(fresh);
    close_glyph_font(drawing_font);
    close_number_reader(reader);
}

// Runs the same blank frames twice, once leaving the timing of searches to the reader and once
// asking for a search before each frame.
TEST(number_reading_refusals, a_video_without_the_line_is_searched_now_and_then_or_when_asked)
{
    const drawn_picture blank = blank_picture(320, 240);
    for (const bool asked : {false, true}) {
        number_reader reader{};
        std::string error;
        ASSERT_TRUE(open_number_reader(reader, KELVANE_TEST_FONT, 0, error)) << error;
        int searches = 0;
        const int64_t frames = 150;
        for (int64_t k = 0; k < frames; ++k) {
            // The request covers the next frame, so it is repeated inside the loop and made before
            // the frame is read.
            if (asked)
                search_next_frame(reader);
            // The flag adds 0 or 1, which makes the sum the number of frames that were searched.
            searches += read_frame_number(reader, blank.view()).searched;
        }
        EXPECT_FALSE(reader_found_line(reader));
        // Not a search over the whole picture on every frame, unless each is asked for (the
        // key frames of a scan).
        if (asked) {
            EXPECT_EQ(searches, frames);
        } else {
            // With 150 frames this means fewer than 50 searches. The bound is loose, so the
            // reader's exact spacing can change without breaking the test.
            EXPECT_LT(searches, frames / 3);
        }
        close_number_reader(reader);
    }
}

// Frames through a real encoder at a low bitrate, read back through the tool's decoder.
struct encoded_case {
    const char *what;
    int font_size;
    drawing shown;
    const char *bitrate;
    // The share of frames that must be read: at these rates the encoder smears a changed digit
    // over a busy scene in many frames (worst in the first second, while its rate control
    // settles), which are then refused.
    double min_read;
};

// The bitrates are low on purpose, so the digits arrive damaged. The plain white scene is easier
// to encode than the photo or the noise, hence its much higher share of frames to be read.
const encoded_case ENCODED_CASES[] = {
    {"size 20 white over photo",
     20,
     {1, "", 40, 30, 1, 1, false, false, WHITE, PHOTO},
     "150k",
     0.15},
    {"size 14 outline over noise",
     14,
     {1, "", 40, 30, 1, 1, true, true, WHITE, NOISY},
     "200k",
     0.15},
    {"blue over white at 0.7",
     30,
     {1, "", 40, 30, 0.7, 0.7, false, false, BLUE, WHITE_SCENE},
     "120k",
     0.7},
};

void PrintTo(const encoded_case &c, std::ostream *out)
{
    *out << c.what;
}

class encoded_reading : public testing::TestWithParam<encoded_case>
{
};

// Draws the frames, pipes them raw into ffmpeg, then decodes the file and reads each frame with
// one reader whose size is left open. It needs an ffmpeg with libx264 on the path.
TEST_P(encoded_reading, low_bitrate_video_is_read_right_or_refused)
{
    const encoded_case &c = GetParam();
    // Both sides are even, as 4:2:0 chroma at half size needs. At 30 frames a second the 24 frames
    // last 0.8 seconds, so the whole clip falls in the time when rate control is still settling.
    constexpr int WIDTH = 320, HEIGHT = 180, FRAMES = 24;
    std::string error;
    glyph_font drawing_font{};
    ASSERT_TRUE(open_glyph_font(drawing_font, KELVANE_TEST_FONT, c.font_size, error));
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char folder[] = "/tmp/kelvane-reader-test-XXXXXX";
    ASSERT_TRUE(mkdtemp(folder));
    const std::string video = std::string(folder) + "/encoded.mkv";
    // Raw video has no header, so size, pixel format and rate must be spelled out and must match
    // the bytes written below. The "-" makes ffmpeg read them from its standard input.
    const std::string command = std::string("ffmpeg -v error -y -f rawvideo -pix_fmt yuv420p -s ") +
                                std::to_string(WIDTH) + "x" + std::to_string(HEIGHT) +
                                " -r 30 -i - -c:v libx264 -preset veryfast -b:v " + c.bitrate +
                                " -pix_fmt yuv420p '" + video + "'";
    std::FILE *encoder = popen(command.c_str(), "w");
    ASSERT_TRUE(encoder);
    for (int k = 0; k < FRAMES; ++k) {
        drawing d = c.shown;
        d.number += k;
        d.seed = static_cast<unsigned>(k + 1);
        const drawn_picture picture = draw_picture(drawing_font, d, WIDTH, HEIGHT);
        // ffmpeg cuts the stream into frames by byte count alone: 57600 bytes of Y, then 14400
        // each of U and V, 86400 in all. A plane out of order or of another size would shift
        // everything after it.
        std::fwrite(picture.y.data(), 1, picture.y.size(), encoder);
        std::fwrite(picture.u.data(), 1, picture.u.size(), encoder);
        std::fwrite(picture.v.data(), 1, picture.v.size(), encoder);
    }
    // pclose ends the input and waits for ffmpeg to finish the file, so it has to come before
    // decoding. A status other than 0 also reports a missing ffmpeg or encoder.
    ASSERT_EQ(pclose(encoder), 0);
    close_glyph_font(drawing_font);

    number_reader reader{};
    ASSERT_TRUE(open_number_reader(reader, KELVANE_TEST_FONT, 0, error)) << error;
    int read = 0;
    bool truncated = false;
    const bool decoded = decode_video(
        video, [](const video_info &) {},
        [&](const decoded_frame &frame) {
            const frame_reading reading = read_frame_number(reader, frame.picture);
            if (reading.read) {
                ++read;
                // The expected number comes from the frame's index and not from a count of
                // readings, so refused frames do not shift it: index 5 must read as 1 + 5 = 6.
                EXPECT_EQ(reading.number, c.shown.number + frame.index)
                    << c.what << ", confidence " << reading.confidence;
            }
            return true;
        },
        truncated, error);
    EXPECT_TRUE(decoded) << error;
    // For 24 frames a share of 0.15 gives 3.6, so at least 4 must be read; 0.7 gives 16.8, so at
    // least 17. Without this bound a reader that refused everything would pass.
    EXPECT_GE(read, c.min_read * FRAMES) << c.what;
    close_number_reader(reader);
    // The file goes first, because rmdir removes a folder only when it is empty.
    std::remove(video.c_str());
    rmdir(folder);
}

INSTANTIATE_TEST_SUITE_P(encoded_frames, encoded_reading, testing::ValuesIn(ENCODED_CASES));

} // namespace
