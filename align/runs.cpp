/*
 * Splits a frame-number stream into the runs its counter went through, and picks the run a video
 * belongs to. split_runs comes first: it checks the samples and builds the runs, with the channels
 * and the index of numbers that the lookups rely on. choose_run then takes the runs whose numbers
 * overlap the video's and narrows them by the times shown on the frames, by the recording's start
 * and by the numbers themselves. It succeeds only when a single run is left, or when the caller
 * forces one; otherwise it gives a message and the kind of refusal.
 */
#include "align/runs.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <ctime>

#include "align/platform.h"
#include "frame_format/stream_format.h"

namespace
{

// A Timestamp line shows frame_time with six decimals of a value kept in whole milliseconds.
constexpr double SAME_MILLISECOND = 0.0005;
// How far the recording's own start time (a file name has whole seconds, and the host starts
// counting only once the output reports it started) may lie from the run's number 1.
constexpr double START_BEFORE_RUN = 3.0;
constexpr double START_AFTER_RUN = 1.0;
// How far the number a video's last frame should show may lie from its run's last number: the
// host may lose one of a file's last frames, and the capture may miss the last tick.
constexpr int64_t END_SLACK = 2;

// Looks the channel up by label, then by position if the stream has that many channels. With -1,
// split_runs collects no intervals and frame_interval stays 0.
int frame_dtime_channel(const xdf_stream &stream)
{
    const int index = channel_index(stream, CHANNEL_ROWS[FRAME_INTERVAL_CHANNEL].label);
    if (index >= 0)
        return index;
    return stream.channel_count > FRAME_INTERVAL_CHANNEL ? FRAME_INTERVAL_CHANNEL : -1;
}

// The values lie sample after sample: with 4 channels, channel 1 of sample 2 is at 2 * 4 + 1 = 9.
// Nothing is checked here, so both indexes must be in range.
double value_of(const xdf_stream &stream, size_t sample, int channel)
{
    return stream
        .values[sample * static_cast<size_t>(stream.channel_count) + static_cast<size_t>(channel)];
}

// The format must take exactly one double; text beyond 63 characters is cut.
std::string format_number(double value, const char *format)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// The range test below is written as a negation so that a NaN fails it as well and never reaches
// the cast to time_t, which is undefined for such a value.
std::string local_time_text(double seconds)
{
    // Outside what a recording's clock can say (years 1970 to about 5000): shown as seconds.
    if (!(seconds >= 0 && seconds < 1e11))
        return format_number(seconds, "%.3f");
    const std::time_t whole = static_cast<std::time_t>(seconds);
    std::tm parts{};
    char text[64];
    if (!local_time(whole, parts) ||
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts) == 0)
        return format_number(seconds, "%.3f");
    return text;
}

// Stricter than overlaps_numbers: a run of 100 to 500 overlaps a video of 90 to 300 but does not
// hold its numbers.
bool holds_numbers(const frame_run &run, const video_evidence &video)
{
    return run.first_number <= video.first_number && video.last_number <= run.last_number;
}

bool overlaps_numbers(const frame_run &run, const video_evidence &video)
{
    return run.first_number <= video.last_number && video.first_number <= run.last_number;
}

// Both limits are inclusive. For a run whose number 1 has the frame_time 1000, a start from 997 to
// 1001 fits. If the capture began later, with start_time 990 and first_frame_time 1000, the window
// widens to 987 to 1001.
bool fits_start(const frame_run &run, double start)
{
    if (run.first_number == 1)
        return start >= run.first_frame_time - START_BEFORE_RUN &&
               start <= run.first_frame_time + START_AFTER_RUN;
    // Captured from the middle: the recording began before the first sample the file has.
    return start >= run.start_time - START_BEFORE_RUN &&
           start <= run.first_frame_time + START_AFTER_RUN;
}

// Runs 1, 3 and 4 become "1, 3 and 4"; a single run is just its index.
std::string run_list(const std::vector<const frame_run *> &runs)
{
    std::string text;
    for (size_t i = 0; i < runs.size(); ++i) {
        if (i > 0)
            text += i + 1 == runs.size() ? " and " : ", ";
        text += std::to_string(runs[i]->index);
    }
    return text;
}

} // namespace

frame_channels find_frame_channels(const xdf_stream &stream)
{
    frame_channels channels{channel_index(stream, CHANNEL_ROWS[FRAME_TIME_CHANNEL].label),
                            channel_index(stream, CHANNEL_ROWS[FRAME_NUMBER_CHANNEL].label)};
    // A stream without the channel table is read in the plug-in's sample order.
    if (channels.frame_time < 0)
        channels.frame_time = FRAME_TIME_CHANNEL;
    if (channels.frame_num < 0)
        channels.frame_num = FRAME_NUMBER_CHANNEL;
    return channels;
}

double frame_time_of(const xdf_stream &stream, const frame_channels &channels, size_t sample)
{
    return value_of(stream, sample, channels.frame_time);
}

int64_t frame_number_of(const xdf_stream &stream, const frame_channels &channels, size_t sample)
{
    // split_runs has checked that every value is a whole number the counter can hold.
    return static_cast<int64_t>(value_of(stream, sample, channels.frame_num));
}

// One pass over the samples, with run pointing at the open run, or null between runs. The numbers
// 0 1 2 2 0 1 give two runs: the first counts 1 to 2 and holds 2 for one extra sample, the second
// has only 1. When it returns false, out may already hold some of the runs and should not be used.
bool split_runs(const xdf_stream &stream, stream_runs &out, std::string &error)
{
    out = stream_runs{};
    const frame_channels channels = find_frame_channels(stream);
    out.channels = channels;
    const int dtime_channel = frame_dtime_channel(stream);
    const size_t samples = stream.time_stamps.size();
    std::vector<double> intervals;
    frame_run *run = nullptr;
    int64_t previous = 0;
    for (size_t i = 0; i < samples; ++i) {
        const double value = value_of(stream, i, channels.frame_num);
        const double time = value_of(stream, i, channels.frame_time);
        // Negated so that NaN, for which every comparison is false, is refused too. The upper
        // limit also makes the cast to int64_t below exact.
        if (!(value >= 0 && value <= INT32_MAX && value == std::floor(value))) {
            error = "sample " + std::to_string(i + 1) + " of the stream \"" + stream.name +
                    "\" has the frame_num " + format_number(value, "%g") + ", not a frame number";
            return false;
        }
        if (!std::isfinite(time)) {
            error = "sample " + std::to_string(i + 1) + " of the stream \"" + stream.name +
                    "\" has a frame_time that is not a finite number";
            return false;
        }
        // Finite stamps and offsets can still add up past what a double holds.
        const double lsl_time = corrected_time(stream, stream.time_stamps[i]);
        if (!std::isfinite(lsl_time)) {
            error = "sample " + std::to_string(i + 1) + " of the stream \"" + stream.name +
                    "\" has a time stamp that the clock offsets take past any finite time";
            return false;
        }
        const int64_t number = static_cast<int64_t>(value);
        // An idle sample closes the open run and belongs to none; it adds nothing to the intervals
        // either.
        if (number == 0) {
            run = nullptr;
            previous = 0;
            continue;
        }
        // An equal number stays in the run, as a pause repeats it. A fall without a 0 between
        // starts a new one: 7 8 3 splits before the 3.
        if (!run || number < previous) {
            frame_run fresh{};
            fresh.index = static_cast<int>(out.runs.size()) + 1;
            fresh.first_sample = i;
            fresh.first_number = number;
            fresh.first_lsl_time = lsl_time;
            fresh.first_frame_time = time;
            out.runs.push_back(fresh);
            // Taken anew after each push_back, which may move the runs and leave an older pointer
            // dangling.
            run = &out.runs.back();
        }
        // Numbers never fall within a run, so comparing with the last entry is enough to spot a
        // repeat, and the list stays strictly ascending, as the binary search in find_number
        // needs.
        if (run->numbers.empty() || run->numbers.back().number != number) {
            run->numbers.push_back({number, i});
        } else {
            // For 5 5 5 the list has one entry for 5, held_samples grows by 2 and held names 5
            // once.
            ++run->held_samples;
            if (run->held.empty() || run->held.back() != number)
                run->held.push_back(number);
        }
        run->last_sample = i;
        run->last_number = number;
        run->last_lsl_time = lsl_time;
        run->last_frame_time = time;
        previous = number;
        if (dtime_channel >= 0 && dtime_channel < stream.channel_count) {
            const double dtime = value_of(stream, i, dtime_channel);
            if (std::isfinite(dtime) && dtime > 0)
                intervals.push_back(dtime);
        }
    }
    if (!intervals.empty()) {
        // With an even count this is the upper of the two middle values: 10, 20, 30 and 40 ms give
        // 30 ms. nth_element puts just that value in its place, without a full sort.
        const auto middle = intervals.begin() + static_cast<std::ptrdiff_t>(intervals.size() / 2);
        std::nth_element(intervals.begin(), middle, intervals.end());
        out.frame_interval = *middle;
    }
    // Has to wait until the interval is known. A run first seen at number 301 with 0.02 s per
    // frame began 300 * 0.02 = 6 s before its first sample; with no interval, start_time stays at
    // first_frame_time.
    for (frame_run &r : out.runs) {
        r.start_time = r.first_frame_time;
        if (r.first_number > 1 && out.frame_interval > 0)
            r.start_time -= static_cast<double>(r.first_number - 1) * out.frame_interval;
    }
    return true;
}

// Needs the ascending order that split_runs keeps. On a miss, sample is left as it was.
bool find_number(const frame_run &run, int64_t number, size_t &sample)
{
    const auto found =
        std::lower_bound(run.numbers.begin(), run.numbers.end(), number,
                         [](const number_sample &s, int64_t n) { return s.number < n; });
    if (found == run.numbers.end() || found->number != number)
        return false;
    sample = found->sample;
    return true;
}

bool find_shown_time(const xdf_stream &stream, const stream_runs &runs, const frame_run &run,
                     int64_t number, double shown_time, size_t &sample)
{
    size_t at = 0;
    if (!find_number(run, number, at))
        return false;
    // Samples with the same number lie side by side in a run, so the walk can stop at the first
    // other number. The limit at last_sample keeps it out of the next run and within the stream's
    // values.
    for (; at <= run.last_sample && frame_number_of(stream, runs.channels, at) == number; ++at) {
        // Half a millisecond either way: a shown 12.345 fits 12.3452 but not 12.346.
        if (std::fabs(frame_time_of(stream, runs.channels, at) - shown_time) < SAME_MILLISECOND) {
            sample = at;
            return true;
        }
    }
    return false;
}

bool run_has_frame_time(const xdf_stream &stream, const stream_runs &runs, const frame_run &run,
                        double shown_time)
{
    // The wall clock may step back, so the run's samples are not searched by bisection.
    if (!std::isfinite(shown_time))
        return false;
    for (size_t i = run.first_sample; i <= run.last_sample; ++i) {
        if (std::fabs(frame_time_of(stream, runs.channels, i) - shown_time) < SAME_MILLISECOND &&
            frame_number_of(stream, runs.channels, i) > 0)
            return true;
    }
    return false;
}

// Evidence that the video lacks is skipped, but shown times or a start time that no candidate fits
// lead to a refusal, not to a choice by weaker evidence. The number tests at the end only express
// a preference and cannot empty the list.
bool choose_run(const xdf_stream &stream, const stream_runs &runs, const video_evidence &video,
                int forced, run_choice &choice, std::string &error)
{
    choice = run_choice{};
    if (runs.runs.empty()) {
        error = "the stream \"" + stream.name + "\" never counted a frame (every frame_num is 0)";
        choice.refusal = run_refusal::never_counted;
        return false;
    }
    // A forced run is checked against the number of runs only, not against the video, and leaves
    // how empty.
    if (forced != 0) {
        if (forced < 1 || static_cast<size_t>(forced) > runs.runs.size()) {
            error = "the stream \"" + stream.name + "\" has " + std::to_string(runs.runs.size()) +
                    " run" + (runs.runs.size() == 1 ? "" : "s") + ":\n" + describe_runs(runs);
            choice.refusal = run_refusal::no_such_run;
            return false;
        }
        choice.run = forced;
        choice.forced = true;
        return true;
    }
    // Every refusal from here on is for want of evidence: one run has to be given.
    choice.refusal = run_refusal::not_singled_out;
    const std::string listing = "; the stream \"" + stream.name + "\" has " +
                                std::to_string(runs.runs.size()) + " run" +
                                (runs.runs.size() == 1 ? "" : "s") + ":\n" + describe_runs(runs);
    if (video.first_number < 0) {
        error = "no frame number read in the video fits its neighbours" + listing;
        return false;
    }

    // Pointers into the caller's runs, which stay unchanged for the whole call.
    std::vector<const frame_run *> fitting;
    for (const frame_run &run : runs.runs) {
        if (overlaps_numbers(run, video))
            fitting.push_back(&run);
    }
    const std::string numbers =
        std::to_string(video.first_number) + " to " + std::to_string(video.last_number);
    if (fitting.empty()) {
        error = "no run of the stream has the frame numbers " + numbers + " read in the video" +
                listing;
        return false;
    }
    std::vector<std::string> reasons;
    // Returns a new list and leaves fitting alone, so that each step can decide what an empty
    // result means.
    auto narrow = [&fitting](auto keeps) {
        std::vector<const frame_run *> kept;
        for (const frame_run *run : fitting) {
            if (keeps(*run))
                kept.push_back(run);
        }
        return kept;
    };

    // The wall-clock time shown on the frames belongs to one run only.
    if (!video.shown_times.empty()) {
        const size_t shown = video.shown_times.size();
        const auto kept = narrow([&](const frame_run &run) {
            size_t matches = 0;
            for (const double time : video.shown_times)
                matches += run_has_frame_time(stream, runs, run, time) ? 1 : 0;
            // More than half of the times must be found, so a few misread ones do not rule out the
            // right run: of 4 times, 3 are enough and 2 are not.
            return matches * 2 > shown;
        });
        if (kept.empty()) {
            error = "the times on the video's Timestamp line are not the frame_time of any run "
                    "that has its frame numbers" +
                    listing;
            return false;
        }
        fitting = kept;
        reasons.push_back("its Timestamp line");
    }
    if (video.start_known) {
        const auto kept =
            narrow([&](const frame_run &run) { return fits_start(run, video.start_time); });
        if (kept.empty()) {
            error = "the recording started at " + local_time_text(video.start_time) +
                    " local time (" + video.start_source +
                    "), when no run with its frame numbers began" + listing;
            return false;
        }
        fitting = kept;
        reasons.push_back("the recording's start time (" + video.start_source + ")");
    }
    // By the numbers alone only to tell apart runs the stronger evidence left: a run that has
    // every number read, and then one whose length is the video's.
    if (fitting.size() > 1) {
        const auto holding =
            narrow([&](const frame_run &run) { return holds_numbers(run, video); });
        if (!holding.empty())
            fitting = holding;
    }
    if (fitting.size() > 1) {
        // With a run that ends at 1000, an expected last number of 998 passes and 997 does not. A
        // run seen from its number 1 also needs the video to begin by number 3; for one captured
        // midway the beginning tells nothing.
        const auto ending = narrow([&](const frame_run &run) {
            return std::llabs(run.last_number - video.expected_last) <= END_SLACK &&
                   (run.first_number > 1 || video.expected_first <= 1 + END_SLACK);
        });
        if (!ending.empty())
            fitting = ending;
    }
    // The list cannot be empty here, as each step above either returned or kept at least one run;
    // what is left to catch is several.
    if (fitting.size() != 1) {
        std::string missing;
        if (!video.start_known)
            missing += "; the video has no start time of its own (no creation_time, and its "
                       "name is not the host's default)";
        if (video.shown_times.empty())
            missing += "; no Timestamp line was read";
        error = "runs " + run_list(fitting) + " fit the frame numbers " + numbers +
                " read in the video" + (reasons.empty() ? "" : " and " + reasons.front()) +
                missing + listing;
        return false;
    }
    // Cleared only on success, so that each return above since the forced case carries
    // not_singled_out.
    choice.refusal = run_refusal::none;
    // The overlap of numbers was required of every candidate, so it always heads the list: "by its
    // frame numbers", or with one more reason "by its frame numbers and its Timestamp line".
    reasons.insert(reasons.begin(), "its frame numbers");
    choice.run = fitting.front()->index;
    choice.how = "by ";
    for (size_t i = 0; i < reasons.size(); ++i) {
        if (i > 0)
            choice.how += i + 1 == reasons.size() ? " and " : ", ";
        choice.how += reasons[i];
    }
    return true;
}

// The last newline is dropped, so the caller decides how the message ends. The check for an empty
// text matters because pop_back on an empty string is undefined.
std::string describe_runs(const stream_runs &runs)
{
    std::string text;
    for (const frame_run &run : runs.runs) {
        char line[256];
        std::snprintf(line, sizeof line,
                      "  run %d: LSL time %.6f to %.6f, %zu frames (numbers %" PRId64 " to %" PRId64
                      "), began %s local time\n",
                      run.index, run.first_lsl_time, run.last_lsl_time, run.numbers.size(),
                      run.first_number, run.last_number, local_time_text(run.start_time).c_str());
        text += line;
    }
    if (!text.empty())
        text.pop_back();
    return text;
}
