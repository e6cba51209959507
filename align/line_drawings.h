// The overlay's lines as the reader compares them with a picture: the label, the second line's
// label and every character of the values, drawn at one font size in each of the four ways the
// overlay may draw them (with or without outline and shadow), and the geometry of the line.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "align/glyph_text.h"

// What the overlay writes before the two values.
extern const std::u32string LABEL_TEXT;
extern const std::u32string LABEL_WITH_BLANK;
extern const std::u32string TIME_LABEL_TEXT;
extern const std::u32string TIME_LABEL_WITH_BLANK;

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
    // Tells drawings apart for the samples kept of them (see drawing_samples.h): each drawing
    // made gets its own, a copy keeps it with the pixels it copies.
    uint64_t drawn_id = 0;
};

// Outline (bit 0) and shadow (bit 1): the reader finds out which of them the text is drawn with.
constexpr int DRAW_MODES = 4;
// Characters of the two lines' values: the digits and the decimal point.
constexpr int VALUE_GLYPHS = 11;
constexpr int DECIMAL_POINT = 10;
// Room around the label's glyphs for the outline (2) and the shadow (4).
constexpr int BOX_BEFORE = 3;
constexpr int BOX_AFTER = 7;

inline bool has_outline(int mode)
{
    return (mode & 1) != 0;
}

inline bool has_shadow(int mode)
{
    return (mode & 2) != 0;
}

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

// Text drawn in one mode, with its surroundings (near, around) when asked.
text_template make_template(const glyph_font &font, const std::u32string &text, int mode,
                            bool with_surroundings = true);

// The box of a laid-out line's glyphs with room for outline and shadow, in the source's pixels.
void glyph_box(const text_layout &layout, int &x0, int &y0, int &x1, int &y1);

// Opens the font at the size and draws everything; false with a message when the font cannot
// draw the overlay's lines.
bool make_glyph_set(glyph_set &set, const std::string &font_path, int font_size,
                    std::string &error);

// Glyph sets of one font by size, made when first needed.
struct glyph_sets {
    std::string font_path;
    std::vector<std::unique_ptr<glyph_set>> by_size;
};

// The set of a size, made now if need be; null outside the sizes read or when it cannot be made.
glyph_set *set_of_size(glyph_sets &sets, int size);
// Keeps a set made elsewhere as the one of its size.
glyph_set *keep_set(glyph_sets &sets, std::unique_ptr<glyph_set> set);
void close_glyph_sets(glyph_sets &sets);
