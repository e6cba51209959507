#include "align/joiner.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "align/inference.h"
#include "frame_format/stream_format.h"

namespace
{

// Beyond this a presentation time gives no usable frame slot.
constexpr double MAX_SLOT = 1e15;
constexpr int64_t NO_SLOT = std::numeric_limits<int64_t>::min();

// The frame slot of a row: its presentation time in frames from the file's first frame.
int64_t slot_of(const std::vector<frame_row> &rows, size_t i, double frames_per_second)
{
    if (!(frames_per_second > 0) || !std::isfinite(frames_per_second))
        return rows[i].file_frame;
    const double slot = (rows[i].time - rows.front().time) * frames_per_second;
    if (!(std::fabs(slot) < MAX_SLOT))
        return NO_SLOT;
    return std::llround(slot);
}

bool is_candidate(const frame_row &row, int64_t slot)
{
    return row.read && row.number > 0 && row.number <= INT32_MAX && slot != NO_SLOT;
}

// Prefix maxima over ranks, with the index that reached each.
struct max_tree {
    std::vector<int64_t> value;
    std::vector<size_t> index;

    explicit max_tree(size_t size)
        : value(size + 1, std::numeric_limits<int64_t>::min()), index(size + 1, SIZE_MAX)
    {
    }
    void raise(size_t rank, int64_t v, size_t i)
    {
        for (size_t at = rank + 1; at < value.size(); at += at & (~at + 1)) {
            if (v > value[at]) {
                value[at] = v;
                index[at] = i;
            }
        }
    }
    void best_up_to(size_t rank, int64_t &v, size_t &i) const
    {
        v = std::numeric_limits<int64_t>::min();
        i = SIZE_MAX;
        for (size_t at = rank + 1; at > 0; at -= at & (~at + 1)) {
            if (value[at] > v) {
                v = value[at];
                i = index[at];
            }
        }
    }
};

} // namespace

bool is_frame_stream(const xdf_stream &stream)
{
    return stream.type == STREAM_TYPE;
}

bool choose_frame_stream(const xdf_file &file, const std::string &name,
                         const std::string &source_id, const xdf_stream *&chosen,
                         std::string &error, stream_refusal *why)
{
    chosen = nullptr;
    std::vector<const xdf_stream *> fitting;
    std::string seen;
    for (const xdf_stream &stream : file.streams) {
        if (!is_frame_stream(stream))
            continue;
        seen += "\n  name \"" + stream.name + "\", source id \"" + stream.source_id + "\"";
        if (!name.empty() && stream.name != name)
            continue;
        if (!source_id.empty() && stream.source_id != source_id)
            continue;
        fitting.push_back(&stream);
    }
    if (fitting.size() == 1) {
        const xdf_stream &stream = *fitting.front();
        const frame_channels channels = find_frame_channels(stream);
        if (!stream.kept ||
            stream.channel_count <= std::max(channels.frame_time, channels.frame_num) ||
            stream.channel_format == "string") {
            error = "the stream \"" + stream.name + "\" does not have the frame number channels";
            if (why)
                *why = stream_refusal::no_stream;
            return false;
        }
        chosen = &stream;
        if (why)
            *why = stream_refusal::none;
        return true;
    }
    stream_refusal refusal = stream_refusal::several;
    if (seen.empty()) {
        error = std::string("the XDF file has no stream of type \"") + STREAM_TYPE + "\"";
        refusal = stream_refusal::no_stream;
    } else if (fitting.empty()) {
        error = "no frame number stream has that name and source id; the file has:" + seen;
        refusal = stream_refusal::none_fits;
    } else {
        error = "the XDF file has several frame number streams:" + seen;
    }
    if (why)
        *why = refusal;
    return false;
}

double slot_rate(double file_rate, const xdf_stream &stream, const stream_runs &runs)
{
    const double host_rate = stream.nominal_rate;
    const bool file_known = file_rate > 0 && file_rate < 1000;
    const bool host_known = host_rate > 0 && host_rate < 1000;
    // A file converted to another rate still shows one number per host tick: its frames are
    // the ticks it kept or repeated. Within 1 % the rates are the same (29.97 against 30 is
    // not a conversion worth the host's coarser rate).
    if (host_known && (!file_known || std::fabs(file_rate / host_rate - 1.0) > 0.01))
        return host_rate;
    if (file_known)
        return file_rate;
    if (runs.frame_interval > 0 && 1.0 / runs.frame_interval < 1000)
        return 1.0 / runs.frame_interval;
    return 0;
}

void check_sequence(std::vector<frame_row> &rows, double frames_per_second)
{
    // Along the true numbers of a file, both the number and the slot minus the number (how far
    // the host's repeats have put the count behind the time) never decrease. The sequence kept
    // is the one with the most readings, less half a reading for every frame it claims the host
    // repeated: a run of misread digits cannot win against the readings around it.
    struct candidate {
        size_t row;
        int64_t number;
        int64_t lag;
    };
    std::vector<candidate> candidates;
    for (size_t i = 0; i < rows.size(); ++i) {
        rows[i].in_sequence = false;
        rows[i].confirmed = false;
        const int64_t slot = slot_of(rows, i, frames_per_second);
        if (is_candidate(rows[i], slot))
            candidates.push_back({i, rows[i].number, slot - rows[i].number});
    }
    if (candidates.empty())
        return;
    std::vector<int64_t> lags;
    for (const candidate &c : candidates)
        lags.push_back(c.lag);
    std::sort(lags.begin(), lags.end());
    lags.erase(std::unique(lags.begin(), lags.end()), lags.end());
    std::vector<size_t> order(candidates.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const candidate &x = candidates[a];
        const candidate &y = candidates[b];
        if (x.number != y.number)
            return x.number < y.number;
        if (x.lag != y.lag)
            return x.lag < y.lag;
        return x.row < y.row;
    });

    // In doubled units, so the half-reading penalty stays whole: a sequence ending at c scores
    // 2 per reading minus its growth in lag; stored is score plus lag, which makes the best
    // predecessor a plain prefix maximum over the lags.
    max_tree tree(lags.size());
    std::vector<int64_t> stored(candidates.size());
    std::vector<size_t> before(candidates.size(), SIZE_MAX);
    size_t best = SIZE_MAX;
    int64_t best_score = std::numeric_limits<int64_t>::min();
    for (const size_t c : order) {
        const size_t rank = static_cast<size_t>(
            std::lower_bound(lags.begin(), lags.end(), candidates[c].lag) - lags.begin());
        int64_t prior = 0;
        size_t prior_index = SIZE_MAX;
        tree.best_up_to(rank, prior, prior_index);
        const int64_t lag = candidates[c].lag;
        if (prior_index != SIZE_MAX && prior > lag) {
            stored[c] = prior + 2;
            before[c] = prior_index;
        } else {
            stored[c] = lag + 2;
        }
        tree.raise(rank, stored[c], c);
        const int64_t score = stored[c] - lag;
        if (score > best_score) {
            best_score = score;
            best = c;
        }
    }
    std::vector<size_t> sequence;
    for (size_t c = best; c != SIZE_MAX; c = before[c])
        sequence.push_back(c);
    std::reverse(sequence.begin(), sequence.end());
    for (size_t k = 0; k < sequence.size(); ++k) {
        const candidate &c = candidates[sequence[k]];
        rows[c.row].in_sequence = true;
        if (k == 0)
            continue;
        // Exactly one more per frame slot, across whatever was not read in between: the
        // strongest agreement two readings can have. A repeat alone confirms nothing, since
        // a misreading of the next number as the last one looks the same.
        const candidate &p = candidates[sequence[k - 1]];
        if (c.number > p.number && c.lag == p.lag) {
            rows[c.row].confirmed = true;
            rows[p.row].confirmed = true;
        }
    }
}

video_evidence sequence_evidence(const std::vector<frame_row> &rows, double frames_per_second,
                                 size_t max_shown)
{
    video_evidence video{};
    video.first_number = -1;
    video.last_number = -1;
    size_t first_fit = SIZE_MAX, last_fit = SIZE_MAX, first_counted = SIZE_MAX,
           last_counted = SIZE_MAX;
    std::vector<double> shown;
    for (size_t i = 0; i < rows.size(); ++i) {
        const frame_row &row = rows[i];
        if (!(row.read && row.number == 0)) {
            if (first_counted == SIZE_MAX)
                first_counted = i;
            last_counted = i;
        }
        if (row.time_read && std::isfinite(row.shown_time))
            shown.push_back(row.shown_time);
        if (!row.in_sequence)
            continue;
        if (first_fit == SIZE_MAX)
            first_fit = i;
        last_fit = i;
    }
    if (first_fit != SIZE_MAX) {
        video.first_number = rows[first_fit].number;
        video.last_number = rows[last_fit].number;
        const int64_t before = slot_of(rows, first_fit, frames_per_second) -
                               slot_of(rows, first_counted, frames_per_second);
        const int64_t after = slot_of(rows, last_counted, frames_per_second) -
                              slot_of(rows, last_fit, frames_per_second);
        video.expected_first = video.first_number - std::max<int64_t>(0, before);
        video.expected_last = video.last_number + std::max<int64_t>(0, after);
    }
    const size_t step = shown.size() > max_shown ? shown.size() / max_shown + 1 : 1;
    for (size_t i = 0; i < shown.size(); i += step)
        video.shown_times.push_back(shown[i]);
    return video;
}

namespace
{

// Whether the stream's own clock agrees that the ticks from one number to the other took as long
// as the file's presentation times between the two frames, to within half a frame: where the
// host missed ticks or its output showed stale frames, this is what vouches for a reading.
bool ticks_agree(const xdf_stream &stream, const stream_runs &runs, const frame_run &run,
                 const frame_row &a, const frame_row &b, double frames_per_second)
{
    size_t sa = 0, sb = 0;
    if (!(frames_per_second > 0) || b.number <= a.number || !find_number(run, a.number, sa) ||
        !find_number(run, b.number, sb))
        return false;
    const double wall =
        frame_time_of(stream, runs.channels, sb) - frame_time_of(stream, runs.channels, sa);
    const double presented = b.time - a.time;
    return std::fabs(wall - presented) <= 0.5 / frames_per_second;
}

} // namespace

alignment_summary join_frames(std::vector<frame_row> &rows, const xdf_stream &stream,
                              const stream_runs &runs, int run, double frames_per_second)
{
    alignment_summary summary{};
    summary.first_number = -1;
    summary.last_number = -1;
    summary.runs = static_cast<int>(runs.runs.size());
    const frame_run *chosen = run >= 1 && static_cast<size_t>(run) <= runs.runs.size()
                                  ? &runs.runs[static_cast<size_t>(run) - 1]
                                  : nullptr;
    summary.run = chosen ? run : 0;

    // Which readings to trust. The Timestamp line, when read, settles a reading either way: it
    // is drawn from the same tick as the number, so the two must agree to the millisecond. Else
    // a reading of the sequence needs a neighbour in it that confirms it, by one number per
    // frame slot or by the stream's clock; and a frame showing the same number as the frame
    // next to it is a frame the host output twice.
    const size_t count = rows.size();
    std::vector<char> accepted(count, 0);
    std::vector<char> witnessed(count, 0);
    std::vector<size_t> witness_sample(count, 0);
    std::vector<size_t> sequence;
    for (size_t i = 0; i < count; ++i) {
        if (rows[i].read && rows[i].number > 0 && rows[i].in_sequence)
            sequence.push_back(i);
    }
    for (size_t k = 0; k < sequence.size(); ++k) {
        const size_t i = sequence[k];
        bool ok = rows[i].confirmed;
        if (!ok && chosen && k > 0)
            ok = ticks_agree(stream, runs, *chosen, rows[sequence[k - 1]], rows[i],
                             frames_per_second);
        if (!ok && chosen && k + 1 < sequence.size())
            ok = ticks_agree(stream, runs, *chosen, rows[i], rows[sequence[k + 1]],
                             frames_per_second);
        accepted[i] = ok;
    }
    for (size_t i = 0; i < count; ++i) {
        const frame_row &row = rows[i];
        size_t ignored = 0;
        // A number the capture does not have cannot be witnessed: it stays unmatched.
        if (chosen && row.read && row.number > 0 && row.time_read &&
            find_number(*chosen, row.number, ignored)) {
            witnessed[i] = find_shown_time(stream, runs, *chosen, row.number, row.shown_time,
                                           witness_sample[i]);
            accepted[i] = witnessed[i];
        }
    }
    auto repeats = [&](size_t i, size_t next) {
        const int64_t a = slot_of(rows, i, frames_per_second);
        const int64_t b = slot_of(rows, next, frames_per_second);
        return accepted[next] && !rows[i].time_read && rows[i].read &&
               rows[i].number == rows[next].number && a != NO_SLOT && b != NO_SLOT &&
               std::llabs(a - b) == 1;
    };
    for (size_t i = 1; i < count; ++i) {
        if (!accepted[i] && repeats(i, i - 1))
            accepted[i] = 1;
    }
    for (size_t i = count; i-- > 1;) {
        if (!accepted[i - 1] && repeats(i - 1, i))
            accepted[i - 1] = 1;
    }

    size_t first_fit = SIZE_MAX, last_fit = 0;
    for (size_t i = 0; i < count; ++i) {
        if (accepted[i] && rows[i].number > 0) {
            first_fit = std::min(first_fit, i);
            last_fit = i;
        }
    }

    std::set<int64_t> seen;
    int64_t last_read = -1;
    for (size_t i = 0; i < count; ++i) {
        frame_row &row = rows[i];
        row.matched = false;
        row.doubtful = false;
        row.run = 0;
        row.by_timestamp = false;
        row.inferred = false;
        row.sample_number = 0;
        row.inferred_before = -1;
        row.inferred_after = -1;
        row.untimed = untimed_reason::none;
        ++summary.frames;
        if (!row.read) {
            ++summary.unreadable;
            continue;
        }
        ++summary.read;
        // Zero is what the counter shows while it does not count: the host may still write a
        // frame or two after it announced the end of the recording. No sample belongs to it,
        // and amid the counted frames it is a misreading.
        if (row.number == 0) {
            if (first_fit == SIZE_MAX || i < first_fit || i > last_fit) {
                ++summary.idle;
                row.untimed = untimed_reason::idle;
            } else {
                row.doubtful = true;
                ++summary.doubtful;
            }
            continue;
        }
        if (!accepted[i]) {
            row.doubtful = true;
            ++summary.doubtful;
            continue;
        }
        size_t sample = witness_sample[i];
        const bool have_sample =
            chosen && (witnessed[i] || find_number(*chosen, row.number, sample));
        row.repeated = !seen.insert(row.number).second;
        if (row.repeated)
            ++summary.repeated;
        if (last_read >= 0 && row.number < last_read)
            row.out_of_order = true;
        if (last_read >= 0 && row.number > last_read + 1)
            row.after_gap = true;
        last_read = row.number;
        if (have_sample) {
            row.matched = true;
            row.run = chosen->index;
            row.lsl_time = corrected_time(stream, stream.time_stamps[sample]);
            row.frame_time = frame_time_of(stream, runs.channels, sample);
            row.sample = sample;
            row.sample_number = row.number;
            ++summary.matched;
            if (witnessed[i])
                ++summary.time_confirmed;
        } else {
            row.untimed = chosen ? untimed_reason::not_in_run : untimed_reason::no_run;
        }
    }

    time_untrusted_frames(rows, stream, runs, chosen, frames_per_second);
    // A frame given its number by its neighbours or its Timestamp line closes the gap its
    // reading left: the next reading is after a gap only if numbers are missing after it.
    int64_t last_shown = -1;
    for (frame_row &row : rows) {
        const bool untrusted = row.by_timestamp || row.inferred;
        if (!untrusted && !(row.read && row.number > 0 && !row.doubtful))
            continue;
        const int64_t shown = untrusted ? row.sample_number : row.number;
        if (!untrusted && row.after_gap && last_shown >= 0 && shown <= last_shown + 1)
            row.after_gap = false;
        last_shown = shown;
    }
    for (const frame_row &row : rows) {
        // A number the file shows without its reading being trusted is in the file all the same.
        if (row.by_timestamp || row.inferred) {
            seen.insert(row.sample_number);
            if (row.by_timestamp)
                ++summary.by_timestamp;
            else
                ++summary.inferred;
        }
        if (row.matched)
            continue;
        ++summary.untimed;
        switch (row.untimed) {
        case untimed_reason::idle:
            ++summary.untimed_idle;
            break;
        case untimed_reason::not_in_run:
            ++summary.untimed_not_in_run;
            break;
        case untimed_reason::before_first_trusted:
            ++summary.untimed_before_first;
            break;
        case untimed_reason::after_last_trusted:
            ++summary.untimed_after_last;
            break;
        case untimed_reason::across_gap:
            ++summary.untimed_across_gap;
            break;
        case untimed_reason::reading_disagrees:
            ++summary.untimed_disagreeing;
            break;
        case untimed_reason::none:
        case untimed_reason::no_run:
            ++summary.untimed_no_run;
            break;
        }
    }
    if (!seen.empty()) {
        summary.first_number = *seen.begin();
        summary.last_number = *seen.rbegin();
        summary.numbers_missing =
            summary.last_number - summary.first_number + 1 - static_cast<int64_t>(seen.size());
    }
    if (chosen) {
        for (const number_sample &entry : chosen->numbers) {
            if (!seen.count(entry.number))
                ++summary.samples_without_frame;
        }
        summary.pauses = static_cast<int64_t>(chosen->held.size());
        summary.paused_samples = chosen->held_samples;
    }
    return summary;
}
