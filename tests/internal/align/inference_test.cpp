// Times for frames without a trusted number: from their Timestamp line alone, or from the trusted
// frames around them where nothing between could hide a drop, a repeat or a pause; and the rate
// frame slots are counted in when a file was converted to another frame rate.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "align/inference.h"
#include "align/joiner.h"
#include "align/report.h"
#include "align/runs.h"
#include "align/xdf_reader.h"
#include "tests/internal/align/xdf_builder.h"

namespace
{

const char *const FRAMES = "OBS frame numbers";
constexpr double FPS = 30.0;
constexpr double WALL_START = 1.7e9;
constexpr int64_t UNREAD = -1;
// A frame slot the file has no frame for.
constexpr int64_t DROPPED = -2;

double tick_time(int64_t tick)
{
    return std::floor((WALL_START + static_cast<double>(tick) / FPS) * 1000.0) / 1000.0;
}

// (number, tick) samples at 30 ticks a second, stamps 100 s + tick / 30.
xdf_file stream_of(const std::vector<std::pair<int64_t, int64_t>> &samples)
{
    xdf_builder b;
    b.stream_header(1, "kelvane", FRAMES, "cam", FPS);
    std::vector<std::vector<double>> rows;
    int64_t previous_tick = -1;
    for (const auto &s : samples) {
        rows.push_back({100.0 + static_cast<double>(s.second) / FPS, tick_time(s.second),
                        static_cast<double>(s.first),
                        static_cast<double>(s.second - previous_tick) / FPS});
        previous_tick = s.second;
    }
    b.samples(1, rows);
    xdf_file file;
    std::string error;
    EXPECT_TRUE(parse_xdf(b.bytes, file, error)) << error;
    return file;
}

std::vector<std::pair<int64_t, int64_t>> one_per_tick(int64_t last)
{
    std::vector<std::pair<int64_t, int64_t>> samples;
    for (int64_t n = 1; n <= last; ++n)
        samples.push_back({n, n - 1});
    return samples;
}

// The file's frames, one per slot of 1/fps s, with the number read in each and, where given,
// the tick its Timestamp line shows.
std::vector<frame_row> video_of(const std::vector<int64_t> &numbers,
                                const std::vector<int64_t> &shown_ticks = {}, double fps = FPS)
{
    std::vector<frame_row> rows;
    for (size_t slot = 0; slot < numbers.size(); ++slot) {
        if (numbers[slot] == DROPPED)
            continue;
        frame_row row{};
        row.file_frame = static_cast<int64_t>(rows.size());
        row.time = static_cast<double>(slot) / fps;
        row.read = numbers[slot] != UNREAD;
        row.number = numbers[slot];
        row.confidence = row.read ? 1.0 : 0.0;
        if (slot < shown_ticks.size() && shown_ticks[slot] >= 0) {
            row.time_read = true;
            row.shown_time = tick_time(shown_ticks[slot]);
        }
        rows.push_back(row);
    }
    return rows;
}

// Per row: m joined by its number, t by its Timestamp line alone, i inferred; without a time:
// b before the first trusted frame, a after the last, g across a gap, x its reading disagrees,
// z idle, n not in the run, d doubtful otherwise.
std::string outcome(const std::vector<frame_row> &rows)
{
    std::string text;
    for (const frame_row &row : rows) {
        if (row.matched) {
            text += row.inferred ? 'i' : row.by_timestamp ? 't' : 'm';
            continue;
        }
        switch (row.untimed) {
        case untimed_reason::before_first_trusted:
            text += 'b';
            break;
        case untimed_reason::after_last_trusted:
            text += 'a';
            break;
        case untimed_reason::across_gap:
            text += 'g';
            break;
        case untimed_reason::reading_disagrees:
            text += 'x';
            break;
        case untimed_reason::idle:
            text += 'z';
            break;
        case untimed_reason::not_in_run:
            text += 'n';
            break;
        default:
            text += 'd';
        }
    }
    return text;
}

struct joined {
    alignment_summary summary;
    std::string outcome;
};

joined join(std::vector<frame_row> &rows, const xdf_file &file, double file_fps = FPS)
{
    stream_runs runs;
    std::string error;
    EXPECT_TRUE(split_runs(file.streams[0], runs, error)) << error;
    const double rate = slot_rate(file_fps, file.streams[0], runs);
    check_sequence(rows, rate);
    const alignment_summary summary = join_frames(rows, file.streams[0], runs, 1, rate);
    return {summary, outcome(rows)};
}

TEST(inference, a_frame_gets_the_one_sample_its_trusted_neighbours_and_the_ticks_imply)
{
    struct inference_case {
        const char *what;
        std::vector<std::pair<int64_t, int64_t>> stream; // empty: 1 to 100, one per tick
        std::vector<int64_t> video;
        std::vector<int64_t> shown_ticks;
        const char *expected;
    };
    std::vector<std::pair<int64_t, int64_t>> held = one_per_tick(3);
    for (int64_t tick = 3; tick < 6; ++tick)
        held.push_back({3, tick}); // paused on 3 for three ticks
    for (int64_t n = 4; n <= 20; ++n)
        held.push_back({n, n + 2});
    std::vector<std::pair<int64_t, int64_t>> missed_tick;
    for (int64_t n = 1; n <= 20; ++n)
        missed_tick.push_back({n, n < 4 ? n - 1 : n}); // no tick between 3 and 4
    const inference_case cases[] = {
        {"one frame unread", {}, {1, 2, UNREAD, 4, 5}, {}, "mmimm"},
        {"a run of unread frames",
         {},
         {1, 2, UNREAD, UNREAD, UNREAD, UNREAD, 7, 8},
         {},
         "mmiiiimm"},
        {"a misreading far from its neighbours", {}, {1, 2, 3, 80, 5, 6}, {}, "mmmimm"},
        // The frame before may have been handed over once more: 3 where 4 was due.
        {"a doubtful reading of a number in the span", {}, {1, 2, UNREAD, 3, 5, 6}, {}, "mmixmm"},
        {"nothing trusted before or after", {}, {UNREAD, UNREAD, 3, 4, 5, UNREAD}, {}, "bbmmma"},
        {"a frame dropped between", {}, {1, 2, UNREAD, DROPPED, 5, 6}, {}, "mmgmm"},
        // Two slots for one number: which frame showed 2 twice, the unread one or not, is not
        // known.
        {"a repeat between", {}, {1, 2, UNREAD, 3, 4}, {}, "mmgmm"},
        {"a pause between", held, {1, 2, UNREAD, 4, 5, 6}, {}, "mmgmmm"},
        {"a missed tick between", missed_tick, {1, 2, 3, UNREAD, 5, 6}, {}, "mmmgmm"},
        // The Timestamp line names its tick: enough with a neighbour that agrees.
        {"the Timestamp line alone", {}, {UNREAD, UNREAD, 3, 4}, {0, 1, 2, 3}, "ttmm"},
        {"the Timestamp line alone after a drop",
         {},
         {1, 2, DROPPED, UNREAD, 5},
         {0, 1, -1, 3, 4},
         "mmtm"},
        // A misread Timestamp line naming another tick is not believed; the neighbours still
        // give the frame its time.
        {"a Timestamp line two ticks off", {}, {1, UNREAD, 3}, {0, 3, 2}, "mim"},
        {"a Timestamp line two ticks off at the start", {}, {UNREAD, 2, 3}, {2, 1, 2}, "bmm"},
        {"a Timestamp line of a tick not in the run", {}, {UNREAD, 2, 3}, {500, 1, 2}, "bmm"},
    };
    for (const inference_case &c : cases) {
        const xdf_file file = stream_of(c.stream.empty() ? one_per_tick(100) : c.stream);
        std::vector<frame_row> rows = video_of(c.video, c.shown_ticks);
        const joined result = join(rows, file);
        EXPECT_EQ(result.outcome, c.expected) << c.what;
        // Every time given is the sample of the number the frame shows by its slot.
        stream_runs runs;
        std::string error;
        ASSERT_TRUE(split_runs(file.streams[0], runs, error));
        size_t slot = 0;
        for (const frame_row &row : rows) {
            while (c.video[slot] == DROPPED)
                ++slot;
            const int64_t shown = static_cast<int64_t>(slot) + 1;
            ++slot;
            if (!row.inferred && !row.by_timestamp)
                continue;
            size_t sample = 0;
            ASSERT_TRUE(find_number(runs.runs[0], shown, sample)) << c.what;
            EXPECT_EQ(row.sample_number, shown) << c.what;
            EXPECT_EQ(row.sample, sample) << c.what;
            EXPECT_DOUBLE_EQ(row.lsl_time,
                             corrected_time(file.streams[0], file.streams[0].time_stamps[sample]))
                << c.what;
            EXPECT_EQ(row.run, 1) << c.what;
        }
    }
}

TEST(inference, trusted_neighbours_are_named_and_the_summary_counts_each_reason)
{
    const xdf_file file = stream_of(one_per_tick(100));
    std::vector<frame_row> rows =
        video_of({UNREAD, 2, 3, UNREAD, UNREAD, 6, UNREAD, DROPPED, 9, 0, UNREAD});
    const joined result = join(rows, file);
    EXPECT_EQ(result.outcome, "bmmiimgmza");
    EXPECT_EQ(rows[3].inferred_before, 2);
    EXPECT_EQ(rows[3].inferred_after, 5);
    EXPECT_EQ(rows[4].inferred_before, 2);
    EXPECT_EQ(rows[1].inferred_before, -1);
    // 6 follows the inferred 5: no number is missing before it; 7 and 8 may be before 9.
    EXPECT_FALSE(rows[5].after_gap);
    EXPECT_TRUE(rows[7].after_gap);
    const alignment_summary &s = result.summary;
    EXPECT_EQ(s.matched, 4);
    EXPECT_EQ(s.inferred, 2);
    EXPECT_EQ(s.by_timestamp, 0);
    EXPECT_EQ(s.untimed, 4);
    EXPECT_EQ(s.untimed_before_first, 1);
    EXPECT_EQ(s.untimed_across_gap, 1);
    EXPECT_EQ(s.untimed_idle, 1);
    EXPECT_EQ(s.untimed_after_last, 1);
    // Numbers 4 and 5 are in the file, only not read: 7 and 8 are not known to be.
    EXPECT_EQ(s.numbers_missing, 2);
}

std::vector<std::string> lines_of(const std::string &path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST(inference, the_csv_names_the_sample_and_the_trusted_frames_and_the_summary_the_reasons)
{
    const xdf_file file = stream_of(one_per_tick(100));
    std::vector<frame_row> rows = video_of({UNREAD, 2, UNREAD, 4, UNREAD}, {0, 1, -1, 3, -1});
    const joined result = join(rows, file);
    ASSERT_EQ(result.outcome, "tmima");
    const std::string path = ::testing::TempDir() + "inference_test.csv";
    std::string error;
    ASSERT_TRUE(write_frame_csv(path, rows, error)) << error;
    const std::vector<std::string> lines = lines_of(path);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "file_frame,pts,frame_number,lsl_time,frame_time,confidence,flags,run,"
                        "shown_time,sample_number,trusted_before,trusted_after");
    // The columns after frame_time, the confidence and the flags: run, shown_time,
    // sample_number, trusted_before, trusted_after.
    auto tail = [&](size_t line) {
        const std::string &text = lines[line];
        size_t at = 0;
        for (int comma = 0; comma < 6; ++comma)
            at = text.find(',', at) + 1;
        return text.substr(at);
    };
    EXPECT_EQ(tail(1), "unreadable by_timestamp,1,1700000000.000000,1,,");
    EXPECT_EQ(tail(2), ",1,1700000000.033000,2,,");
    EXPECT_EQ(tail(3), "unreadable inferred,1,,3,1,3");
    EXPECT_EQ(tail(5), "unreadable,,,,,");
    std::remove(path.c_str());

    const std::string summary_path = ::testing::TempDir() + "inference_test.txt";
    std::FILE *out = std::fopen(summary_path.c_str(), "w");
    ASSERT_NE(out, nullptr);
    write_summary(out, result.summary, "by its frame numbers");
    std::fclose(out);
    std::string text;
    for (const std::string &line : lines_of(summary_path))
        text += line + "\n";
    std::remove(summary_path.c_str());
    EXPECT_NE(text.find("joined by Timestamp alone:   1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("inferred from neighbours:    1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("without a time:              1\n"
                        "  after last trusted frame:  1\n"),
              std::string::npos)
        << text;
}

TEST(inference, a_converted_frame_rate_keeps_its_right_readings)
{
    // 30 ticks a second shown at 25 frames a second: each frame shows the tick nearest its
    // presentation time, one in six ticks never shown.
    std::vector<int64_t> numbers;
    for (int k = 0; k < 60; ++k)
        numbers.push_back(std::llround(k * FPS / 25.0) + 1);
    const xdf_file file = stream_of(one_per_tick(100));
    std::vector<frame_row> rows = video_of(numbers, {}, 25.0);
    const joined result = join(rows, file, 25.0);
    EXPECT_EQ(result.outcome, std::string(60, 'm'));
    EXPECT_EQ(result.summary.doubtful, 0);
    // Shown numbers only rise: where the numbers around an unread frame leave it one, that is
    // its number; where a skipped tick lies beside it, there are two.
    numbers[2] = UNREAD;  // between 2 and 5
    numbers[20] = UNREAD; // between 24 and 26
    rows = video_of(numbers, {}, 25.0);
    const std::string with_unread = join(rows, file, 25.0).outcome;
    EXPECT_EQ(with_unread[2], 'g');
    EXPECT_EQ(with_unread[20], 'i');
    EXPECT_EQ(rows[20].sample_number, 25);
}

TEST(inference, frame_slots_count_the_hosts_ticks_where_the_file_was_converted)
{
    const xdf_file file = stream_of(one_per_tick(10));
    stream_runs runs;
    std::string error;
    ASSERT_TRUE(split_runs(file.streams[0], runs, error));
    EXPECT_DOUBLE_EQ(slot_rate(30.0, file.streams[0], runs), 30.0);
    EXPECT_DOUBLE_EQ(slot_rate(25.0, file.streams[0], runs), 30.0);
    EXPECT_DOUBLE_EQ(slot_rate(60.0, file.streams[0], runs), 30.0);
    EXPECT_DOUBLE_EQ(slot_rate(29.97, file.streams[0], runs), 29.97);
    EXPECT_DOUBLE_EQ(slot_rate(0.0, file.streams[0], runs), 30.0);
    xdf_stream irregular = file.streams[0];
    irregular.nominal_rate = 0;
    EXPECT_DOUBLE_EQ(slot_rate(25.0, irregular, runs), 25.0);
    EXPECT_NEAR(slot_rate(0.0, irregular, runs), 30.0, 1e-6);
    runs.frame_interval = 0;
    EXPECT_EQ(slot_rate(0.0, irregular, runs), 0.0);
}

} // namespace
