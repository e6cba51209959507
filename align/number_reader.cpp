#include "align/number_reader.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "align/label_fit.h"
#include "align/line_search.h"
#include "align/line_values.h"

namespace
{

// How much the best fit seen at a placement fades per frame.
constexpr double FIT_FADE = 0.002;
// Loss of fit against the best at this placement after which the placement is refined.
constexpr double STEADY_FIT_LOSS = 0.02;
// Frames between two looks for a timestamp line that is not shown.
constexpr int64_t TIME_CHECK_INTERVAL = 30;
// Frames a found size is kept while the line is not seen, before any size is looked for again.
constexpr int64_t SIZE_RETRY_FRAMES = 60;
// Frames between two searches over the whole picture while the line is not found.
constexpr int64_t SEARCH_INTERVAL = 6;
// What a stretch of the line must explain more of (per unit of the log of its ratio) to be taken
// over an unstretched size.
constexpr double STRETCH_COST = 0.1;

line_look look_of(const number_reader &reader)
{
    return line_look{reader.set,      reader.placement,  reader.mode,
                     reader.ink_gain, reader.cover_gain, reader.background};
}

void set_gains(number_reader &reader, const label_fit &fit)
{
    for (int k = 0; k < PLANES; ++k) {
        reader.ink_gain[k] = fit.ink_gain[k];
        reader.cover_gain[k] = fit.cover_gain[k];
        reader.background[k] = fit.level[k];
    }
}

void take_found(number_reader &reader, const found_label &found)
{
    reader.locked = true;
    reader.ever_locked = true;
    reader.set = found.set;
    reader.set_failed = false;
    reader.placement = found.placement;
    reader.mode = found.mode;
    reader.last_fit = found.fit.fit;
}

// The line where it was on the last frame, refined when it fits less well; the lock is lost
// when it is no longer there.
label_fit follow_line(number_reader &reader, const picture_view &frame)
{
    // A line that stays where it was needs no new placement.
    label_fit fit = fit_label(*reader.set, frame, reader.placement, reader.mode);
    if (fit.fit < reader.last_fit - STEADY_FIT_LOSS || !label_found(fit)) {
        text_placement p = reader.placement;
        fit = refine_placement(*reader.set, frame, p, reader.mode, 0.5, 0.005);
        if (!label_found(fit)) {
            // Moved or rescaled further than a frame's step: a wider climb from where it was.
            p = reader.placement;
            fit = refine_placement(*reader.set, frame, p, reader.mode, 4.0, 0.06);
        }
        reader.placement = p;
        reader.last_fit = fit.fit;
    }
    // The best fit seen fades, so that a fit that wavers with the noise of a busy scene does not
    // set off a refinement on every frame.
    reader.last_fit = std::max(reader.last_fit - FIT_FADE, fit.fit);
    if (!label_found(fit)) {
        reader.locked = false;
        reader.frames_lost = 0;
        reader.frames_since_search = SEARCH_INTERVAL;
    }
    return fit;
}

// Of sizes alike, the one whose whole line, label and number read with it, explains the picture
// best; stretching, rarer, must explain clearly more.
size_t choose_option(number_reader &reader, const picture_view &frame,
                     const std::vector<found_label> &options)
{
    size_t chosen = 0;
    double best_line = -1;
    for (size_t i = 0; i < options.size() && options.size() > 1; ++i) {
        take_found(reader, options[i]);
        set_gains(reader, options[i].fit);
        const number_value trial = read_number(look_of(reader), frame);
        if (trial.confidence <= 0)
            continue;
        const text_placement &q = options[i].placement;
        const double line = line_fit(look_of(reader), frame, trial.number) -
                            STRETCH_COST * std::fabs(std::log(q.scale_x / q.scale_y));
        if (line > best_line) {
            best_line = line;
            chosen = i;
        }
    }
    return chosen;
}

// While the line is not found: a search over the whole picture every few frames, at the size
// it had and, after a while without it, at any size. True when this frame was searched.
bool look_for_line(number_reader &reader, const picture_view &frame, label_fit &fit)
{
    if (reader.ever_locked && reader.fixed_size == 0 && ++reader.frames_lost > SIZE_RETRY_FRAMES)
        reader.set_failed = true;
    if (reader.frames_since_search < SEARCH_INTERVAL && reader.searched_once) {
        ++reader.frames_since_search;
        return false;
    }
    reader.searched_once = true;
    reader.frames_since_search = 0;
    const bool probing = reader.fixed_size == 0 && (!reader.set || reader.set_failed);
    std::vector<found_label> options;
    if (search_label(reader.sets, reader.set, probing, frame, options)) {
        const size_t chosen = choose_option(reader, frame, options);
        take_found(reader, options[chosen]);
        fit = options[chosen].fit;
    }
    return true;
}

// The number and, when the second line is shown or due a look, the time.
void read_values(number_reader &reader, const picture_view &frame, const label_fit &fit,
                 bool searched, frame_reading &reading)
{
    set_gains(reader, fit);
    const number_value number = read_number(look_of(reader), frame);
    reading.read = number.read;
    reading.number = number.number;
    reading.confidence = number.confidence;
    // A line that is not shown is looked for now and then, not on every frame.
    if (reader.time_shown || ++reader.frames_since_time_check >= TIME_CHECK_INTERVAL || searched) {
        reader.frames_since_time_check = 0;
        const time_value time = read_time(look_of(reader), frame);
        reading.time_label_seen = time.label_seen;
        reading.time_read = time.read;
        if (time.read)
            reading.shown_time = time.seconds;
        reader.time_shown = reading.time_label_seen;
    }
    reading.placement = reader.placement;
}

} // namespace

bool open_number_reader(number_reader &reader, const std::string &font_path, int font_size,
                        std::string &error)
{
    close_number_reader(reader);
    reader.sets.font_path = font_path;
    reader.fixed_size = font_size;
    // Opened here so that a font that cannot be used is reported before any video is read.
    const int first = font_size != 0 ? font_size : FIRST_PROBE_SIZE;
    if (font_size != 0 && (font_size < MIN_READ_FONT_SIZE || font_size > MAX_READ_FONT_SIZE)) {
        glyph_set probe;
        if (!make_glyph_set(probe, font_path, font_size, error))
            return false;
        close_glyph_font(probe.font);
        error = "font size " + std::to_string(font_size) + " is outside " +
                std::to_string(MIN_READ_FONT_SIZE) + " to " + std::to_string(MAX_READ_FONT_SIZE);
        return false;
    }
    auto set = std::make_unique<glyph_set>();
    if (!make_glyph_set(*set, font_path, first, error))
        return false;
    glyph_set *kept = keep_set(reader.sets, std::move(set));
    if (font_size != 0)
        reader.set = kept;
    return true;
}

void close_number_reader(number_reader &reader)
{
    close_glyph_sets(reader.sets);
    reader = number_reader{};
}

frame_reading read_frame_number(number_reader &reader, const picture_view &frame)
{
    bool searched = false;
    label_fit fit = no_fit();
    if (reader.locked)
        fit = follow_line(reader, frame);
    if (!reader.locked)
        searched = look_for_line(reader, frame, fit);
    frame_reading reading{};
    reading.number = -1;
    if (reader.locked)
        read_values(reader, frame, fit, searched, reading);
    reading.searched = searched;
    return reading;
}

frame_reading read_frame_number(number_reader &reader, const luma_view &frame)
{
    return read_frame_number(reader, grey_picture(frame));
}

void search_next_frame(number_reader &reader)
{
    reader.frames_since_search = SEARCH_INTERVAL;
    // At the size the line was last found at: these frames are near it.
    reader.frames_lost = 0;
}

bool reader_found_line(const number_reader &reader)
{
    return reader.ever_locked;
}

int reader_font_size(const number_reader &reader)
{
    return reader.ever_locked && reader.set ? reader.set->font.font_size : 0;
}
