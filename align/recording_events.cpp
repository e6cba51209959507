// Reading the recording events and matching recordings to runs and videos.
#include "align/recording_events.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>

#include "align/joiner.h"
#include "align/xdf_reader.h"

namespace
{

// A small reader for the flat JSON objects of the events: string and integer values.
struct json_cursor {
    // Held by reference: the text must outlive the cursor.
    const std::string &text;
    size_t at;

    void skip_blanks()
    {
        while (at < text.size() && std::strchr(" \t\r\n", text[at]))
            at++;
    }
    // Moves on only when c is next after any blanks, so a caller can try one character and then
    // another at the same place.
    bool take(char c)
    {
        skip_blanks();
        if (at < text.size() && text[at] == c) {
            at++;
            return true;
        }
        return false;
    }
    // Reads exactly four hex digits, most significant first: 00e9 gives 14 * 16 + 9 = 233. After a
    // failure the cursor may have moved, so callers give up the whole text.
    bool hex4(unsigned long &code)
    {
        if (at + 4 > text.size())
            return false;
        code = 0;
        for (int i = 0; i < 4; i++) {
            const char c = text[at++];
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            if (digit < 0)
                return false;
            code = code * 16 + static_cast<unsigned long>(digit);
        }
        return true;
    }
    // Decodes a quoted string into out. It fails without an opening or closing quote or on an
    // unknown escape, and out may then hold the part read so far.
    bool string_value(std::string &out)
    {
        if (!take('"'))
            return false;
        out.clear();
        while (at < text.size()) {
            const char c = text[at++];
            if (c == '"')
                return true;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at >= text.size())
                return false;
            const char escaped = text[at++];
            const char *plain = std::strchr("\"\\/bfnrt", escaped);
            // strchr also finds the zero that ends its list, so the second test keeps a zero
            // character from passing as an escape.
            if (plain && escaped) {
                static const char replaced[] = "\"\\/\b\f\n\r\t";
                out += replaced[plain - "\"\\/bfnrt"];
            } else if (escaped == 'u') {
                unsigned long code = 0;
                if (!hex4(code))
                    return false;
                // Characters above 0xFFFF come as two escapes, a high and a low surrogate, each
                // carrying ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600. The
                // length test covers the backslash, the u and four digits.
                if (code >= 0xD800 && code <= 0xDBFF && at + 6 <= text.size() && text[at] == '\\' &&
                    text[at + 1] == 'u') {
                    at += 2;
                    unsigned long low = 0;
                    if (!hex4(low) || low < 0xDC00 || low > 0xDFFF)
                        return false;
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                }
                append_utf8(out, code);
            } else {
                return false;
            }
        }
        return false;
    }
    // Any other value, skipped: numbers, true, false, null (nested values are not expected).
    bool other_value(std::string &raw)
    {
        skip_blanks();
        const size_t start = at;
        while (at < text.size() && !std::strchr(",} \t\r\n", text[at]))
            at++;
        // Empty when a comma or brace follows at once, as in {"frame":}, which fails the parse.
        raw = text.substr(start, at - start);
        return !raw.empty();
    }
};

bool parse_integer(const std::string &raw, int64_t &value)
{
    if (raw.empty() || raw.size() > 19)
        return false;
    char *end = nullptr;
    const long long parsed = std::strtoll(raw.c_str(), &end, 10);
    // The whole text must be a number: 12.5, 1e3 and null leave characters unread and are refused.
    if (!end || *end)
        return false;
    value = parsed;
    return true;
}

// Seconds of slack between an event's stamp and the frame samples around it: the event is
// stamped when the host's front end announced it, the samples at the ticks.
constexpr double EVENT_SLACK_SECONDS = 5.0;
// How far a renamed file's frame count may differ from its stop's frame number: the host's
// muxer may leave out a frame or two at either end.
constexpr int64_t FRAME_COUNT_SLACK = 3;
// How far a file's modification time may lie from its recording's stop.
constexpr double MODIFIED_SLACK_SECONDS = 30.0;
// How much nearer to its stop than to any other a file's modification time must be.
constexpr double MODIFIED_MARGIN_SECONDS = 2.0;

// Picks the run whose start or stop lies nearest in time to the recording's, or 0 when none is
// closer than the slack. It needs the stop already read, since a stop's frame number rules out
// runs that end on another number.
int run_of(const event_recording &recording, const stream_runs &runs)
{
    int best = 0;
    // Starting at the slack with a strict comparison makes it an exclusive limit, and the first of
    // two equally near runs wins.
    double best_distance = EVENT_SLACK_SECONDS;
    for (const frame_run &run : runs.runs) {
        // A run that began with the capture may have lost its first numbers; a stop names the
        // last number exactly.
        if (recording.stopped && recording.last_frame >= 0 &&
            run.last_number != recording.last_frame)
            continue;
        // Starts are compared only when the run still has its number 1; otherwise the stops are.
        // With neither to compare, the distance equals the slack and the run is passed over. A
        // start at 100.0 and a run beginning at 100.4 give 0.4.
        const double distance =
            recording.started && run.first_number == 1
                ? std::fabs(run.first_lsl_time - recording.start_time)
                : (recording.stopped ? std::fabs(run.last_lsl_time - recording.stop_time)
                                     : EVENT_SLACK_SECONDS);
        if (distance < best_distance) {
            best_distance = distance;
            best = run.index;
        }
    }
    return best;
}

} // namespace

bool parse_recording_event(const std::string &text, recording_event_text &event)
{
    event = recording_event_text{};
    // Stays -1 when the event has no frame number.
    event.frame = -1;
    json_cursor cursor{text, 0};
    if (!cursor.take('{'))
        return false;
    // An empty object is refused here, as the loop below expects a key first.
    if (cursor.take('}'))
        return false;
    do {
        std::string key;
        if (!cursor.string_value(key) || !cursor.take(':'))
            return false;
        cursor.skip_blanks();
        // The opening quote is only looked at, because string_value takes it itself.
        if (cursor.at < text.size() && text[cursor.at] == '"') {
            std::string value;
            if (!cursor.string_value(value))
                return false;
            if (key == "event")
                event.event = value;
            else if (key == "output")
                event.output = value;
            else if (key == "path")
                event.path = value;
        } else {
            std::string raw;
            if (!cursor.other_value(raw))
                return false;
            // A frame that is not an integer spoils the whole event, while other unquoted values
            // are skipped unchecked. When a key is repeated, the last value stays.
            if (key == "frame" && !parse_integer(raw, event.frame))
                return false;
        }
    } while (cursor.take(','));
    if (!cursor.take('}'))
        return false;
    cursor.skip_blanks();
    // Text after the closing brace, or an event without a name, makes the result false.
    return cursor.at == text.size() && !event.event.empty();
}

bool is_events_stream(const xdf_stream &stream)
{
    const size_t suffix = std::strlen(EVENTS_SOURCE_ID_SUFFIX);
    // The size is compared first because the subtraction would wrap for a shorter id. For
    // "cam-events", 10 characters less 7 starts the comparison at 3.
    return stream.channel_format == "string" && stream.source_id.size() >= suffix &&
           stream.source_id.compare(stream.source_id.size() - suffix, suffix,
                                    EVENTS_SOURCE_ID_SUFFIX) == 0;
}

// The result points into file.streams, so it is valid only while that vector is unchanged. For the
// source id "cam" it looks for "cam-events" among the kept streams and returns the first.
const xdf_stream *find_events_stream(const xdf_file &file, const xdf_stream &frame_stream)
{
    const std::string wanted = frame_stream.source_id + EVENTS_SOURCE_ID_SUFFIX;
    for (const xdf_stream &stream : file.streams)
        if (stream.kept && is_events_stream(stream) && stream.source_id == wanted)
            return &stream;
    return nullptr;
}

std::vector<event_recording> read_event_recordings(const xdf_stream &events,
                                                   const xdf_stream &frame_stream,
                                                   const stream_runs &runs)
{
    (void)frame_stream;
    std::vector<event_recording> recordings;
    // Whether the last recording in the list still takes events: set by a start or by a first
    // event without one, cleared by a stop.
    bool open = false;
    const size_t channels =
        events.channel_count > 0 ? static_cast<size_t>(events.channel_count) : 1;
    for (size_t sample = 0; sample < events.time_stamps.size(); sample++) {
        // Texts lie sample after sample with all channels together, so this indexes each sample's
        // first channel. With 2 channels, sample 3 is at 6.
        if (sample * channels >= events.texts.size())
            break;
        recording_event_text event;
        // A text that cannot be read is skipped and leaves the recording it falls in unchanged.
        if (!parse_recording_event(events.texts[sample * channels], event))
            continue;
        // Run times are compared with this stamp, so it is given the stream's clock correction
        // first.
        const double stamp = corrected_time(events, events.time_stamps[sample]);
        if (event.event == "started") {
            // A second start without a stop between leaves the earlier recording as it is, with
            // stopped false, and begins another.
            event_recording recording{};
            recording.path = event.path;
            recording.output = event.output;
            recording.started = true;
            recording.start_time = stamp;
            recording.last_frame = -1;
            recordings.push_back(recording);
            open = true;
            continue;
        }
        // The capture began after the start: the events from here on tell of that recording.
        if (!open) {
            event_recording recording{};
            recording.path = event.path;
            recording.output = event.output;
            recording.last_frame = -1;
            recordings.push_back(recording);
            open = true;
        }
        // Taken after the push above, which may move the vector's elements.
        event_recording &recording = recordings.back();
        if (recording.path.empty())
            recording.path = event.path;
        if (event.event == "paused") {
            recording.pauses++;
        } else if (event.event == "stopped") {
            recording.stopped = true;
            recording.stop_time = stamp;
            // A stop without a frame number leaves -1 here, and run_of then goes by time alone.
            recording.last_frame = event.frame;
            open = false;
        }
    }
    // Runs are matched after the last event is read, since the stop time and last frame may arrive
    // long after the start.
    for (event_recording &recording : recordings)
        recording.run = run_of(recording, runs);
    return recordings;
}

std::string file_name_of(const std::string &path)
{
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Finds the frame sample nearest to lsl_time and adds the remaining difference to that sample's
// wall time. If the sample is at LSL 100.0 and wall time 5000.0, then 100.3 gives 5000.3. Scans
// all samples on each call.
double wall_time_of(const xdf_stream &frame_stream, const stream_runs &runs, double lsl_time)
{
    size_t nearest = 0;
    double best = INFINITY;
    for (size_t sample = 0; sample < frame_stream.time_stamps.size(); sample++) {
        const double distance =
            std::fabs(corrected_time(frame_stream, frame_stream.time_stamps[sample]) - lsl_time);
        if (distance < best) {
            best = distance;
            nearest = sample;
        }
    }
    // Must come before the lookups below, which would read sample 0 of an empty stream.
    if (frame_stream.time_stamps.empty())
        return 0.0;
    return frame_time_of(frame_stream, runs.channels, nearest) +
           (lsl_time - corrected_time(frame_stream, frame_stream.time_stamps[nearest]));
}

// Tries the file name first, then the frame count, then the modification time among recordings
// with a fitting count. Recordings without a run are left out at both stages, so an index returned
// here leads to a run of 1 or more. how is written only on success.
int find_video_recording(const std::vector<event_recording> &recordings,
                         const xdf_stream &frame_stream, const stream_runs &runs,
                         const video_file_facts &video, std::string &how)
{
    const std::string name = file_name_of(video.path);
    int by_name = -1;
    for (size_t i = 0; i < recordings.size(); i++) {
        if (recordings[i].run > 0 && !recordings[i].path.empty() &&
            file_name_of(recordings[i].path) == name) {
            // The host writes a new name per recording; should one name come twice (a file
            // overwritten), the last recording wrote the file there is now.
            by_name = static_cast<int>(i);
        }
    }
    if (by_name >= 0) {
        how = "by the recording events (the start names \"" + name + "\")";
        return by_name;
    }
    // Renamed: the frame count, and where several recordings have it, the modification time.
    std::vector<int> by_frames;
    for (size_t i = 0; i < recordings.size(); i++) {
        const event_recording &recording = recordings[i];
        // A stop at frame 1000 fits files of 997 to 1003 frames. An unknown count of -1 fits
        // nothing, so a renamed file then stays unmatched.
        if (recording.run > 0 && recording.stopped && video.frames >= 0 &&
            std::llabs(recording.last_frame - video.frames) <= FRAME_COUNT_SLACK)
            by_frames.push_back(static_cast<int>(i));
    }
    // The file is closed a moment after the stop: the nearest stop, when no other is nearly as
    // near.
    std::vector<int> by_time;
    if (by_frames.size() > 1 && video.modified > 0) {
        int nearest = -1;
        double nearest_distance = INFINITY;
        double runner_up = INFINITY;
        // Keeps the two smallest distances. On a tie the later one becomes the runner-up, the gap
        // is 0 and neither is accepted.
        for (int i : by_frames) {
            const double stop =
                wall_time_of(frame_stream, runs, recordings[static_cast<size_t>(i)].stop_time);
            const double distance = std::fabs(video.modified - stop);
            if (distance < nearest_distance) {
                runner_up = std::min(runner_up, nearest_distance);
                nearest_distance = distance;
                nearest = i;
            } else {
                runner_up = std::min(runner_up, distance);
            }
        }
        // Distances of 1.2 and 40 seconds pass with a gap of 38.8; 1.2 and 2.5 do not, as 1.3 is
        // below the margin.
        if (nearest >= 0 && nearest_distance <= MODIFIED_SLACK_SECONDS &&
            runner_up - nearest_distance >= MODIFIED_MARGIN_SECONDS)
            by_time.push_back(nearest);
    }
    // One fit by frame count is enough. Otherwise by_time decides, and it holds one index at most
    // and stays empty when no count fitted.
    const std::vector<int> &fitting = by_frames.size() == 1 ? by_frames : by_time;
    if (fitting.size() == 1) {
        how = std::string("by the recording events (a renamed file: its frame count") +
              (&fitting == &by_time ? " and modification time" : "") +
              " match the recording of \"" +
              file_name_of(recordings[static_cast<size_t>(fitting[0])].path) + "\")";
        return fitting[0];
    }
    return -1;
}

bool is_frame_or_events_stream(const xdf_stream &stream)
{
    return is_frame_stream(stream) || is_events_stream(stream);
}

// Joins the steps: find the events stream, read its recordings, match the video to one. On false,
// choice is left untouched for the caller's other evidence.
bool choose_run_by_events(const xdf_file &file, const xdf_stream &frame_stream,
                          const stream_runs &runs, const std::string &video_path,
                          int64_t video_frames, run_choice &choice)
{
    const xdf_stream *events = find_events_stream(file, frame_stream);
    if (!events)
        return false;
    const std::vector<event_recording> recordings =
        read_event_recordings(*events, frame_stream, runs);
    video_file_facts video{video_path, video_frames, 0.0};
    struct stat status {
    };
    // If the file cannot be examined, modified stays 0.0, which turns off matching by time but not
    // by name or frame count.
    if (stat(video_path.c_str(), &status) == 0)
        video.modified = static_cast<double>(status.st_mtime);
    std::string how;
    const int found = find_video_recording(recordings, frame_stream, runs, video, how);
    if (found < 0)
        return false;
    choice.run = recordings[static_cast<size_t>(found)].run;
    choice.how = how;
    return true;
}
