// Reads the burned-in "Frame: <n>" line from the luma plane of a video frame.
//
// The label is found once by its first letter (a bright blob whose height gives the scale) and a
// refinement of position and scale that best explains the pixels by the label as the glyph cache
// draws it (text colour, outline black, background: a linear fit); later frames start from the
// last placement and search again only when the label is no longer there. Each digit is the
// glyph whose drawing, scaled and lit like the label, explains the pixels of its cell best; a
// blank cell ends the number.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "align/glyph_text.h"

struct luma_view {
    int width;
    int height;
    int stride;
    const uint8_t *data;
};

// Where the source's own pixel (u, v) lies in the frame: (x + scale * u, y + scale * v).
struct text_placement {
    double x;
    double y;
    double scale;
};

// A drawing of text in the source's pixels: its ink (the text colour's share of each pixel) and
// its cover (the share the source hides of what lies behind it: ink, outline and shadow).
struct text_template {
    coverage_image ink;
    coverage_image cover;
};

// Outline (bit 0) and shadow (bit 1): the reader finds out which of them the text is drawn with.
constexpr int DRAW_MODES = 4;

struct number_reader {
    glyph_font font;
    text_template label[DRAW_MODES];
    // The pixels the label is compared over, in the source's pixels: its glyphs with room for
    // outline and shadow.
    int box_x0, box_y0, box_x1, box_y1;
    // Top-left corner and height of the first letter's solid part, in the source's pixels.
    int first_x, first_y, first_height;
    // Each digit drawn with the pen at 0.
    text_template digits[DRAW_MODES][10];
    int digit_advance[10];
    int digits_pen_x;
    int cell_top, cell_bottom, cell_width;
    // Tracking state: where the line is, how it is drawn and lit.
    bool locked;
    int mode;
    text_placement placement;
    double ink_gain;
    double cover_gain;
    // The best fit seen at the current placement.
    double last_fit;
};

struct frame_reading {
    bool read;
    int64_t number;
    // 0 (no better than the next guess) to 1 (unambiguous).
    double confidence;
    // Whether this frame needed a search over the whole picture.
    bool searched;
    text_placement placement;
    // The seconds shown on the "Timestamp:" line, when it was read.
    bool time_read;
    double shown_time;
};

// A reading below this confidence is reported as unreadable.
constexpr double MIN_CONFIDENCE = 0.25;

bool open_number_reader(number_reader &reader, const std::string &font_path, int font_size,
                        std::string &error);
void close_number_reader(number_reader &reader);

frame_reading read_frame_number(number_reader &reader, const luma_view &frame);

// How well the label anywhere in the frame fits (0 nothing like it, 1 perfect), used to pick the
// font size; leaves the tracking state alone.
double label_match(number_reader &reader, const luma_view &frame);
