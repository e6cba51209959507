// The session mode: the recordings the events name, each aligned by this same program run on
// that one video, which finds the video's run by the same events (or, where they do not tell,
// by the video's own evidence).
#include "align/session.h"

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "align/joiner.h"
#include "align/platform.h"
#include "align/recording_events.h"
#include "align/runs.h"
#include "align/xdf_reader.h"

namespace
{

// The order of the values counts: align_session returns the highest failing status, so bad input
// outranks a video without matches.
constexpr int EXIT_NOTHING_MATCHED = 1;
constexpr int EXIT_BAD_INPUT = 2;

// Options of the one-video mode that take a value.
bool takes_value(const std::string &option)
{
    // Both argument loops skip the word after these options. An option missing here would have its
    // value taken for a file, which changes the count that selects this mode.
    static const char *const OPTIONS[] = {"-o",     "--output",    "--stream-name", "--source-id",
                                          "--font", "--font-size", "--run"};
    for (const char *name : OPTIONS)
        if (option == name)
            return true;
    return false;
}

struct session_line {
    std::string xdf;
    // The options handed on to every one-video run.
    std::vector<std::string> options;
    // Kept apart from options as well, because the stream is also chosen in this process, before
    // any video is run.
    std::string stream_name;
    std::string source_id;
    // The last option given that makes sense for one video only; empty when there was none.
    std::string refused;
};

// Counts on session_requested having found exactly one file argument; with more, the last would
// win. A lone "-" is taken as a file, not as an option.
session_line read_line(int argc, char **argv)
{
    session_line line;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!arg.empty() && arg[0] == '-' && arg != "-") {
            if (arg == "-o" || arg == "--output" || arg == "--run")
                line.refused = arg;
            line.options.push_back(arg);
            // An option at the very end without its value is handed on as it is.
            if (takes_value(arg) && i + 1 < argc) {
                const std::string value = argv[++i];
                if (arg == "--stream-name")
                    line.stream_name = value;
                else if (arg == "--source-id")
                    line.source_id = value;
                line.options.push_back(value);
            }
        } else {
            line.xdf = arg;
        }
    }
    return line;
}

bool is_file(const std::string &path)
{
    struct stat status {
    };
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// "/lab/a.xdf" gives "/lab" and a bare "a.xdf" gives "."; for "/a.xdf" the slash itself is kept,
// since an empty folder would not name the root.
std::string folder_of(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

// Only the last extension goes: "take.1.mkv" becomes "take.1.align.csv". A dot at the very start
// is part of the name and stays.
std::string csv_for(const std::string &folder, const std::string &video)
{
    std::string name = file_name_of(video);
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0)
        name.resize(dot);
    return folder + "/" + name + ".align.csv";
}

std::string own_program()
{
    const std::string self = executable_path();
    return self.empty() ? "kelvane-align" : self;
}

// Runs this program on one video; returns its exit status.
int align_one(const std::vector<std::string> &arguments)
{
    // Text still buffered here is written out first, so that it comes ahead of what the child
    // prints to the same streams.
    std::fflush(stdout);
    std::fflush(stderr);
    const int status = run_and_wait(arguments);
    // A negative status, which is no exit status, counts as bad input.
    return status < 0 ? EXIT_BAD_INPUT : status;
}

} // namespace

// True for exactly one file argument and no request for help. "--run 2 a.xdf" counts as one file,
// because the 2 is skipped as a value; align_session then refuses the option with its own message.
bool session_requested(int argc, char **argv)
{
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help")
            return false;
        if (!arg.empty() && arg[0] == '-' && arg != "-") {
            if (takes_value(arg))
                ++i;
        } else {
            ++positional;
        }
    }
    return positional == 1;
}

// Runs the recordings one after another and goes on after a failure, so one bad video does not
// keep the rest from being aligned.
int align_session(int argc, char **argv)
{
    const session_line line = read_line(argc, argv);
    if (!line.refused.empty()) {
        std::fprintf(stderr,
                     "kelvane-align: %s names one video's output or run; with an XDF file alone "
                     "every recording gets its own CSV and run\n",
                     line.refused.c_str());
        return EXIT_BAD_INPUT;
    }
    xdf_file file;
    std::string error;
    if (!read_xdf(line.xdf, file, error, is_frame_or_events_stream)) {
        // One file that is no XDF is more likely a video whose XDF was left out.
        std::fprintf(stderr,
                     "kelvane-align: %s\n"
                     "usage: kelvane-align [options] VIDEO XDF\n"
                     "       kelvane-align [options] XDF   (every recording its recording events "
                     "name)\n"
                     "kelvane-align --help lists the options\n",
                     error.c_str());
        return EXIT_BAD_INPUT;
    }
    const xdf_stream *stream = nullptr;
    stream_runs runs;
    // split_runs is reached only when a stream was chosen, so the pointer is set by the time it is
    // dereferenced.
    if (!choose_frame_stream(file, line.stream_name, line.source_id, stream, error) ||
        !split_runs(*stream, runs, error)) {
        std::fprintf(stderr, "kelvane-align: %s: %s\n", line.xdf.c_str(), error.c_str());
        return EXIT_BAD_INPUT;
    }
    const xdf_stream *events = find_events_stream(file, *stream);
    if (!events) {
        std::fprintf(stderr,
                     "kelvane-align: %s: no recording events beside the stream \"%s\" (the "
                     "source's \"Publish recording events\" setting); name the video: "
                     "kelvane-align VIDEO XDF\n",
                     line.xdf.c_str(), stream->name.c_str());
        return EXIT_BAD_INPUT;
    }

    const std::string folder = folder_of(line.xdf);
    int worst = 0;
    int aligned = 0;
    int named = 0;
    std::set<std::string> done;
    for (const event_recording &recording : read_event_recordings(*events, *stream, runs)) {
        if (recording.output != "recording" || recording.path.empty())
            continue;
        // Counted before the file is looked for, so missing files and repeats are part of the
        // total printed at the end.
        named++;
        // A copy beside the XDF (the lab's session folder) first, then where the host wrote it.
        std::string video = folder + "/" + file_name_of(recording.path);
        if (!is_file(video))
            video = recording.path;
        if (!is_file(video)) {
            std::printf("recording %s: not found beside the XDF or at its path\n",
                        recording.path.c_str());
            continue;
        }
        // Compares the path actually found: a video named twice is aligned once, instead of being
        // run again over the same CSV.
        if (!done.insert(video).second)
            continue;
        const std::string csv = csv_for(folder, video);
        std::vector<std::string> arguments = {own_program()};
        arguments.insert(arguments.end(), line.options.begin(), line.options.end());
        // The child gets two file arguments, the video and the XDF, so session_requested is false
        // there and it does not start a session of its own. The CSV path does not count, being the
        // value of -o.
        arguments.insert(arguments.end(), {"-o", csv, video, line.xdf});
        std::printf("recording %s: run %d, CSV %s\n", video.c_str(), recording.run, csv.c_str());
        const int status = align_one(arguments);
        if (status == 0)
            aligned++;
        else if (status > worst)
            worst = status;
    }
    if (named == 0) {
        std::fprintf(stderr, "kelvane-align: %s: the recording events name no recorded file\n",
                     line.xdf.c_str());
        return EXIT_NOTHING_MATCHED;
    }
    std::printf("aligned %d of the %d recordings the events name\n", aligned, named);
    // One failed video decides the status even if others were aligned. Without a failure, the
    // status is still 1 when nothing was aligned, as when no named file was found.
    if (worst != 0)
        return worst;
    return aligned > 0 ? 0 : EXIT_NOTHING_MATCHED;
}
