// kelvane-align: the LSL time of every frame of a recording, from the frame number the overlay
// burned into it and the frame-number stream an LSL recorder saved as XDF.
#include <algorithm>
#include <cstdarg>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <util/base.h>

#include "align/frame_code_reader.h"
#include "align/joiner.h"
#include "align/number_reader.h"
#include "align/recording_start.h"
#include "align/report.h"
#include "align/runs.h"
#include "align/video_reader.h"
#include "align/xdf_reader.h"
#include "module/paths.h"
#include "overlay/overlay.h"

#ifndef KELVANE_FONT_PATH
#define KELVANE_FONT_PATH "Roboto-Black.ttf"
#endif
#ifndef KELVANE_ALIGN_DATA_DIR
#define KELVANE_ALIGN_DATA_DIR "../data"
#endif

namespace
{

constexpr int EXIT_NOTHING_MATCHED = 1;
constexpr int EXIT_BAD_INPUT = 2;

// The font the plug-in draws with: the copy in its data folder, found from where this program is
// installed, else the system's.
std::string default_font()
{
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length > 0) {
        std::string path(self, static_cast<size_t>(length));
        path = path.substr(0, path.find_last_of('/') + 1) + KELVANE_ALIGN_DATA_DIR + "/" +
               FONT_FILE_NAME;
        if (access(path.c_str(), R_OK) == 0)
            return path;
    }
    return KELVANE_FONT_PATH;
}

struct options {
    std::string video;
    std::string xdf;
    std::string csv;
    std::string stream_name;
    std::string source_id;
    std::string font = default_font();
    int font_size = 0;
    bool auto_size = true;
    bool full_search = false;
    bool quiet = false;
    // 1-based; 0: chosen from the evidence.
    int run = 0;
};

void usage(std::FILE *out)
{
    std::fprintf(
        out,
        "usage: kelvane-align [options] VIDEO XDF\n"
        "Reads the frame number burned into every frame of VIDEO and joins it to the\n"
        "\"OBS frame numbers\" stream in XDF: one CSV row per video frame, a summary on stdout.\n"
        "\n"
        "  -o, --output FILE     CSV file (default: VIDEO with .align.csv; - for stdout)\n"
        "  --stream-name NAME    the frame number stream's name, when the XDF has several\n"
        "  --source-id ID        the frame number stream's source id, when the XDF has several\n"
        "  --font-size N|auto    the overlay's font size in pixels (default auto: found)\n"
        "  --font FILE           the overlay's font (default %s)\n"
        "  --run N               join to the stream's run N (1 = its first recording) instead\n"
        "                        of the run the video's evidence points to\n"
        "  --full-search         search the whole video for the frame line instead of\n"
        "                        giving up after its first %.0f seconds\n"
        "  -q, --quiet           no progress bar\n"
        "Exit status: 0 when frames were joined, 1 when none could be, 2 on bad input or when\n"
        "the video's run cannot be told (the runs are listed).\n",
        default_font().c_str(), GIVE_UP_SECONDS);
}

bool parse_options(int argc, char **argv, options &o, std::string &error)
{
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](std::string &out) {
            if (i + 1 >= argc) {
                error = arg + " needs a value";
                return false;
            }
            out = argv[++i];
            return true;
        };
        std::string text;
        if (arg == "-h" || arg == "--help") {
            usage(stdout);
            std::exit(0);
        } else if (arg == "-o" || arg == "--output") {
            if (!value(o.csv))
                return false;
        } else if (arg == "--stream-name") {
            if (!value(o.stream_name))
                return false;
        } else if (arg == "--source-id") {
            if (!value(o.source_id))
                return false;
        } else if (arg == "--font") {
            if (!value(o.font))
                return false;
        } else if (arg == "--font-size") {
            if (!value(text))
                return false;
            if (text == "auto") {
                o.auto_size = true;
            } else {
                char *end = nullptr;
                const long size = std::strtol(text.c_str(), &end, 10);
                if (text.empty() || !end || *end || size < FONT_SIZE_MIN || size > FONT_SIZE_MAX) {
                    error = "--font-size " + text +
                            ": the overlay's sizes are whole numbers from " +
                            std::to_string(FONT_SIZE_MIN) + " to " + std::to_string(FONT_SIZE_MAX) +
                            " pixels; or give \"auto\"";
                    return false;
                }
                o.font_size = static_cast<int>(size);
                o.auto_size = false;
            }
        } else if (arg == "--run") {
            if (!value(text))
                return false;
            char *end = nullptr;
            const long run = std::strtol(text.c_str(), &end, 10);
            if (text.empty() || !end || *end || run < 1 || run > 1000000) {
                error = "--run " + text + ": a run is numbered from 1";
                return false;
            }
            o.run = static_cast<int>(run);
        } else if (arg == "--full-search") {
            o.full_search = true;
        } else if (arg == "-q" || arg == "--quiet") {
            o.quiet = true;
        } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
            error = "unknown option " + arg;
            return false;
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 2) {
        error = "expected a video file and an XDF file";
        return false;
    }
    o.video = positional[0];
    o.xdf = positional[1];
    if (o.csv.empty()) {
        const size_t slash = o.video.find_last_of('/');
        const size_t dot = o.video.find_last_of('.');
        const bool has_extension =
            dot != std::string::npos && (slash == std::string::npos || dot > slash);
        o.csv = (has_extension ? o.video.substr(0, dot) : o.video) + ".align.csv";
    }
    return true;
}

struct progress_bar {
    bool shown = false;
    std::chrono::steady_clock::time_point last{};

    void update(double time, double duration, int64_t frames)
    {
        const auto now = std::chrono::steady_clock::now();
        if (now - last < std::chrono::milliseconds(100))
            return;
        last = now;
        shown = true;
        const int width = 40;
        const double part = duration > 0 ? std::min(1.0, std::max(0.0, time / duration)) : 0.0;
        const int filled = static_cast<int>(part * width);
        std::fprintf(stderr, "\r[%s%s] %3d%%  %lld frames", std::string(filled, '#').c_str(),
                     std::string(width - filled, ' ').c_str(), static_cast<int>(part * 100),
                     static_cast<long long>(frames));
        std::fflush(stderr);
    }
    void finish()
    {
        if (shown)
            std::fputs("\r\033[K", stderr);
    }
};

// Whether writing to path would overwrite the file at other: the same name, or the same file by
// another name (a link, or a path spelt differently).
bool same_file(const std::string &path, const std::string &other)
{
    if (path == other)
        return true;
    struct stat a {
    }, b{};
    return stat(path.c_str(), &a) == 0 && stat(other.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

// The glyph atlas logs through the host's library, whose own handler writes to standard output,
// where the tool may be writing its table: its warnings and errors go to stderr instead, the rest
// nowhere.
void log_to_stderr(int log_level, const char *format, va_list arguments, void *)
{
    if (log_level > LOG_WARNING)
        return;
    std::fputs("kelvane-align: ", stderr);
    std::vfprintf(stderr, format, arguments);
    std::fputc('\n', stderr);
}

} // namespace

int main(int argc, char **argv)
{
    base_set_log_handler(log_to_stderr, nullptr);
    options o;
    std::string error;
    if (!parse_options(argc, argv, o, error)) {
        std::fprintf(stderr, "kelvane-align: %s\n", error.c_str());
        usage(stderr);
        return EXIT_BAD_INPUT;
    }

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
    if (!read_xdf(o.xdf, xdf, error, is_frame_stream)) {
        std::fprintf(stderr, "kelvane-align: %s\n", error.c_str());
        return EXIT_BAD_INPUT;
    }
    if (xdf.truncated) {
        std::fprintf(stderr,
                     "kelvane-align: %s: the XDF file is truncated (it ends inside a chunk)\n",
                     o.xdf.c_str());
        return EXIT_BAD_INPUT;
    }
    const xdf_stream *stream = nullptr;
    if (!choose_frame_stream(xdf, o.stream_name, o.source_id, stream, error)) {
        std::fprintf(stderr, "kelvane-align: %s: %s\n", o.xdf.c_str(), error.c_str());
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
        if (!choose_run(*stream, runs, video_evidence{}, std::max(o.run, 1), forced, error)) {
            std::fprintf(stderr, "kelvane-align: %s: %s\n", o.xdf.c_str(), error.c_str());
            return EXIT_BAD_INPUT;
        }
    }

    number_reader reader;
    if (!open_number_reader(reader, o.font, o.auto_size ? 0 : o.font_size, error, o.full_search)) {
        std::fprintf(stderr, "kelvane-align: %s\n", error.c_str());
        return EXIT_BAD_INPUT;
    }

    const bool show_progress = !o.quiet && isatty(STDERR_FILENO);
    progress_bar bar;
    video_info info{};
    std::vector<frame_row> rows;
    bool gave_up = false;
    frame_code_finder code_finder{};
    frame_code_tally code_tally{};
    auto on_frame = [&](const decoded_frame &frame) {
        if (code_finder.frames_read == 0 && reader_gave_up(reader, frame.index, info.frame_rate)) {
            gave_up = true;
            return false;
        }
        frame_row row{};
        row.file_frame = frame.index;
        row.time = frame.time;
        const frame_reading reading = read_frame_number(reader, frame.picture);
        row.read = reading.read;
        row.number = reading.number;
        row.confidence = reading.confidence;
        row.time_read = reading.time_read;
        row.shown_time = reading.shown_time;
        take_frame_code(code_finder, frame.luma, reading, row, code_tally);
        rows.push_back(row);
        if (show_progress)
            bar.update(frame.time, info.duration, static_cast<int64_t>(rows.size()));
        return true;
    };
    bool truncated = false;
    const bool decoded = decode_video(
        o.video, [&info](const video_info &i) { info = i; }, on_frame, truncated, error);
    bar.finish();
    const int font_size = reader_font_size(reader);
    close_number_reader(reader);
    if (!decoded) {
        std::fprintf(stderr, "kelvane-align: %s\n", error.c_str());
        return EXIT_BAD_INPUT;
    }
    if (gave_up) {
        std::fprintf(stderr,
                     "kelvane-align: %s: no \"Frame: \" line found in the first %.0f seconds of "
                     "the video (--full-search searches all of it)\n",
                     o.video.c_str(), GIVE_UP_SECONDS);
        return EXIT_NOTHING_MATCHED;
    }
    if (o.auto_size && font_size > 0 && !o.quiet)
        std::fprintf(stderr, "kelvane-align: font size %d\n", font_size);

    // The host's frame rate when the file's own is unknown: numbers advance one per tick.
    double rate = info.frame_rate;
    if (!(rate > 0 && rate < 1000) && runs.frame_interval > 0)
        rate = 1.0 / runs.frame_interval;
    if (!(rate > 0 && rate < 1000))
        rate = 0;
    check_sequence(rows, rate);
    video_evidence evidence = sequence_evidence(rows, rate);
    evidence.start_known =
        recording_start_time(o.video, evidence.start_time, evidence.start_source);
    run_choice choice;
    const bool any_read = evidence.first_number >= 0;
    const bool by_code =
        o.run == 0 && choose_run_by_code(*stream, runs, code_run_id(code_tally), choice);
    if (any_read && !by_code && !choose_run(*stream, runs, evidence, o.run, choice, error)) {
        std::fprintf(stderr, "kelvane-align: %s: %s\n", o.video.c_str(), error.c_str());
        return EXIT_BAD_INPUT;
    }
    run_choice own;
    std::string ignored;
    if (any_read && o.run > 0 && choose_run(*stream, runs, evidence, 0, own, ignored) &&
        own.run != o.run)
        std::fprintf(stderr,
                     "kelvane-align: note: the video's evidence points to run %d (%s), "
                     "not to run %d\n",
                     own.run, own.how.c_str(), o.run);

    const alignment_summary summary = join_frames(rows, *stream, runs, choice.run, rate);
    if (!write_frame_csv(o.csv, rows, error)) {
        std::fprintf(stderr, "kelvane-align: %s\n", error.c_str());
        return EXIT_BAD_INPUT;
    }
    std::FILE *summary_out = o.csv == "-" ? stderr : stdout;
    std::fprintf(summary_out, "video:                       %s (%dx%d %s, %.3f fps)\n",
                 o.video.c_str(), info.width, info.height, info.codec.c_str(), info.frame_rate);
    std::fprintf(summary_out,
                 "stream:                      \"%s\" (source id \"%s\", %zu samples)\n",
                 stream->name.c_str(), stream->source_id.c_str(), stream->time_stamps.size());
    write_summary(summary_out, summary, choice.how);
    write_frame_code_summary(summary_out, code_tally);
    if (summary.read == 0) {
        std::fprintf(stderr, "kelvane-align: %s: no frame shows a readable \"Frame: \" line\n",
                     o.video.c_str());
        return EXIT_NOTHING_MATCHED;
    }
    if (summary.idle == summary.read) {
        std::fprintf(stderr,
                     "kelvane-align: %s: every frame read shows 0: the counter was not counting "
                     "while it was recorded\n",
                     o.video.c_str());
        return EXIT_NOTHING_MATCHED;
    }
    if (!any_read || summary.doubtful + summary.idle == summary.read) {
        std::fprintf(stderr,
                     "kelvane-align: %s: none of the %" PRId64
                     " numbers read fits the numbers around it; all are doubtful\n",
                     o.video.c_str(), summary.doubtful);
        return EXIT_NOTHING_MATCHED;
    }
    if (summary.matched == 0) {
        std::fprintf(stderr,
                     "kelvane-align: no frame number of the video is in run %d of the stream "
                     "\"%s\"\n",
                     choice.run, stream->name.c_str());
        return EXIT_NOTHING_MATCHED;
    }
    return 0;
}
