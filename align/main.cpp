// kelvane-align: the LSL time of every frame of a recording, from the frame number the overlay
// burned into it and the frame-number stream an LSL recorder saved as XDF.
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "align/frame_code_reader.h"
#include "align/joiner.h"
#include "align/number_reader.h"
#include "align/recording_events.h"
#include "align/options.h"
#include "align/platform.h"
#include "align/recording_start.h"
#include "align/report.h"
#include "align/runs.h"
#include "align/session.h"
#include "align/video_reader.h"
#include "align/video_scan.h"
#include "align/xdf_reader.h"

namespace
{

// Takes one video and one XDF file through a fixed order: options, stream, runs, the scan of the
// video, the choice of a run, then the join and the CSV. What can be refused without the video is
// refused first, since the scan is the long step. The scan's callbacks fill rows and code_tally,
// and the choice and the join draw on both. The CSV is written before the checks that end in
// status 1, so that status still leaves a file to look at.
constexpr int EXIT_NOTHING_MATCHED = 1;
// Covers more than the arguments: also a video that cannot be decoded, a run that cannot be told
// and a CSV that cannot be written.
constexpr int EXIT_BAD_INPUT = 2;

// Draws on stderr, so it never mixes with a CSV sent to stdout.
struct progress_bar {
    bool shown = false;
    std::chrono::steady_clock::time_point last{};

    void update(double time, double duration, int64_t frames)
    {
        const auto now = std::chrono::steady_clock::now();
        // At most ten drawings a second, however fast frames are decoded.
        if (now - last < std::chrono::milliseconds(100))
            return;
        last = now;
        shown = true;
        const int width = 40;
        // An unknown duration of 0 gives an empty bar, and a time past the end is held at 100%. At
        // 30 s of 120 s the part is 0.25, so 10 of the 40 cells are filled.
        const double part = duration > 0 ? std::min(1.0, std::max(0.0, time / duration)) : 0.0;
        const int filled = static_cast<int>(part * width);
        // The carriage return without a newline makes each drawing overwrite the one before.
        std::fprintf(stderr, "\r[%s%s] %3d%%  %lld frames", std::string(filled, '#').c_str(),
                     std::string(width - filled, ' ').c_str(), static_cast<int>(part * 100),
                     static_cast<long long>(frames));
        std::fflush(stderr);
    }
    void finish()
    {
        // Clears the bar's line so that the next message starts on an empty one; if nothing was
        // drawn, no escape codes are sent to a redirected stderr.
        if (shown)
            std::fputs("\r\033[K", stderr);
    }
};

// Whether writing to path would overwrite the file at other: the same name, or the same file by
// another name (a link, or a path spelt differently).
bool same_file(const std::string &path, const std::string &other)
{
    // Names are compared first, so equal names count as the same file whatever the file system
    // says.
    return path == other || same_existing_file(path, other);
}

} // namespace

int main(int argc, char **argv)
{
    // Asked before parse_options, which accepts nothing but exactly two files.
    if (session_requested(argc, argv))
        return align_session(argc, argv);
    align_options o;
    std::string error;
    switch (parse_options(argc, argv, o, error)) {
    case options_result::RUN:
        break;
    case options_result::DONE:
        return 0;
    case options_result::BAD:
        std::fprintf(stderr, "kelvane-align: %s\n", error.c_str());
        print_usage(stderr);
        return EXIT_BAD_INPUT;
    }

    // Done before the output is opened, as opening it for writing would already destroy the input.
    // With "-" there is no file to overwrite.
    if (o.csv != "-") {
        const std::pair<const char *, const std::string *> inputs[] = {
            {"video", &o.video}, {"XDF file", &o.xdf}, {"font", &o.font}};
        for (const auto &input : inputs) {
            if (same_file(o.csv, *input.second)) {
                std::fprintf(stderr,
                             "kelvane-align: the output %s is the %s; it would be overwritten\n",
                             o.csv.c_str(), input.first);
                return EXIT_BAD_INPUT;
            }
        }
    }

    xdf_file xdf;
    // The filter lets the recording events through as well, because choose_run_by_events looks for
    // them in the same xdf later.
    if (!read_xdf(o.xdf, xdf, error, is_frame_or_events_stream)) {
        std::fprintf(stderr, "kelvane-align: %s\n", error.c_str());
        return EXIT_BAD_INPUT;
    }
    // Reading succeeded here, yet a cut XDF file is refused, while a cut video further down is
    // used as far as it goes.
    if (xdf.truncated) {
        std::fprintf(stderr,
                     "kelvane-align: %s: the XDF file is truncated (it ends inside a chunk)\n",
                     o.xdf.c_str());
        return EXIT_BAD_INPUT;
    }
    const xdf_stream *stream = nullptr;
    stream_refusal stream_why = stream_refusal::none;
    if (!choose_frame_stream(xdf, o.stream_name, o.source_id, stream, error, &stream_why)) {
        std::fprintf(stderr, "kelvane-align: %s: %s\n", o.xdf.c_str(), error.c_str());
        if (stream_why == stream_refusal::several)
            std::fprintf(stderr, "kelvane-align: choose one with --stream-name or --source-id\n");
        return EXIT_BAD_INPUT;
    }
    stream_runs runs;
    if (!split_runs(*stream, runs, error)) {
        std::fprintf(stderr, "kelvane-align: %s: %s\n", o.xdf.c_str(), error.c_str());
        return EXIT_BAD_INPUT;
    }
    // A stream that never counted, or a --run it does not have, needs no look at the video.
    if (o.run > 0 || runs.runs.empty()) {
        run_choice forced;
        // Empty evidence is enough because a run is asked for by number: --run 3 asks for 3, and a
        // stream without runs asks for 1 just to get the error text. The result is dropped; the
        // choice that counts is made after the scan.
        if (!choose_run(*stream, runs, video_evidence{}, std::max(o.run, 1), forced, error)) {
            if (forced.refusal == run_refusal::no_such_run)
                error = "--run " + std::to_string(o.run) + ": " + error;
            std::fprintf(stderr, "kelvane-align: %s: %s\n", o.xdf.c_str(), error.c_str());
            return EXIT_BAD_INPUT;
        }
    }

    number_reader reader;
    // Size 0 tells the reader to find the size from the video.
    if (!open_number_reader(reader, o.font, o.auto_size ? 0 : o.font_size, error)) {
        std::fprintf(stderr, "kelvane-align: %s\n", error.c_str());
        return EXIT_BAD_INPUT;
    }

    const bool show_progress = !o.quiet && stderr_is_terminal();
    progress_bar bar;
    video_info info{};
    std::vector<frame_row> rows;
    video_scan_result scanned{};
    frame_code_finder code_finder{};
    frame_code_tally code_tally{};
    // A frame decoded again after the scan went back is counted once in the tally.
    int64_t last_coded_frame = -1;
    // The first callback draws progress, the second handles each decoded frame it is given. info
    // is captured by reference, so the bar sees the duration as soon as the scan has filled it in.
    const bool decoded = read_video_numbers(
        o.video, reader, o.full_search, info, rows, scanned,
        [&](double time, int64_t count) {
            if (show_progress)
                bar.update(time, info.duration, count);
        },
        error,
        [&](const decoded_frame &frame, const frame_reading &reading, frame_row &row) {
            frame_code_tally again{};
            // New means above the highest index so far. If the scan reaches frame 120 and goes
            // back to 90, frames 90 to 120 go to the throwaway tally and 121 counts again. The row
            // is filled either way.
            const bool first_time = frame.index > last_coded_frame;
            frame_code_tally &tally = first_time ? code_tally : again;
            // Whether this frame's code was read is told by this count growing in the next call.
            const int64_t codes_before = tally.frames_read;
            take_frame_code(code_finder, frame.luma, reading, row, tally);
            // A repeated frame adds nothing to the counts, but a differing run id in it must not
            // be lost with the throwaway tally. An id of 0 on either side is not compared.
            if (!first_time && again.run_id != 0 && code_tally.run_id != 0 &&
                again.run_id != code_tally.run_id)
                code_tally.run_ids_differ = true;
            last_coded_frame = std::max(last_coded_frame, frame.index);
            // A frame whose code was read shows the source as surely as its frame line does.
            return tally.frames_read > codes_before;
        });
    // Must come before any message below, or the text would run into the bar.
    bar.finish();
    // Taken before the reader is closed, since closing resets it and the size would come back as
    // 0.
    const int font_size = reader_font_size(reader);
    close_number_reader(reader);
    if (!decoded) {
        std::fprintf(stderr, "kelvane-align: %s\n", error.c_str());
        return EXIT_BAD_INPUT;
    }
    // A file cut short is read up to its cut.
    if (scanned.truncated)
        std::fprintf(stderr, "kelvane-align: %s; the frames before it are read\n", error.c_str());
    if (o.auto_size && font_size > 0 && !o.quiet)
        std::fprintf(stderr, "kelvane-align: font size %d\n", font_size);

    // The sequence check, the evidence and the join all use this one rate, so they agree on the
    // step between frames.
    const double rate = slot_rate(info.frame_rate, *stream, runs);
    check_sequence(rows, rate);
    video_evidence evidence = sequence_evidence(rows, rate);
    evidence.start_known =
        recording_start_time(o.video, evidence.start_time, evidence.start_source);
    run_choice choice;
    const bool any_read = evidence.first_number >= 0;
    // The recording events name the video's run, when the XDF has them; else the frame code's
    // run id does.
    const bool by_events =
        o.run == 0 && choose_run_by_events(xdf, *stream, runs, o.video,
                                           static_cast<int64_t>(rows.size()), choice);
    const bool by_code = o.run == 0 && !by_events &&
                         choose_run_by_code(*stream, runs, code_run_id(code_tally), choice);
    // Without a usable number there is nothing to judge, and that is no error yet: the CSV and the
    // summary are still written, and the checks at the end give the reason.
    if (any_read && !by_events && !by_code &&
        !choose_run(*stream, runs, evidence, o.run, choice, error)) {
        std::fprintf(stderr, "kelvane-align: %s: %s\n", o.video.c_str(), error.c_str());
        if (choice.refusal == run_refusal::not_singled_out)
            std::fprintf(stderr, "kelvane-align: choose one with --run N\n");
        return EXIT_BAD_INPUT;
    }
    if (choice.forced)
        choice.how = "chosen with --run";
    run_choice own;
    std::string ignored;
    // Judges the same evidence again with a free choice, only to warn. The forced run stands, and
    // a failure here is ignored, hence the separate own and ignored.
    if (any_read && o.run > 0 && choose_run(*stream, runs, evidence, 0, own, ignored) &&
        own.run != o.run)
        std::fprintf(stderr,
                     "kelvane-align: note: the video's evidence points to run %d (%s), "
                     "not to run %d\n",
                     own.run, own.how.c_str(), o.run);

    // Comes before the CSV, which is written from rows alone and gets nothing from the summary.
    const alignment_summary summary = join_frames(rows, *stream, runs, choice.run, rate);
    if (!write_frame_csv(o.csv, rows, error)) {
        std::fprintf(stderr, "kelvane-align: %s\n", error.c_str());
        return EXIT_BAD_INPUT;
    }
    // When the CSV takes stdout, the summary moves to stderr so as not to end up among the rows.
    std::FILE *summary_out = o.csv == "-" ? stderr : stdout;
    std::fprintf(summary_out, "video:                       %s (%dx%d %s, %.3f fps)\n",
                 o.video.c_str(), info.width, info.height, info.codec.c_str(), info.frame_rate);
    std::fprintf(summary_out,
                 "stream:                      \"%s\" (source id \"%s\", %zu samples)\n",
                 stream->name.c_str(), stream->source_id.c_str(), stream->time_stamps.size());
    write_summary(summary_out, summary, choice.how);
    write_frame_code_summary(summary_out, code_tally);
    // Stands before the general case of nothing read, because here --full-search may still help
    // and the message can say so.
    if (summary.read == 0 && scanned.scanned && !scanned.line_found) {
        std::fprintf(stderr,
                     "kelvane-align: %s: no \"Frame: \" line in any of the video's %lld key "
                     "frames nor in the frames after the last of them (only those are searched "
                     "while the line is not found; --full-search searches every frame)\n",
                     o.video.c_str(), static_cast<long long>(scanned.key_frames_searched));
        return EXIT_NOTHING_MATCHED;
    }
    if (summary.read == 0) {
        std::fprintf(stderr, "kelvane-align: %s: no frame shows a readable \"Frame: \" line\n",
                     o.video.c_str());
        return EXIT_NOTHING_MATCHED;
    }
    // Relies on the check above: with nothing read, 0 would equal 0 and this message would be
    // wrong.
    if (summary.idle == summary.read) {
        std::fprintf(stderr,
                     "kelvane-align: %s: every frame read shows 0: the counter was not counting "
                     "while it was recorded\n",
                     o.video.c_str());
        return EXIT_NOTHING_MATCHED;
    }
    // Numbers were read, but none is left to join: with 10 read, 4 idle and 6 doubtful make up the
    // whole.
    if (!any_read || summary.doubtful + summary.idle == summary.read) {
        std::fprintf(stderr,
                     "kelvane-align: %s: none of the %" PRId64
                     " numbers read fits the numbers around it; all are doubtful\n",
                     o.video.c_str(), summary.doubtful);
        return EXIT_NOTHING_MATCHED;
    }
    // Some numbers are sound but lie outside the chosen run, as can happen when --run names the
    // wrong one.
    if (summary.matched == 0) {
        std::fprintf(stderr,
                     "kelvane-align: no frame number of the video is in run %d of the stream "
                     "\"%s\"\n",
                     choice.run, stream->name.c_str());
        return EXIT_NOTHING_MATCHED;
    }
    // A single matched frame is enough for success.
    return 0;
}
