/*
 * Turns the per-frame results and their totals into text. write_frame_csv prints a header and one
 * line per row, takes the flags column from frame_flags, and leaves a field empty where the row
 * has no value. write_summary prints the totals for people and drops some of the lines whose count
 * is zero. Only the CSV writer reports failure, through its return value and error text.
 */
#include "align/report.h"

#include <cinttypes>
#include <utility>

// Joins the flags with spaces, never commas, so that they stay within one CSV field. An empty
// string means that nothing is remarkable about the row.
std::string frame_flags(const frame_row &row)
{
    std::string flags;
    auto add = [&flags](const char *flag) {
        if (!flags.empty())
            flags += ' ';
        flags += flag;
    };
    if (!row.read)
        add("unreadable");
    // At most one of these three is added, and the first that applies wins: a frame read as 0
    // without a match is "idle", not "idle unmatched".
    if (row.doubtful)
        add("doubtful");
    else if (row.read && row.number == 0)
        add("idle");
    else if (row.read && !row.matched)
        add("unmatched");
    if (row.inferred)
        add("inferred");
    if (row.by_timestamp)
        add("by_timestamp");
    if (row.repeated)
        add("repeated");
    if (row.after_gap)
        add("after_gap");
    if (row.out_of_order)
        add("out_of_order");
    return flags;
}

bool write_frame_csv(const std::string &path, const std::vector<frame_row> &rows,
                     std::string &error)
{
    std::FILE *out = path == "-" ? stdout : std::fopen(path.c_str(), "w");
    if (!out) {
        error = "cannot write " + path;
        return false;
    }
    std::fputs("file_frame,pts,frame_number,lsl_time,frame_time,confidence,flags,run,shown_time,"
               "sample_number,trusted_before,trusted_after\n",
               out);
    for (const frame_row &row : rows) {
        // From here on each branch writes its own commas, also when it has no value, so that every
        // line keeps the header's twelve columns.
        std::fprintf(out, "%" PRId64 ",%.6f,", row.file_frame, row.time);
        if (row.read)
            std::fprintf(out, "%" PRId64, row.number);
        std::fputc(',', out);
        // Two fields with the comma between them; without a match that comma alone stands for
        // both.
        if (row.matched)
            std::fprintf(out, "%.6f,%.3f", row.lsl_time, row.frame_time);
        else
            std::fputc(',', out);
        std::fprintf(out, ",%.3f,%s,", row.confidence, frame_flags(row).c_str());
        if (row.run > 0)
            std::fprintf(out, "%d", row.run);
        // The leading comma ends the run field, which stays empty when run is 0.
        if (row.time_read)
            std::fprintf(out, ",%.6f", row.shown_time);
        else
            std::fputc(',', out);
        if (row.matched)
            std::fprintf(out, ",%" PRId64, row.sample_number);
        else
            std::fputc(',', out);
        if (row.inferred)
            std::fprintf(out, ",%" PRId64 ",%" PRId64 "\n", row.inferred_before,
                         row.inferred_after);
        else
            std::fputs(",,\n", out);
    }
    // A full disk may show only when the last buffer is written out.
    bool failed = std::fflush(out) != 0 || std::ferror(out) != 0;
    // Standard output was not opened here and stays open. For a file, the stream's error state has
    // to be read before fclose, which ends the stream's life and can itself report a failed write.
    if (out != stdout && std::fclose(out) != 0)
        failed = true;
    if (failed) {
        error = "writing " + path + " failed";
        return false;
    }
    return true;
}

void write_summary(std::FILE *out, const alignment_summary &summary, const std::string &how)
{
    if (summary.run > 0)
        std::fprintf(out, "run:                         %d of %d (%s)\n", summary.run, summary.runs,
                     how.c_str());
    std::fprintf(out, "frames:                      %" PRId64 "\n", summary.frames);
    std::fprintf(out, "read:                        %" PRId64 "\n", summary.read);
    std::fprintf(out, "matched:                     %" PRId64 "\n", summary.matched);
    // A negative first number means there is no range to print.
    if (summary.first_number >= 0)
        std::fprintf(out, "frame numbers:               %" PRId64 " to %" PRId64 "\n",
                     summary.first_number, summary.last_number);
    std::fprintf(out, "numbers missing from file:   %" PRId64 "\n", summary.numbers_missing);
    std::fprintf(out, "repeated numbers:            %" PRId64 "\n", summary.repeated);
    std::fprintf(out, "unreadable frames:           %" PRId64 "\n", summary.unreadable);
    std::fprintf(out, "doubtful readings:           %" PRId64 "\n", summary.doubtful);
    if (summary.time_confirmed > 0)
        std::fprintf(out, "confirmed by Timestamp line: %" PRId64 "\n", summary.time_confirmed);
    if (summary.idle > 0)
        std::fprintf(out, "idle frames (number 0):      %" PRId64 "\n", summary.idle);
    if (summary.by_timestamp > 0)
        std::fprintf(out, "joined by Timestamp alone:   %" PRId64 "\n", summary.by_timestamp);
    std::fprintf(out, "inferred from neighbours:    %" PRId64 "\n", summary.inferred);
    std::fprintf(out, "without a time:              %" PRId64 "\n", summary.untimed);
    const std::pair<const char *, int64_t> reasons[] = {
        {"idle (number 0)", summary.untimed_idle},
        {"number not in the run", summary.untimed_not_in_run},
        {"no run joined", summary.untimed_no_run},
        {"before first trusted frame", summary.untimed_before_first},
        {"after last trusted frame", summary.untimed_after_last},
        {"across a drop/repeat/pause", summary.untimed_across_gap},
        {"reading disagrees", summary.untimed_disagreeing},
    };
    for (const auto &reason : reasons) {
        // The width counts the colon: "idle (number 0):" has 16 characters and is padded to 26, so
        // that its count lines up with the totals above.
        if (reason.second > 0)
            std::fprintf(out, "  %-26s %" PRId64 "\n", (std::string(reason.first) + ":").c_str(),
                         reason.second);
    }
    std::fprintf(out, "samples without file frame:  %" PRId64 "\n", summary.samples_without_frame);
    std::fprintf(out, "pauses:                      %" PRId64 " (%" PRId64 " held samples)\n",
                 summary.pauses, summary.paused_samples);
}
