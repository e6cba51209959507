// Reads the burned-in "Frame: <n>" line from the luma plane of a video frame.
//
// The label is found once by its first letter (a bright blob whose height gives the scale) and a
// refinement of position and scale that maximises the correlation with the label as the glyph
// cache draws it; later frames start from the last placement and search again only when the
// label is no longer there. Each digit is the glyph whose drawing, scaled and lit like the label,
// explains the pixels of its cell best; a blank cell ends the number.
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

struct glyph_template {
    coverage_image image;
    // The image's top-left corner relative to the pen and the baseline.
    int left;
    int top;
    int advance;
};

struct number_reader {
    glyph_font font;
    glyph_template label;
    // Bounding box of the label's glyphs, in the source's pixels.
    int label_x0, label_y0, label_x1, label_y1;
    // Top-left corner and height of the first letter's solid part, in the source's pixels.
    int first_x, first_y, first_height;
    glyph_template digits[10];
    int digits_pen_x;
    int baseline;
    int cell_top, cell_bottom, cell_width;
    // Tracking state.
    bool locked;
    text_placement placement;
    double gain;
    double offset;
};

struct frame_reading {
    bool read;
    int64_t number;
    // 0 (no better than the next guess) to 1 (unambiguous).
    double confidence;
    // Whether this frame needed a search over the whole picture.
    bool searched;
    text_placement placement;
};

// A reading below this confidence is reported as unreadable.
constexpr double MIN_CONFIDENCE = 0.25;

bool open_number_reader(number_reader &reader, const std::string &font_path, int font_size,
                        std::string &error);
void close_number_reader(number_reader &reader);

frame_reading read_frame_number(number_reader &reader, const luma_view &frame);

// The best correlation of the label anywhere in the frame (0 when nothing like it), used to pick
// the font size; leaves the tracking state alone.
double label_match(number_reader &reader, const luma_view &frame);
