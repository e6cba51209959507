// The reader over whole encoded videos: a video that shows the line only after a while is read
// from the frame it first shows in (also inside a group of pictures), by its key frames until
// then; one that never shows it is looked at by its key frames alone.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include <unistd.h>

#include "align/video_scan.h"
#include "drawn_picture.h"

namespace
{

constexpr int WIDTH = 320, HEIGHT = 180, FRAMES = 150, KEY_INTERVAL = 30;

struct scan_case {
    const char *what;
    // The first frame that shows the line; FRAMES for none.
    int shown_from;
    // B-frames between the others (reordered in the file).
    int b_frames;
};

const scan_case SCAN_CASES[] = {
    {"from the first frame", 0, 2}, {"from inside a group of pictures", 75, 2},
    {"from a key frame", 90, 0},    {"in the last group only", 140, 2},
    {"never", FRAMES, 2},
};

void PrintTo(const scan_case &c, std::ostream *out)
{
    *out << c.what;
}

class video_scan : public testing::TestWithParam<scan_case>
{
};

// Frames blank before shown_from, the line over a scene from there, encoded with a key frame
// every KEY_INTERVAL frames and none at scene changes.
std::string encode(const scan_case &c, const std::string &folder)
{
    std::string error;
    glyph_font font{};
    EXPECT_TRUE(open_glyph_font(font, KELVANE_TEST_FONT, 20, error)) << error;
    const std::string video = folder + "/scan.mkv";
    const std::string command =
        "ffmpeg -v error -y -f rawvideo -pix_fmt yuv420p -s " + std::to_string(WIDTH) + "x" +
        std::to_string(HEIGHT) + " -r 30 -i - -c:v libx264 -preset veryfast -crf 18 -g " +
        std::to_string(KEY_INTERVAL) + " -keyint_min " + std::to_string(KEY_INTERVAL) +
        " -sc_threshold 0 -bf " + std::to_string(c.b_frames) + " -pix_fmt yuv420p '" + video + "'";
    std::FILE *encoder = popen(command.c_str(), "w");
    EXPECT_TRUE(encoder);
    for (int k = 0; k < FRAMES && encoder; ++k) {
        const drawing d{k + 1, "", 20, 30, 1, 1, false, false, WHITE, MID};
        const drawn_picture picture =
            k >= c.shown_from ? draw_picture(font, d, WIDTH, HEIGHT) : blank_picture(WIDTH, HEIGHT);
        std::fwrite(picture.y.data(), 1, picture.y.size(), encoder);
        std::fwrite(picture.u.data(), 1, picture.u.size(), encoder);
        std::fwrite(picture.v.data(), 1, picture.v.size(), encoder);
    }
    EXPECT_TRUE(encoder && pclose(encoder) == 0);
    close_glyph_font(font);
    return video;
}

TEST_P(video_scan, reads_every_frame_from_where_the_line_first_shows)
{
    const scan_case &c = GetParam();
    char folder[] = "/tmp/kelvane-scan-test-XXXXXX";
    ASSERT_TRUE(mkdtemp(folder));
    const std::string video = encode(c, folder);
    for (const bool every_frame : {false, true}) {
        number_reader reader{};
        std::string error;
        ASSERT_TRUE(open_number_reader(reader, KELVANE_TEST_FONT, 0, error)) << error;
        video_info info{};
        std::vector<frame_row> rows;
        video_scan_result result{};
        ASSERT_TRUE(read_video_numbers(
            video, reader, every_frame, info, rows, result, [](double, int64_t) {}, error))
            << error;
        close_number_reader(reader);
        EXPECT_EQ(result.line_found, c.shown_from < FRAMES) << c.what;
        EXPECT_EQ(result.scanned, !every_frame);
        if (!every_frame && c.shown_from == FRAMES) {
            EXPECT_EQ(result.key_frames_searched, FRAMES / KEY_INTERVAL);
        }
        // A row for every frame, in order, each with its own time.
        ASSERT_EQ(rows.size(), static_cast<size_t>(FRAMES)) << c.what;
        int read_after = 0;
        for (int k = 0; k < FRAMES; ++k) {
            const frame_row &row = rows[static_cast<size_t>(k)];
            EXPECT_EQ(row.file_frame, k);
            EXPECT_NEAR(row.time, k / 30.0, 0.002) << c.what << ", frame " << k;
            if (k < c.shown_from) {
                EXPECT_FALSE(row.read) << c.what << ", frame " << k;
            } else if (row.read) {
                EXPECT_EQ(row.number, k + 1) << c.what;
                ++read_after;
            }
        }
        // Every frame that shows the line is read, the first one too: the frames before a key
        // frame that shows it are searched each. Searched every frame from the start, the
        // search runs only every few frames while the line is not found.
        const int late = every_frame && c.shown_from > 0 ? 5 : 0;
        EXPECT_GE(read_after, FRAMES - c.shown_from - late) << c.what << ", " << every_frame;
        EXPECT_LE(read_after, FRAMES - c.shown_from) << c.what;
    }
    std::remove(video.c_str());
    rmdir(folder);
}

INSTANTIATE_TEST_SUITE_P(encoded_videos, video_scan, testing::ValuesIn(SCAN_CASES));

} // namespace
