/*
 * Turns the command line into align_options: CLI11 splits the arguments, and the code here judges
 * the values and words most of the messages. Defaults go in first and the parser writes over them;
 * then help, version, unknown options, numbers and files are handled in that order, so asking for
 * help works even beside a bad number. The options are complete only when RUN is returned, and BAD
 * leaves its reason in error.
 */
#include "align/options.h"

#include <cstdlib>
#include <vector>

#include <CLI/CLI.hpp>

#include "align/number_reader.h"
#include "align/platform.h"
#include "frame_format/text_lines.h"
#include "module/version.h"

#ifndef KELVANE_FONT_PATH
// A bare name, looked up from the working directory, for builds that set no path.
#define KELVANE_FONT_PATH "Roboto-Black.ttf"
#endif
#ifndef KELVANE_ALIGN_DATA_DIR
#define KELVANE_ALIGN_DATA_DIR "../data"
#endif

// A readable font installed with the program wins over the path set at build time, so a moved
// installation keeps working. The fallback is returned unchecked; a missing font shows up when the
// reader opens it.
std::string default_font()
{
    const std::string self = executable_folder();
    if (!self.empty()) {
        // The folder is joined as it stands, so it has to end in a separator: "/opt/bin/" with
        // "../data" gives "/opt/bin/../data", and the slash before the file name is added below if
        // needed.
        std::string path = self + KELVANE_ALIGN_DATA_DIR;
        if (path.back() != '/')
            path += '/';
        path += FONT_FILE_NAME;
        if (file_is_readable(path))
            return path;
    }
    return KELVANE_FONT_PATH;
}

// The text is a format string whose one %s takes the font found on this machine, so a literal
// percent sign added to it would have to be doubled.
void print_usage(std::FILE *out)
{
    std::fprintf(
        out,
        "usage: kelvane-align [options] VIDEO XDF\n"
        "       kelvane-align [options] XDF   (every recording its recording events name)\n"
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
        "  --full-search         decode and search every frame until the frame line is found\n"
        "                        (by default only the key frames are searched until then)\n"
        "  -q, --quiet           no progress bar\n"
        "  -h, --help            this text\n"
        "  --version             the version\n"
        "A value follows its option as the next argument or after '=' (--output=FILE); short\n"
        "options combine (-qo FILE). Arguments after -- are files.\n"
        "Exit status: 0 when frames were joined, 1 when none could be, 2 on bad input or when\n"
        "the video's run cannot be told (the runs are listed).\n",
        default_font().c_str());
}

namespace
{

// The whole text must be consumed: "12" passes, "12px" stops at the p and fails. Empty text needs
// its own test, as strtol would leave end on the terminator. A number too large for long is
// clamped to its limit, which the range test then refuses. value is written even on failure.
bool whole_number(const std::string &text, long low, long high, long &value)
{
    char *end = nullptr;
    value = std::strtol(text.c_str(), &end, 10);
    return !text.empty() && end && !*end && value >= low && value <= high;
}

bool check_values(const CLI::Option *font_size_option, const std::string &font_size,
                  const CLI::Option *run_option, const std::string &run, align_options &o,
                  std::string &error)
{
    long value = 0;
    // "auto" leaves o as it came. As the last value given is the one seen here, "--font-size 40
    // --font-size auto" also ends up automatic.
    if (font_size_option->count() > 0 && font_size != "auto") {
        if (!whole_number(font_size, FONT_SIZE_MIN, FONT_SIZE_MAX, value)) {
            error = "--font-size " + font_size + ": the overlay's sizes are whole numbers from " +
                    std::to_string(FONT_SIZE_MIN) + " to " + std::to_string(FONT_SIZE_MAX) +
                    " pixels; or give \"auto\"";
            return false;
        }
        o.font_size = static_cast<int>(value);
        // Goes with the size: main passes 0 to the reader while auto_size is set, so the size
        // alone would have no effect.
        o.auto_size = false;
    }
    if (run_option->count() == 0)
        return true;
    // The upper limit also keeps the cast to int below in range.
    if (!whole_number(run, 1, 1000000, value)) {
        error = "--run " + run + ": a run is numbered from 1";
        return false;
    }
    o.run = static_cast<int>(value);
    return true;
}

// VIDEO with .align.csv for its extension.
std::string csv_beside(const std::string &video)
{
    // A dot counts only after the last separator: "/data/take.mkv" becomes "/data/take.align.csv",
    // but "/data.v2/take" has no extension and becomes "/data.v2/take.align.csv".
    const size_t slash = video.find_last_of(PATH_SEPARATORS);
    const size_t dot = video.find_last_of('.');
    const bool has_extension =
        dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (has_extension ? video.substr(0, dot) : video) + ".align.csv";
}

} // namespace

options_result parse_options(int argc, char **argv, align_options &o, std::string &error)
{
    // Set before parsing, so that --font replaces it.
    o.font = default_font();
    CLI::App app{"kelvane-align"};
    // The usage text is print_usage's, and unknown options are told apart from files below.
    app.set_help_flag();
    app.allow_extras();
    // A path such as /data/take.mkv is a file on Windows too, not an option "/data".
    app.allow_windows_style_options(false);
    bool help = false;
    bool version = false;
    // A number's text, checked here, so the messages name the overlay's limits.
    std::string font_size;
    std::string run;
    std::vector<std::string> files;
    // As often as an option is given, the last one counts.
    const auto last = CLI::MultiOptionPolicy::TakeLast;
    // Possible only because the built-in help flag was removed above; the library refuses a second
    // option of the same name.
    app.add_flag("-h,--help", help);
    app.add_flag("--version", version);
    app.add_option("-o,--output", o.csv)->multi_option_policy(last);
    app.add_option("--stream-name", o.stream_name)->multi_option_policy(last);
    app.add_option("--source-id", o.source_id)->multi_option_policy(last);
    app.add_option("--font", o.font)->multi_option_policy(last);
    const CLI::Option *font_size_option =
        app.add_option("--font-size", font_size)->multi_option_policy(last);
    const CLI::Option *run_option = app.add_option("--run", run)->multi_option_policy(last);
    app.add_flag("--full-search", o.full_search);
    app.add_flag("-q,--quiet", o.quiet);
    // Takes any number of files, so that a wrong count gets the message below and not the
    // library's.
    app.add_option("files", files);
    try {
        // ArgumentMismatch is itself a ParseError, so its handler has to stand first or it would
        // never be reached.
        app.parse(argc, argv);
    } catch (const CLI::ArgumentMismatch &e) {
        // "--output: 1 required TEXT missing": the option's name is what the message needs.
        const std::string what = e.what();
        // Without a colon, find gives npos and the whole message is kept.
        error = what.substr(0, what.find(':')) + " needs a value";
        return options_result::BAD;
    } catch (const CLI::ParseError &e) {
        error = e.what();
        return options_result::BAD;
    }
    if (help) {
        print_usage(stdout);
        return options_result::DONE;
    }
    if (version) {
        std::printf("kelvane-align %s\n", KELVANE_VERSION);
        return options_result::DONE;
    }
    // Unknown options were collected, not thrown, which is what lets help and version go first. A
    // leftover "--" is only the separator before files.
    for (const std::string &extra : app.remaining()) {
        if (extra != "--") {
            error = "unknown option " + extra;
            return options_result::BAD;
        }
    }
    if (!check_values(font_size_option, font_size, run_option, run, o, error))
        return options_result::BAD;
    if (files.size() != 2) {
        error = "expected a video file and an XDF file";
        return options_result::BAD;
    }
    o.video = files[0];
    o.xdf = files[1];
    // Reached only with no output named; "-" is not empty and stays as stdout.
    if (o.csv.empty())
        o.csv = csv_beside(o.video);
    return options_result::RUN;
}
