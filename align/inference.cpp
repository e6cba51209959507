#include "align/inference.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

namespace
{

// The Timestamp line prints frame_time to the microsecond; the plug-in keeps it to the
// millisecond.
constexpr double SAME_MILLISECOND = 0.0005;
// Beyond this a presentation time gives no usable frame slot.
constexpr double MAX_SLOTS = 1e9;

bool wants_time(const frame_row &row)
{
    return !row.matched && (!row.read || row.doubtful);
}

// Whole frame slots from a to b; false where the presentation times give none.
bool slots_between(const frame_row &a, const frame_row &b, double frames_per_second, int64_t &slots)
{
    const double span = (b.time - a.time) * frames_per_second;
    if (!(std::fabs(span) < MAX_SLOTS))
        return false;
    slots = std::llround(span);
    return true;
}

// Whether the stream's clock from the anchor's sample to this one took as long as the file's
// presentation times from the anchor's frame to this frame, to within half a tick.
bool ticks_match(const xdf_stream &stream, const stream_runs &runs, const frame_row &anchor,
                 const frame_row &row, size_t sample, double tick)
{
    const double wall = frame_time_of(stream, runs.channels, sample) - anchor.frame_time;
    return std::fabs(wall - (row.time - anchor.time)) <= 0.5 * tick;
}

void give_time(frame_row &row, const xdf_stream &stream, const stream_runs &runs,
               const frame_run &run, size_t sample)
{
    row.matched = true;
    row.run = run.index;
    row.sample = sample;
    row.sample_number = frame_number_of(stream, runs.channels, sample);
    row.lsl_time = corrected_time(stream, stream.time_stamps[sample]);
    row.frame_time = frame_time_of(stream, runs.channels, sample);
    row.untimed = untimed_reason::none;
}

// The trusted rows: those joined so far.
std::vector<size_t> trusted_rows(const std::vector<frame_row> &rows)
{
    std::vector<size_t> trusted;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].matched)
            trusted.push_back(i);
    }
    return trusted;
}

void join_by_timestamp(std::vector<frame_row> &rows, const xdf_stream &stream,
                       const stream_runs &runs, const frame_run &run, double tick)
{
    bool any = false;
    for (const frame_row &row : rows)
        any = any || (!row.matched && !row.read && row.time_read);
    if (!any)
        return;
    // The run's samples by frame_time: the wall clock may step back, so they are sorted here.
    std::vector<std::pair<double, size_t>> by_time;
    for (size_t s = run.first_sample; s <= run.last_sample; ++s) {
        if (frame_number_of(stream, runs.channels, s) > 0)
            by_time.push_back({frame_time_of(stream, runs.channels, s), s});
    }
    std::sort(by_time.begin(), by_time.end());
    const std::vector<size_t> trusted = trusted_rows(rows);
    for (size_t i = 0; i < rows.size(); ++i) {
        frame_row &row = rows[i];
        if (row.matched || row.read || !row.time_read || !std::isfinite(row.shown_time))
            continue;
        const auto from =
            std::lower_bound(by_time.begin(), by_time.end(),
                             std::make_pair(row.shown_time - SAME_MILLISECOND, size_t{0}));
        auto to = from;
        while (to != by_time.end() && to->first < row.shown_time + SAME_MILLISECOND)
            ++to;
        // Two samples at one millisecond cannot be told apart by the line.
        if (to - from != 1)
            continue;
        const size_t sample = from->second;
        const int64_t number = frame_number_of(stream, runs.channels, sample);
        // One reading alone can be a misreading that names another tick: the trusted frames
        // on either side must be in order with it, and the nearer of them agree with its
        // presentation time.
        const auto after = std::upper_bound(trusted.begin(), trusted.end(), i);
        const frame_row *next = after == trusted.end() ? nullptr : &rows[*after];
        const frame_row *previous = after == trusted.begin() ? nullptr : &rows[*(after - 1)];
        if ((previous && (previous->sample_number > number || previous->sample > sample)) ||
            (next && (next->sample_number < number || next->sample < sample)))
            continue;
        const frame_row *nearer = previous;
        if (!nearer || (next && next->time - row.time < row.time - previous->time))
            nearer = next;
        if (!nearer || !ticks_match(stream, runs, *nearer, row, sample, tick))
            continue;
        give_time(row, stream, runs, run, sample);
        row.by_timestamp = true;
    }
}

// The samples of the frames from trusted row a to trusted row b, when nothing between them could
// hide a drop, a repeat or a pause (see the header); empty otherwise.
std::vector<size_t> plain_span(const std::vector<frame_row> &rows, size_t a, size_t b,
                               const xdf_stream &stream, const stream_runs &runs,
                               const frame_run &run, double frames_per_second, double tick)
{
    const frame_row &first = rows[a];
    const frame_row &last = rows[b];
    const int64_t frames = static_cast<int64_t>(b - a);
    if (last.sample_number - first.sample_number != frames)
        return {};
    std::vector<size_t> samples{first.sample};
    for (int64_t k = 1; k <= frames; ++k) {
        const frame_row &row = rows[a + static_cast<size_t>(k)];
        int64_t slots = 0;
        if (!slots_between(first, row, frames_per_second, slots) || slots != k)
            return {};
        // The next sample of the stream, not merely the next number's: a sample between would
        // be the number held, a pause.
        const size_t sample = samples.back() + 1;
        if (sample > run.last_sample ||
            frame_number_of(stream, runs.channels, sample) != first.sample_number + k)
            return {};
        const double step = frame_time_of(stream, runs.channels, sample) -
                            frame_time_of(stream, runs.channels, samples.back());
        if (!(std::fabs(step - tick) <= 0.5 * tick) ||
            !ticks_match(stream, runs, first, row, sample, tick))
            return {};
        samples.push_back(sample);
    }
    if (samples.back() != last.sample)
        return {};
    return samples;
}

} // namespace

void time_untrusted_frames(std::vector<frame_row> &rows, const xdf_stream &stream,
                           const stream_runs &runs, const frame_run *run, double frames_per_second)
{
    const bool usable = run && frames_per_second > 0 && std::isfinite(frames_per_second);
    if (usable)
        join_by_timestamp(rows, stream, runs, *run, 1.0 / frames_per_second);

    const std::vector<size_t> trusted = trusted_rows(rows);
    for (size_t i = 0; i < rows.size(); ++i) {
        if (!wants_time(rows[i]))
            continue;
        if (!run)
            rows[i].untimed = untimed_reason::no_run;
        else if (trusted.empty() || i < trusted.front())
            rows[i].untimed = untimed_reason::before_first_trusted;
        else
            rows[i].untimed = untimed_reason::after_last_trusted;
    }
    if (!usable)
        return;
    const double tick = 1.0 / frames_per_second;
    for (size_t t = 1; t < trusted.size(); ++t) {
        const size_t a = trusted[t - 1];
        const size_t b = trusted[t];
        bool wanted = false;
        for (size_t i = a + 1; i < b; ++i)
            wanted = wanted || wants_time(rows[i]);
        if (!wanted)
            continue;
        const std::vector<size_t> samples =
            plain_span(rows, a, b, stream, runs, *run, frames_per_second, tick);
        for (size_t i = a + 1; i < b; ++i) {
            frame_row &row = rows[i];
            if (!wants_time(row))
                continue;
            if (samples.empty()) {
                row.untimed = untimed_reason::across_gap;
                continue;
            }
            const size_t sample = samples[i - a];
            // A doubtful reading of a number its neighbours show or bound may be right: the
            // frame before handed over once more, say, which no tick shows. One outside them
            // is a misreading and says nothing.
            const int64_t number = frame_number_of(stream, runs.channels, sample);
            if (row.read && row.number != number && row.number >= rows[a].sample_number &&
                row.number <= rows[b].sample_number) {
                row.untimed = untimed_reason::reading_disagrees;
                continue;
            }
            give_time(row, stream, runs, *run, sample);
            row.inferred = true;
            row.inferred_before = rows[a].file_frame;
            row.inferred_after = rows[b].file_frame;
        }
    }
}
