#include "align/video_scan.h"

#include "align/decode_beside.h"

namespace
{

frame_row unread_row(int64_t index, double time)
{
    frame_row row{};
    row.file_frame = index;
    row.time = time;
    row.number = -1;
    return row;
}

// Rows arrive out of order while scanning: a group's skipped frames are told before its key
// frame has left the decoder.
void place_row(std::vector<frame_row> &rows, const frame_row &row)
{
    const size_t at = static_cast<size_t>(row.file_frame);
    if (rows.size() <= at) {
        const size_t from = rows.size();
        rows.resize(at + 1);
        for (size_t k = from; k < at; ++k)
            rows[k] = unread_row(static_cast<int64_t>(k), -1.0);
    }
    rows[at] = row;
}

} // namespace

bool read_video_numbers(
    const std::string &path, number_reader &reader, bool every_frame, video_info &info,
    std::vector<frame_row> &rows, video_scan_result &result,
    const std::function<void(double time, int64_t rows)> &progress, std::string &error,
    const std::function<bool(const decoded_frame &frame, const frame_reading &reading,
                             frame_row &row)> &on_reading)
{
    result = video_scan_result{};
    result.scanned = !every_frame;
    bool scanning = !every_frame;
    // After the scan: the index of the key frame that showed the line. Frames up to it are
    // searched each, for the frame where the line first shows.
    int64_t shown_at = -1;
    // Nothing in the key frames: the frames of the last group, which no key frame after them
    // could show, are searched as any frames are while the line is not found (every few).
    bool last_group = false;
    auto on_frame = [&](const decoded_frame &frame) {
        if ((scanning && !last_group) || frame.index <= shown_at)
            search_next_frame(reader);
        const frame_reading reading = read_frame_number(reader, frame.picture);
        result.key_frames_searched += scanning && !last_group ? 1 : 0;
        frame_row row = unread_row(frame.index, frame.time);
        row.read = reading.read;
        row.number = reading.number;
        row.confidence = reading.confidence;
        row.time_read = reading.time_read;
        row.shown_time = reading.shown_time;
        const bool marked = on_reading && on_reading(frame, reading, row);
        place_row(rows, row);
        if (scanning && (reader_found_line(reader) || marked)) {
            scanning = false;
            shown_at = frame.index;
        }
        progress(frame.time, static_cast<int64_t>(rows.size()));
        return true;
    };
    const key_frame_scan scan{
        [&scanning]() { return scanning; },
        [&rows](int64_t index, double time) { place_row(rows, unread_row(index, time)); },
        [&](int64_t index) {
            rows.resize(static_cast<size_t>(index));
            last_group = scanning;
        }};
    const bool decoded = decode_video_beside(
        path, [&info](const video_info &i) { info = i; }, on_frame, result.truncated, error,
        every_frame ? nullptr : &scan);
    result.line_found = reader_found_line(reader);
    return decoded;
}
