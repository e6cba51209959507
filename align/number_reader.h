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
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "align/glyph_text.h"

// One 8-bit plane.
struct luma_view {
    int width;
    int height;
    int stride;
    const uint8_t *data;
};

// A picture: its luma and, when data is set, its blue and red difference planes, subsampled by
// 2^chroma_shift_x across and 2^chroma_shift_y down.
struct picture_view {
    luma_view luma;
    luma_view chroma[2];
    int chroma_shift_x;
    int chroma_shift_y;
};

// A picture of luma only.
picture_view grey_picture(const luma_view &luma);

// Where the source's own pixel (u, v) lies in the frame: (x + scale_x * u, y + scale_y * v).
struct text_placement {
    double x;
    double y;
    double scale_x;
    double scale_y;
};

// A drawing of text in the source's pixels: its ink (the text colour's share of each pixel) and
// its cover (the share the source hides of what lies behind it: ink, outline and shadow).
struct text_template {
    coverage_image ink;
    coverage_image cover;
    // 1 within a few pixels of the cover: where the drawing is judged, so that a busy scene
    // elsewhere in the label's box does not count against it.
    coverage_image near;
    // The same further out: the pixels a placement is refined over.
    coverage_image around;
};

// Outline (bit 0) and shadow (bit 1): the reader finds out which of them the text is drawn with.
constexpr int DRAW_MODES = 4;
// Planes a picture is read in: luma and the two chroma planes.
constexpr int PLANES = 3;
// Characters of the two lines' values: the digits and the decimal point.
constexpr int VALUE_GLYPHS = 11;
constexpr int DECIMAL_POINT = 10;

// The glyphs of one font size, drawn in every mode, and the geometry the reader needs of them.
struct glyph_set {
    glyph_font font;
    text_template label[DRAW_MODES];
    text_template time_label[DRAW_MODES];
    text_template glyphs[DRAW_MODES][VALUE_GLYPHS];
    int advance[VALUE_GLYPHS];
    // The pixels the label is compared over, in the source's pixels: its glyphs with room for
    // outline and shadow.
    int box_x0, box_y0, box_x1, box_y1;
    int time_box_x0, time_box_y0, time_box_x1, time_box_y1;
    // Top-left corner, width and height of the first letter's solid part, and of the solid parts
    // of the label's letters after it (for a label cut by the picture's left edge).
    int first_x, first_y, first_width, first_height;
    int letter_count;
    int letter_x[8], letter_y[8], letter_width[8], letter_height[8];
    // Pens where the values start, and the rows of a character cell on each line.
    int digits_pen_x;
    int time_pen_x;
    int cell_top, cell_bottom, cell_width;
    // How far down the second line is drawn.
    int line_offset;
};

// Font sizes the reader reads (the overlay offers 1 to 100; a source may be scaled up to 3).
constexpr int MIN_READ_FONT_SIZE = 6;
constexpr int MAX_READ_FONT_SIZE = 160;
// Noise-normalised margin (in noise standard deviations) that counts as confidence 1.
constexpr double FULL_MARGIN = 20.0;
// A reading below this confidence is reported as unreadable.
constexpr double MIN_CONFIDENCE = 0.4;
// Seconds of video searched for the line before a video that never shows it is given up on.
constexpr double GIVE_UP_SECONDS = 5.0;

struct number_reader {
    std::string font_path;
    // 0 when the size is found from the video.
    int fixed_size;
    // Glyph sets by font size, made when first needed.
    std::vector<std::unique_ptr<glyph_set>> sets;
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
    // The best fit seen at the current placement.
    double last_fit;
    // Frames since the last search over the whole picture.
    int64_t frames_since_search;
    // Whether the last frame showed the timestamp line, and frames since it was last looked for.
    bool time_shown;
    int64_t frames_since_time_check;
    bool full_search;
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

// font_size 0 finds the size from the video. full_search keeps searching a video that shows no
// line (see reader_gave_up).
bool open_number_reader(number_reader &reader, const std::string &font_path, int font_size,
                        std::string &error, bool full_search = false);
void close_number_reader(number_reader &reader);

frame_reading read_frame_number(number_reader &reader, const picture_view &frame);
frame_reading read_frame_number(number_reader &reader, const luma_view &frame);

// True once the reader has searched GIVE_UP_SECONDS of video (at the frame rate given) without
// finding the line, unless it was opened for a full search.
bool reader_gave_up(const number_reader &reader, int64_t frames_seen, double frame_rate);

// The font size the reader is reading with, 0 before the line was found.
int reader_font_size(const number_reader &reader);
