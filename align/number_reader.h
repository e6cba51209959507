// Reads the burned-in "Frame: <n>" line, and the "Timestamp: <seconds>" line below it when the
// overlay shows it, from a decoded video picture (luma and, when the video has them, both chroma
// planes, so that text of any colour over any background is seen by its colour contrast).
//
// The label is found by a letter-sized region that stands out from the picture in one of its
// planes (brighter or darker), then a refinement of position and of the two scales (the host may
// stretch a source) that best explains the pixels by the label as the glyph cache draws it: a
// linear fit, per plane, of text colour, outline or shadow black and background. Later frames
// start from the last placement and search again only when the label is no longer there, and
// then not on every frame. Each digit is the glyph whose drawing, scaled and lit like the label,
// explains the pixels of its cell best; a blank cell ends the number.
//
// Confidence: for every character cell (each digit and the blank that ends the number), the
// margin of the best explanation over each of its nearest rivals, measured as the distance of the
// pixels from the halfway point between the two drawings, in units of the noise (the per-plane
// residual of the best explanation in that cell). The weakest cell decides; `confidence` is that
// margin divided by FULL_MARGIN and capped at 1. A reading is accepted from MIN_CONFIDENCE.
//
// This is the tracking from frame to frame; its stages are the picture's planes (planes.h), the
// drawings of a size (line_drawings.h), the fit (label_fit.h), the search (line_search.h), the
// size (size_search.h), the cells (cell_reader.h) and the two lines' values (line_values.h).
#pragma once

#include <cstdint>
#include <string>

#include "align/cell_reader.h"
#include "align/line_drawings.h"
#include "align/planes.h"

struct number_reader {
    // Glyph sets of the font by size, made when first needed.
    glyph_sets sets;
    // 0 when the size is found from the video.
    int fixed_size;
    // Tracking state: which size, where the line is, how it is drawn and lit.
    glyph_set *set;
    bool locked;
    bool ever_locked;
    // The size was lost with the line: a search may find another. Frames since the line was lost.
    bool set_failed;
    int64_t frames_lost;
    bool searched_once;
    int mode;
    text_placement placement;
    double ink_gain[PLANES];
    double cover_gain[PLANES];
    double background[PLANES];
    // The best fit seen at the current placement.
    double last_fit;
    // Frames since the last search over the whole picture.
    int64_t frames_since_search;
    // Whether the last frame showed the timestamp line, and frames since it was last looked for.
    bool time_shown;
    int64_t frames_since_time_check;
};

struct frame_reading {
    bool read;
    int64_t number;
    // 0 to 1: the weakest character's margin over its rivals, in noise deviations, divided by
    // FULL_MARGIN (see above).
    double confidence;
    // The "Timestamp:" line's seconds, when the line is shown and read with confidence.
    bool time_read;
    double shown_time;
    // Whether the "Timestamp:" label was seen (its value may still be unreadable).
    bool time_label_seen;
    // Whether this frame needed a search over the whole picture.
    bool searched;
    text_placement placement;
};

// font_size 0 finds the size from the video.
bool open_number_reader(number_reader &reader, const std::string &font_path, int font_size,
                        std::string &error);
void close_number_reader(number_reader &reader);

frame_reading read_frame_number(number_reader &reader, const picture_view &frame);
frame_reading read_frame_number(number_reader &reader, const luma_view &frame);

// The next frame is searched over the whole picture if the line is not where it was, however
// recently the last search was, and at the size found, if any (for frames far apart, such as the
// key frames of a scan, or the frames just before one that showed the line).
void search_next_frame(number_reader &reader);

// Whether the line has been found in any frame so far.
bool reader_found_line(const number_reader &reader);

// The font size the reader is reading with, 0 before the line was found.
int reader_font_size(const number_reader &reader);
