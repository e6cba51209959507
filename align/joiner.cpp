#include "align/joiner.h"

#include <algorithm>
#include <set>
#include <unordered_map>

namespace
{

const char *const FRAME_STREAM_TYPE = "OBS frame numbers";

} // namespace

frame_channels find_frame_channels(const xdf_stream &stream)
{
    frame_channels channels{channel_index(stream, "frame_time"),
                            channel_index(stream, "frame_num")};
    if (channels.frame_time < 0)
        channels.frame_time = 0;
    if (channels.frame_num < 0)
        channels.frame_num = 1;
    return channels;
}

bool choose_frame_stream(const xdf_file &file, const std::string &name,
                         const std::string &source_id, const xdf_stream *&chosen,
                         std::string &error)
{
    chosen = nullptr;
    std::vector<const xdf_stream *> fitting;
    std::string seen;
    for (const xdf_stream &stream : file.streams) {
        if (stream.type != FRAME_STREAM_TYPE)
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
        if (stream.channel_count <= std::max(channels.frame_time, channels.frame_num) ||
            stream.channel_format == "string") {
            error = "the stream \"" + stream.name + "\" does not have the frame number channels";
            return false;
        }
        chosen = &stream;
        return true;
    }
    if (seen.empty()) {
        error = std::string("the XDF file has no stream of type \"") + FRAME_STREAM_TYPE + "\"";
    } else if (fitting.empty()) {
        error = "no frame number stream has that name and source id; the file has:" + seen;
    } else {
        error = "the XDF file has several frame number streams; choose one with --stream-name "
                "or --source-id:" +
                seen;
    }
    return false;
}

alignment_summary join_frames(std::vector<frame_row> &rows, const xdf_stream &stream)
{
    alignment_summary summary{};
    summary.first_number = -1;
    summary.last_number = -1;
    const frame_channels channels = find_frame_channels(stream);
    const size_t width = static_cast<size_t>(stream.channel_count);
    const size_t samples = stream.time_stamps.size();

    // A number's first sample is the tick that drew it; while the recording is paused the
    // counter holds and further samples repeat the number.
    std::unordered_map<int64_t, size_t> first_sample;
    int64_t previous = -1;
    int64_t run = 0;
    for (size_t i = 0; i < samples; ++i) {
        const int64_t number = static_cast<int64_t>(stream.values[i * width + channels.frame_num]);
        first_sample.emplace(number, i);
        if (number > 0 && number == previous) {
            ++summary.paused_samples;
            if (++run == 1)
                ++summary.pauses;
        } else {
            run = 0;
        }
        previous = number;
    }

    std::set<int64_t> seen;
    int64_t last_read = -1;
    for (frame_row &row : rows) {
        ++summary.frames;
        if (!row.read) {
            ++summary.unreadable;
            continue;
        }
        ++summary.read;
        // Zero is what the counter shows while it does not count: the host may still write a
        // frame or two after it announced the end of the recording. No sample belongs to it.
        if (row.number == 0) {
            ++summary.idle;
            continue;
        }
        row.repeated = !seen.insert(row.number).second;
        if (row.repeated)
            ++summary.repeated;
        if (last_read >= 0 && row.number < last_read)
            row.out_of_order = true;
        if (last_read >= 0 && row.number > last_read + 1)
            row.after_gap = true;
        last_read = row.number;
        const auto found = first_sample.find(row.number);
        if (found != first_sample.end()) {
            const size_t i = found->second;
            row.matched = true;
            row.lsl_time = corrected_time(stream, stream.time_stamps[i]);
            row.frame_time = stream.values[i * width + channels.frame_time];
            ++summary.matched;
        }
    }
    if (!seen.empty()) {
        summary.first_number = *seen.begin();
        summary.last_number = *seen.rbegin();
        summary.numbers_missing =
            summary.last_number - summary.first_number + 1 - static_cast<int64_t>(seen.size());
    }
    for (const auto &entry : first_sample) {
        if (entry.first > 0 && !seen.count(entry.first))
            ++summary.samples_without_frame;
    }
    return summary;
}
