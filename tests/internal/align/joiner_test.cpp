// The frame-number stream's runs, the choice of the run a video belongs to, and the join of the
// numbers read to the samples: which readings fit their neighbours and which are doubtful.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ctime>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "align/joiner.h"
#include "align/recording_start.h"
#include "align/runs.h"
#include "align/xdf_reader.h"
#include "tests/internal/align/xdf_builder.h"

namespace
{

// Builds small synthetic recordings in memory and checks what the aligner makes of them. Streams
// are written as XDF bytes and parsed back, so the tests begin from the same parsed form as a real
// capture, while video rows are filled in directly as if their numbers had been read. The joining
// tests split the stream into runs, mark the readings that do not fit, then join the rest, in that
// order, because each step uses what the one before it left. The run tests cover the splitting,
// the evidence taken from a video and the choice between runs. The last test parses recording
// start times from text and file names.
const char *const FRAMES = "OBS frame numbers";
constexpr double FPS = 30.0;
constexpr double WALL_START = 1.7e9;

// The wall-clock time of a tick, in whole milliseconds as the plug-in keeps it.
double tick_time(int64_t tick)
{
    // Rounds down, never to the nearest: tick 1 is 1700000000.0333..., kept as 1700000000.033. The
    // stream's frame_time and the video's shown_time both come from here, so equal ticks give
    // exactly equal times.
    return std::floor((WALL_START + static_cast<double>(tick) / FPS) * 1000.0) / 1000.0;
}

// A stream of (number, tick) samples at 30 ticks a second: stamps 100 s + tick / 30.
xdf_file stream_of(const std::vector<std::pair<int64_t, int64_t>> &samples)
{
    xdf_builder b;
    b.stream_header(1, "kelvane", FRAMES, "cam", FPS);
    std::vector<std::vector<double>> rows;
    // Starting one tick before zero gives a sample at tick 0 a dtime of one whole tick, 1/30 s,
    // and not zero.
    int64_t previous_tick = -1;
    for (const auto &s : samples) {
        // The time since the previous sample, which is longer than one tick where the samples skip
        // one: ticks 2 and then 4 give 2/30 s.
        const double dtime = static_cast<double>(s.second - previous_tick) / FPS;
        rows.push_back({100.0 + static_cast<double>(s.second) / FPS, tick_time(s.second),
                        static_cast<double>(s.first), dtime});
        previous_tick = s.second;
    }
    b.samples(1, rows);
    xdf_file file;
    std::string error;
    EXPECT_TRUE(parse_xdf(b.bytes, file, error)) << error;
    return file;
}

// One sample per tick, numbers as given.
xdf_file ticks_of(const std::vector<int64_t> &numbers)
{
    // The position in the list is the tick, so a zero or a repeated number still takes up a tick
    // of its own.
    std::vector<std::pair<int64_t, int64_t>> samples;
    for (size_t i = 0; i < numbers.size(); ++i)
        samples.push_back({numbers[i], static_cast<int64_t>(i)});
    return stream_of(samples);
}

// Both ends are included: counting(90, 130) holds 41 numbers, and 100 sits at index 10.
std::vector<int64_t> counting(int64_t from, int64_t to)
{
    std::vector<int64_t> numbers;
    for (int64_t n = from; n <= to; ++n)
        numbers.push_back(n);
    return numbers;
}

// Stored in the row's number as well, with read set to false. Real frame numbers start at 1 and 0
// means idle, so a negative value cannot be mistaken for either.
constexpr int64_t UNREAD = -1;
// A frame slot the file has no frame for: the host dropped it.
constexpr int64_t DROPPED = -2;

// The file's frames, one per slot of 1/30 s, with the number read in each.
std::vector<frame_row> video_of(const std::vector<int64_t> &numbers,
                                const std::vector<int64_t> &shown_ticks = {})
{
    std::vector<frame_row> rows;
    // A slot is a position in time and a row is a frame in the file. A dropped slot adds no row
    // but still moves the time of the later rows on, which is how the checks can tell a drop from
    // a misreading.
    for (size_t slot = 0; slot < numbers.size(); ++slot) {
        if (numbers[slot] == DROPPED)
            continue;
        frame_row row{};
        // Counts the rows stored so far, so file frames stay consecutive across a dropped slot
        // while the time below jumps.
        row.file_frame = static_cast<int64_t>(rows.size());
        row.time = static_cast<double>(slot) / FPS;
        row.read = numbers[slot] != UNREAD;
        row.number = numbers[slot];
        // Ticks are looked up by slot, not by row, so a list that reaches past a dropped slot
        // needs an entry for it too. A negative tick, or a list that ends early, leaves the row
        // without a Timestamp line.
        if (slot < shown_ticks.size() && shown_ticks[slot] >= 0) {
            row.time_read = true;
            row.shown_time = tick_time(shown_ticks[slot]);
        }
        rows.push_back(row);
    }
    return rows;
}

// Per row: m joined, d doubtful, u unreadable, i idle, n read but not joined.
std::string outcome(const std::vector<frame_row> &rows)
{
    // The order of the tests matters. Doubtful is asked before idle, so a zero amid the count
    // shows as d and only a zero that is accepted shows as i.
    std::string text;
    for (const frame_row &row : rows) {
        if (!row.read)
            text += 'u';
        else if (row.doubtful)
            text += 'd';
        else if (row.number == 0)
            text += 'i';
        else
            text += row.matched ? 'm' : 'n';
    }
    return text;
}

// Changes the rows in place: callers look at the marks left on them as well as at the summary
// returned.
alignment_summary align(std::vector<frame_row> &rows, const xdf_file &file, int run = 1)
{
    stream_runs runs;
    std::string error;
    EXPECT_TRUE(split_runs(file.streams[0], runs, error)) << error;
    // Has to come before the join, which must not give a sample to a reading that is marked
    // doubtful here.
    check_sequence(rows, FPS);
    return join_frames(rows, file.streams[0], runs, run, FPS);
}

// Each case gives the numbers read per slot and the expected letter per row. With the default
// stream, number n is at tick n - 1, so a correct reading in slot s is s plus a constant for as
// long as nothing is dropped or repeated.
TEST(joining, readings_that_do_not_fit_their_neighbours_are_doubtful_and_not_joined)
{
    struct sequence_case {
        const char *what;
        std::vector<std::pair<int64_t, int64_t>> stream; // empty: 1 to 200, one per tick
        std::vector<int64_t> video;
        std::vector<int64_t> shown_ticks;
        const char *expected;
    };
    // 100 to 110 read as 150 to 160 amid 90 to 130; the first nine read ten too high.
    std::vector<int64_t> misread_hundreds = counting(90, 130);
    // Overwrites indices 10 to 20. The wrong readings still rise by one per frame, so they agree
    // with each other and only the frames on both sides show them to be wrong.
    for (int64_t n = 100; n <= 110; ++n)
        misread_hundreds[static_cast<size_t>(n - 90)] = n + 50;
    // Slots 0 to 8 read 11 to 19 and slot 9 then reads 10. There is nothing before the wrong
    // stretch to compare with, so the 21 right readings after it must outweigh the nine.
    std::vector<int64_t> misread_start = counting(1, 30);
    for (size_t i = 0; i < 9; ++i)
        misread_start[i] += 10;
    // Kept in named strings because the cases hold only a pointer to the characters; a temporary
    // string would be gone before the loop reads it.
    const std::string hundreds_expected =
        std::string(10, 'm') + std::string(11, 'd') + std::string(20, 'm');
    const std::string start_expected = std::string(9, 'd') + std::string(21, 'm');
    std::vector<std::pair<int64_t, int64_t>> first_forty;
    for (int64_t n = 1; n <= 40; ++n)
        first_forty.push_back({n, n - 1});
    // Numbers 1 to 3 are at ticks 0 to 2 and number 4 is at tick 4. In the video 1, 2, unread,
    // unread, 4, the last reading is in slot 4 and so fits this stream. In the default stream tick
    // 4 carries 5, and the same reading is doubtful.
    std::vector<std::pair<int64_t, int64_t>> missed_tick;
    for (int64_t n = 1; n <= 10; ++n)
        missed_tick.push_back({n, n < 4 ? n - 1 : n}); // no tick between 3 and 4
    // Where a Timestamp line is given it decides. An 8 in slot 3 does not fit its neighbours, but
    // tick 7 is the tick of number 8, so it is joined; a 3 in slot 2 fits, but a line showing tick
    // 9 belongs to number 10, so it is doubtful. Numbers 41 and 42 are plausible readings with no
    // sample in a stream that ends at 40, so they are neither doubtful nor joined.
    const sequence_case cases[] = {
        {"every frame read", {}, {1, 2, 3, 4, 5, 6}, {}, "mmmmmm"},
        {"a misread digit", {}, {1, 2, 3, 8, 5, 6}, {}, "mmmdmm"},
        {"a run of misread tens",
         {},
         {1, 2, 3, 4, 35, 36, 37, 38, 9, 10, 11, 12},
         {},
         "mmmmddddmmmm"},
        {"misread as smaller", {}, {10, 11, 12, 3, 14, 15}, {}, "mmmdmm"},
        {"eleven misread hundreds", {}, misread_hundreds, {}, hundreds_expected.c_str()},
        {"the first nine misread alike", {}, misread_start, {}, start_expected.c_str()},
        {"the host dropped two frames", {}, {1, 2, 3, DROPPED, DROPPED, 6, 7}, {}, "mmmmm"},
        {"the host output a frame twice", {}, {1, 2, 2, 3, 4}, {}, "mmmmm"},
        {"stale frames, then the count catches up", {}, {1, 2, 3, 3, 3, 3, 7, 8}, {}, "mmmmmmmm"},
        {"one reading amid unreadable frames",
         {},
         {UNREAD, UNREAD, 5, UNREAD, UNREAD},
         {},
         "uuduu"},
        {"zero amid the count, and at the end", {}, {1, 2, 0, 4, 5, 0}, {}, "mmdmmi"},
        {"a missed tick the stream's clock shows",
         missed_tick,
         {1, 2, UNREAD, UNREAD, 4},
         {},
         "mmuum"},
        {"the same readings without a missed tick", {}, {1, 2, UNREAD, UNREAD, 4}, {}, "mmuud"},
        // The Timestamp line is drawn from the same tick: it settles a reading either way.
        {"a misfit the Timestamp line vouches for",
         {},
         {1, 2, 3, 8, 5},
         {-1, -1, -1, 7, -1},
         "mmmmm"},
        {"a fit the Timestamp line contradicts", {}, {1, 2, 3, 4, 5}, {-1, -1, 9, -1, -1}, "mmdmm"},
        {"Timestamp lines agreeing throughout", {}, {1, 2, 3}, {0, 1, 2}, "mmm"},
        {"numbers past the end of the capture",
         first_forty,
         {38, 39, 40, 41, 42},
         {-1, -1, -1, 40, 41},
         "mmmnn"},
    };
    // The parsed file is built anew for each case, and the summary is ignored: only the marks on
    // the rows are compared here.
    for (const sequence_case &c : cases) {
        const xdf_file file = c.stream.empty() ? ticks_of(counting(1, 200)) : stream_of(c.stream);
        std::vector<frame_row> rows = video_of(c.video, c.shown_ticks);
        align(rows, file);
        EXPECT_EQ(outcome(rows), c.expected) << c.what;
    }
}

TEST(joining, numbers_join_their_first_sample_and_gaps_repeats_and_pauses_are_counted)
{
    // Idle, then frames 1 to 8 with a pause holding 3 for two more ticks; channels reordered.
    xdf_builder b;
    // The channel order differs from the one stream_of uses, so the sample rows below put the
    // number before the time. The columns must be found by their labels and not by position.
    b.stream_header(1, "kelvane", FRAMES, "cam", 60.0, "frame_num frame_time frame_dtime");
    const double numbers[] = {0, 1, 2, 3, 3, 3, 4, 5, 6, 7, 8};
    std::vector<std::vector<double>> samples;
    // Samples are 0.1 s apart in both clocks, so the sample at index i has stamp 10 + i/10 and
    // frame_time 1000 + i/10, which makes the joined sample easy to recognise.
    for (int i = 0; i < 11; ++i)
        samples.push_back({10.0 + i * 0.1, numbers[i], 1000.0 + i * 0.1, 1 / FPS});
    b.samples(1, samples);
    // A clock offset of 0.5 s, which must be added to the stamps to give the LSL times checked
    // below.
    b.clock_offset(1, 0.0, 0.5);
    xdf_file file;
    std::string error;
    ASSERT_TRUE(parse_xdf(b.bytes, file, error)) << error;

    // File: 1, 2, 2 (output twice), 3, unreadable, 5 (4 not read), 7 (6 dropped), 99 (a
    // misreading), then 0, drawn after the counter stopped.
    std::vector<frame_row> rows = video_of({1, 2, 2, 3, UNREAD, 5, DROPPED, 7, 99, 0});
    const alignment_summary s = align(rows, file);
    // Ten slots give nine rows, since the dropped one has none. From row 6 on, the row index is
    // therefore one less than the slot: row 6 is the 7 and row 7 is the 99.
    EXPECT_EQ(outcome(rows), "mmmmummdi");
    EXPECT_EQ(s.frames, 9);
    EXPECT_EQ(s.read, 8);
    // Counts rows, not distinct numbers: 1, 2, 2, 3, 5 and 7. The second 2 is both matched and
    // repeated.
    EXPECT_EQ(s.matched, 6);
    EXPECT_EQ(s.unreadable, 1);
    EXPECT_EQ(s.idle, 1);
    EXPECT_EQ(s.doubtful, 1);
    EXPECT_EQ(s.repeated, 1);
    EXPECT_EQ(s.first_number, 1);
    EXPECT_EQ(s.last_number, 7);
    EXPECT_EQ(s.numbers_missing, 2);       // 4 and 6
    // Number 8 lies after the last number in the file, so it counts here but not among the missing
    // numbers. The two extra samples that hold 3 do not count, because 3 has a frame.
    EXPECT_EQ(s.samples_without_frame, 3); // 4, 6 and 8
    EXPECT_EQ(s.pauses, 1);
    EXPECT_EQ(s.paused_samples, 2);
    EXPECT_EQ(s.run, 1);

    // Number 3 is first at index 3, stamp 10.3. Taking a later sample of the pause would give 10.4
    // or 10.5 before the offset.
    EXPECT_DOUBLE_EQ(rows[3].lsl_time, 10.3 + 0.5) << "the first sample of a held number";
    EXPECT_DOUBLE_EQ(rows[3].frame_time, 1000.3);
    EXPECT_EQ(rows[3].run, 1);
    EXPECT_TRUE(rows[2].repeated);
    // Row 5 holds number 5. The unreadable row before it could have been 4, but no reading says
    // so, so the gap is marked.
    EXPECT_TRUE(rows[5].after_gap);
    EXPECT_FALSE(rows[7].matched);
    // A row without a sample belongs to no run; runs are numbered from 1, which leaves 0 free for
    // this.
    EXPECT_EQ(rows[7].run, 0);
}

TEST(runs, the_stream_splits_where_the_count_starts_again)
{
    // A recording with a pause, a second recording, one whose start the capture missed, and a
    // restart whose idle samples were lost.
    const xdf_file file = ticks_of({0, 0, 1, 2, 3, 3, 0, 0, 1, 2, 3, 4, 0, 5, 6, 2, 3});
    stream_runs runs;
    std::string error;
    ASSERT_TRUE(split_runs(file.streams[0], runs, error)) << error;
    struct expected_run {
        int64_t first, last;
        size_t frames;
        int64_t held_samples;
        int64_t first_tick;
    };
    // The second run ends at 4 and the third starts at 5, so the numbers alone would carry on; the
    // idle sample between them splits the runs. The fourth run has no idle sample before it and
    // starts because the number falls from 6 to 2.
    const expected_run expected[] = {
        {1, 3, 3, 1, 2}, {1, 4, 4, 0, 8}, {5, 6, 2, 0, 13}, {2, 3, 2, 0, 15}};
    // Must stop the test on failure, since the loop below indexes four runs.
    ASSERT_EQ(runs.runs.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        const frame_run &run = runs.runs[i];
        EXPECT_EQ(run.index, static_cast<int>(i) + 1);
        EXPECT_EQ(run.first_number, expected[i].first) << i;
        EXPECT_EQ(run.last_number, expected[i].last) << i;
        EXPECT_EQ(run.numbers.size(), expected[i].frames) << i;
        EXPECT_EQ(run.held_samples, expected[i].held_samples) << i;
        // The run starts at its first counted sample and not at the idle ones before it: the first
        // run starts at tick 2, after two zeros.
        EXPECT_DOUBLE_EQ(run.first_lsl_time, 100.0 + expected[i].first_tick / FPS) << i;
    }
    EXPECT_NEAR(runs.frame_interval, 1 / FPS, 1e-9);
    // Number 1 of the run the capture joined late: four ticks before its first sample.
    EXPECT_NEAR(runs.runs[2].start_time, tick_time(13) - 4 / FPS, 1e-6);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct bad_case {
        double frame_time;
        double frame_num;
        const char *message;
    };
    // Not only fractions, negatives and non-finite values are refused: 3e9 and 1e300 are whole
    // numbers, so there is an upper limit too.
    const bad_case bad[] = {
        {WALL_START, nan, "has the frame_num nan, not a frame number"},
        {WALL_START, inf, "has the frame_num inf"},
        {WALL_START, -1, "has the frame_num -1"},
        {WALL_START, 1.5, "has the frame_num 1.5"},
        {WALL_START, 3e9, "has the frame_num 3e+09"},
        {WALL_START, 1e300, "has the frame_num 1e+300"},
        {nan, 1, "has a frame_time that is not a finite number"},
        {-inf, 1, "has a frame_time that is not a finite number"},
    };
    for (const bad_case &c : bad) {
        xdf_builder b;
        b.stream_header(1, "kelvane", FRAMES, "cam");
        // The first sample is valid, so the message has to name sample 2. It counts samples from
        // 1.
        b.samples(1, {{1.0, WALL_START, 1, 0.033}, {1.1, c.frame_time, c.frame_num, 0.033}});
        xdf_file bad_file;
        ASSERT_TRUE(parse_xdf(b.bytes, bad_file, error)) << error;
        EXPECT_FALSE(split_runs(bad_file.streams[0], runs, error)) << c.message;
        EXPECT_NE(error.find("sample 2 of the stream \"kelvane\" " + std::string(c.message)),
                  std::string::npos)
            << error;
    }
}

// Evidence from numbers alone, with no start time and no Timestamp lines. The expected last number
// is the one the video would end on if its unread tail were counted; it equals the last number
// read unless given. Passing -1 for both numbers stands for a video in which nothing was read.
video_evidence numbers_read(int64_t first, int64_t last, int64_t expected_last = -1)
{
    video_evidence video{};
    video.first_number = first;
    video.last_number = last;
    video.expected_first = first;
    video.expected_last = expected_last < 0 ? last : expected_last;
    return video;
}

TEST(runs, a_video_is_joined_to_the_run_its_evidence_singles_out_or_refused)
{
    // Two recordings of 100 frames, two seconds apart; then the same with a longer second one.
    std::vector<int64_t> same = counting(1, 100);
    // Sixty idle ticks at 30 a second are the two seconds between the recordings, and they put the
    // second run's number 1 at tick 100 + 60 = 160.
    same.insert(same.end(), 60, 0);
    std::vector<int64_t> longer = same;
    const std::vector<int64_t> second = counting(1, 100), second_long = counting(1, 120);
    same.insert(same.end(), second.begin(), second.end());
    longer.insert(longer.end(), second_long.begin(), second_long.end());
    const int64_t second_start = 160; // the tick of run 2's number 1

    // Takes the evidence by value and returns the changed copy, so the helpers can wrap
    // numbers_read directly in the table.
    auto with_start = [](video_evidence v, double start) {
        v.start_known = true;
        v.start_time = start;
        v.start_source = "file name";
        return v;
    };
    auto with_shown = [](video_evidence v, std::vector<double> times) {
        v.shown_times = std::move(times);
        return v;
    };
    struct choice_case {
        const char *what;
        const std::vector<int64_t> *stream;
        video_evidence video;
        int forced;
        int expected; // 0: refused
        const char *message;
    };
    // The runs begin about 5.33 s apart. A start time cut to whole seconds is 0.33 s early for the
    // second run, and the first is tried a second early; both must be accepted, while an hour off
    // is refused. With the longer stream, number 120 exists only in run 2, and an expected end of
    // 100 is exactly where run 1 stops. An expected end of 60 is short of both ends, so it singles
    // out neither.
    const choice_case cases[] = {
        {"two runs alike, nothing to tell them apart", &same, numbers_read(1, 100), 0, 0,
         "runs 1 and 2 fit the frame numbers 1 to 100"},
        {"the file name's time: the second", &same,
         with_start(numbers_read(1, 100), std::floor(tick_time(second_start))), 0, 2,
         "the recording's start time (file name)"},
        {"the file name's time: the first", &same,
         with_start(numbers_read(1, 100), std::floor(tick_time(0)) - 1), 0, 1, ""},
        {"a start time no run has", &same, with_start(numbers_read(1, 100), tick_time(0) + 3600), 0,
         0, "when no run with its frame numbers began"},
        {"the Timestamp line: the first", &same,
         with_shown(numbers_read(1, 100), {tick_time(10), tick_time(50)}), 0, 1,
         "its Timestamp line"},
        {"the Timestamp line: the second", &same,
         with_shown(numbers_read(1, 100), {tick_time(second_start + 10)}), 0, 2, ""},
        {"a Timestamp line no run has", &same, with_shown(numbers_read(1, 100), {tick_time(5000)}),
         0, 0, "not the frame_time of any run"},
        {"forced", &same, numbers_read(1, 100), 2, 2, ""},
        {"forced past the last run", &same, numbers_read(1, 100), 3, 0, "has 2 runs"},
        {"numbers only the longer run has", &longer, numbers_read(1, 120), 0, 2, ""},
        {"the length of the shorter run", &longer, numbers_read(1, 99, 100), 0, 1, ""},
        {"a part of either", &longer, numbers_read(1, 60, 60), 0, 0, "runs 1 and 2 fit"},
        {"numbers no run has", &same, numbers_read(500, 600), 0, 0,
         "no run of the stream has the frame numbers 500 to 600"},
        {"nothing read fits", &same, numbers_read(-1, -1), 0, 0, "no frame number read"},
    };
    for (const choice_case &c : cases) {
        const xdf_file file = ticks_of(*c.stream);
        stream_runs runs;
        std::string error;
        ASSERT_TRUE(split_runs(file.streams[0], runs, error)) << error;
        ASSERT_EQ(runs.runs.size(), 2u);
        run_choice choice;
        // A forced run of 0 leaves the choice to the evidence; any other value names the run,
        // counted from 1, even where the evidence fits several.
        const bool ok = choose_run(file.streams[0], runs, c.video, c.forced, choice, error);
        if (c.expected) {
            ASSERT_TRUE(ok) << c.what << ": " << error;
            EXPECT_EQ(choice.run, c.expected) << c.what;
            EXPECT_NE(choice.how.find(c.message), std::string::npos)
                << c.what << ": " << choice.how;
            // Callers can tell a run they named themselves from one that was worked out.
            EXPECT_EQ(choice.forced, c.forced != 0) << c.what;
            EXPECT_EQ(choice.refusal, run_refusal::none) << c.what;
        } else {
            EXPECT_FALSE(ok) << c.what << ": chose " << choice.run;
            // The command line words how to give a run; the refusal says which advice fits.
            EXPECT_EQ(choice.refusal,
                      c.forced ? run_refusal::no_such_run : run_refusal::not_singled_out)
                << c.what;
            EXPECT_EQ(error.find("--run"), std::string::npos) << c.what << ": " << error;
            EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
            // A refusal lists the runs to choose from.
            EXPECT_NE(error.find("run 2: LSL time"), std::string::npos) << c.what << ": " << error;
        }
    }
}

TEST(runs, the_video_evidence_extrapolates_to_its_first_and_last_counted_frame)
{
    // Unreadable frames at both ends, an idle frame after the end, and Timestamp lines on
    // every frame: at most max_shown of those, spread over the file.
    std::vector<frame_row> rows =
        video_of({UNREAD, 2, 3, 4, 5, UNREAD, UNREAD, 0}, {0, 1, 2, 3, 4, 5, 6, 7});
    // The evidence is taken from the marked rows, so the check has to run first here as well.
    check_sequence(rows, FPS);
    const video_evidence video = sequence_evidence(rows, FPS, 3);
    EXPECT_EQ(video.first_number, 2);
    EXPECT_EQ(video.last_number, 5);
    // One unread slot before the 2 gives 2 - 1 = 1, and two unread slots after the 5 give 5 + 2 =
    // 7. The idle frame at the end adds nothing.
    EXPECT_EQ(video.expected_first, 1);
    EXPECT_EQ(video.expected_last, 7);
    // Eight rows carry a Timestamp line and at most three are wanted, so those of rows 0, 3 and 6
    // are taken. Taking the first three would cover only the start of the file.
    EXPECT_EQ(video.shown_times, (std::vector<double>{tick_time(0), tick_time(3), tick_time(6)}));
}

TEST(runs, two_recordings_in_one_file_each_join_their_own_samples)
{
    // The second recording's frames, read off its video, against a file holding both.
    std::vector<int64_t> numbers = counting(1, 30);
    numbers.insert(numbers.end(), 30, 0);
    const std::vector<int64_t> second = counting(1, 30);
    numbers.insert(numbers.end(), second.begin(), second.end());
    const xdf_file file = ticks_of(numbers);
    stream_runs runs;
    std::string error;
    ASSERT_TRUE(split_runs(file.streams[0], runs, error)) << error;
    // The same readings are joined to each run in turn. The rows are made anew each time because
    // the join writes its results into them.
    for (const int run : {1, 2}) {
        std::vector<frame_row> rows = video_of(counting(1, 30));
        check_sequence(rows, FPS);
        const alignment_summary s = join_frames(rows, file.streams[0], runs, run, FPS);
        EXPECT_EQ(s.matched, 30);
        // The second run's number 1 is at tick 30 + 30 = 60, so its stamp is 100 + 60/30 = 102 s.
        // FPS is a double, so the division keeps its fraction.
        const double first_stamp = 100.0 + (run == 1 ? 0 : 60) / FPS;
        EXPECT_DOUBLE_EQ(rows[0].lsl_time, first_stamp) << run;
        EXPECT_DOUBLE_EQ(rows[29].lsl_time, first_stamp + 29 / FPS) << run;
        EXPECT_EQ(rows[29].run, run);
    }
}

TEST(recording_start, creation_time_and_the_hosts_default_file_name)
{
    struct creation_case {
        const char *text;
        bool valid;
        double seconds;
    };
    // The text is UTC and has to match to its end: a missing T or Z, a month 13 or anything after
    // the Z is refused. The fraction is optional, and a quarter second is exact in a double.
    const creation_case creation[] = {
        {"2026-12-25T04:10:33.000000Z", true, 1798171833.0},
        {"2026-12-25T04:10:33.250000Z", true, 1798171833.25},
        {"2026-12-25T04:10:33Z", true, 1798171833.0},
        {"2026-12-25 04:10:33", false, 0},
        {"2026-13-25T04:10:33Z", false, 0},
        {"2026-12-25T04:10:33Zjunk", false, 0},
        {"", false, 0},
    };
    for (const creation_case &c : creation) {
        double seconds = 0;
        EXPECT_EQ(parse_creation_time(c.text, seconds), c.valid) << c.text;
        if (c.valid) {
            EXPECT_DOUBLE_EQ(seconds, c.seconds) << c.text;
        }
    }

    // The file name carries local time, unlike the creation time. The expected value is worked out
    // with mktime so that the test holds in whatever time zone it runs. In std::tm years count
    // from 1900 and months from 0, so 11 is December.
    std::tm local{};
    local.tm_year = 2026 - 1900;
    local.tm_mon = 11;
    local.tm_mday = 25;
    local.tm_hour = 4;
    local.tm_min = 10;
    local.tm_sec = 33;
    // A negative value lets mktime decide whether daylight saving time applies on that date.
    local.tm_isdst = -1;
    const double expected = static_cast<double>(std::mktime(&local));
    struct name_case {
        const char *path;
        bool valid;
    };
    // Folders before the name are ignored, but the name itself must be the whole pattern: a
    // prefix, a "(2)" suffix or an underscore in place of the space is refused, and so is a minute
    // of 61.
    const name_case names[] = {
        {"2026-12-25 04-10-33.mkv", true},
        {"/home/lab/Videos/2026-12-25 04-10-33.mp4", true},
        {"2026-12-25 04-10-33 (2).mkv", false},
        {"take 2026-12-25 04-10-33.mkv", false},
        {"2026-12-25_04-10-33.mkv", false},
        {"2026-12-25 04-61-33.mkv", false},
        {"video.mkv", false},
    };
    for (const name_case &c : names) {
        double seconds = 0;
        EXPECT_EQ(parse_default_file_name(c.path, seconds), c.valid) << c.path;
        if (c.valid) {
            EXPECT_DOUBLE_EQ(seconds, expected) << c.path;
        }
    }
}

} // namespace
