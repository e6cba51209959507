// libFuzzer target: kelvane-align's XDF reading and everything after it on any bytes: the chunk
// reader, the frame stream's choice and runs, the run choice, the sequence check, the join and
// the CSV, and the recording events beside the stream. The frames "read" off the video are made
// from the stream's own numbers, a few of them disturbed by the input, so the join meets the runs
// the file holds. Whatever the bytes, nothing may crash, read out of bounds, overflow a conversion,
// or reach the CSV as nan or inf.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "align/joiner.h"
#include "align/recording_events.h"
#include "align/report.h"
#include "align/runs.h"
#include "align/xdf_reader.h"

namespace
{

constexpr size_t MAX_ROWS = 2048;

void require_finite(double value)
{
    if (!std::isfinite(value)) {
        std::fprintf(stderr, "a joined row has a non-finite time\n");
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    xdf_file file;
    std::string error;
    if (!parse_xdf(data, size, file, error, is_frame_or_events_stream))
        return 0;
    const xdf_stream *stream = nullptr;
    if (!choose_frame_stream(file, "", "", stream, error))
        return 0;
    stream_runs runs;
    if (!split_runs(*stream, runs, error))
        return 0;

    std::vector<frame_row> rows;
    const size_t samples = std::min(stream->time_stamps.size(), MAX_ROWS);
    for (size_t i = 0; i < samples; ++i) {
        frame_row row{};
        row.file_frame = static_cast<int64_t>(i);
        row.time = static_cast<double>(i) / 30.0;
        row.read = true;
        row.number = frame_number_of(*stream, runs.channels, i);
        // The input's bytes decide which frames are misread or unread (their time then left to
        // the frames around them), and which show a Timestamp line.
        const uint8_t noise = data[i % size];
        if (noise % 7 == 0)
            row.number += noise;
        if (noise % 11 == 0)
            row.read = false;
        if (noise % 5 == 0) {
            row.time_read = true;
            row.shown_time = frame_time_of(*stream, runs.channels, i) + (noise % 2) * 0.01;
        }
        rows.push_back(row);
    }
    check_sequence(rows, 30.0);
    video_evidence evidence = sequence_evidence(rows, 30.0);
    evidence.start_known = size % 3 == 0;
    evidence.start_time = runs.runs.empty() ? 0.0 : runs.runs.back().first_frame_time;
    evidence.start_source = "file name";
    // The recording events beside the stream, when the bytes hold any, choose first.
    if (const xdf_stream *events = find_events_stream(file, *stream)) {
        const std::vector<event_recording> recordings =
            read_event_recordings(*events, *stream, runs);
        std::string how;
        const video_file_facts video = {"video.mkv", static_cast<int64_t>(samples),
                                        static_cast<double>(size)};
        const int found = find_video_recording(recordings, *stream, runs, video, how);
        if (found >= static_cast<int>(recordings.size()))
            std::abort();
    }
    run_choice choice;
    if (!choose_run(*stream, runs, evidence, 0, choice, error))
        choice.run = runs.runs.empty() ? 0 : 1;
    join_frames(rows, *stream, runs, choice.run, 30.0);
    for (const frame_row &row : rows) {
        if (row.matched) {
            require_finite(row.lsl_time);
            require_finite(row.frame_time);
            if (row.sample >= stream->time_stamps.size()) {
                std::fprintf(stderr, "a joined row names a sample the stream does not have\n");
                std::abort();
            }
        }
    }
    std::string ignored;
    write_frame_csv("/dev/null", rows, ignored);
    describe_runs(runs);
    return 0;
}
