// Text as the overlay draws it: the frame format's glyph atlas rasterises the glyphs, and a text
// line is laid out with its layout loop (the overlay's) and blended the way the overlay's drawing
// does it, into a coverage image (0 background, 1 text colour) in the source's own pixel
// coordinates.
#pragma once

#include <string>
#include <vector>

#include "frame_format/text_layout.h"

struct glyph_font {
    FT_Library library;
    FT_Face face;
    glyph_atlas *atlas;
    int font_size;
    // The overlay's line height after its first frame line.
    uint32_t line_height;
};

struct coverage_image {
    // The source coordinate of the image's first pixel; images reach left of and above the
    // source where outline copies do.
    int origin_x;
    int origin_y;
    int width;
    int height;
    std::vector<float> pixels;
};

struct text_layout {
    std::vector<placed_glyph> glyphs;
    // The pen after the last character.
    int pen_x;
    int baseline;
};

// Opens the font at the pixel size and fills a glyph atlas as the overlay's is after its first
// frame line; false with a message when the font cannot be used.
bool open_glyph_font(glyph_font &font, const std::string &font_path, int font_size,
                     std::string &error);
void close_glyph_font(glyph_font &font);

// Lays out one line: pen x from the margin (2 with the outline), baseline at the line height.
text_layout lay_out_text(const glyph_font &font, const std::u32string &text, bool outline);

// Draws a line as the host shows it over a uniform background (0 black, 1 the text colour):
// outline copies and shadow in black, then the text itself; the pen starts at the margin the
// outline gives.
coverage_image render_text(const glyph_font &font, const std::u32string &text, bool outline,
                           bool shadow, float background);
// The same with the pen starting at 0 whatever the outline, for drawing parts of a line.
coverage_image draw_text(const glyph_font &font, const std::u32string &text, bool outline,
                         bool shadow, float background);
// The cached cell of a character, or null.
const glyph_cell *cell_of(const glyph_font &font, wide_char character);
// A text of plain ASCII as the overlay's characters.
std::u32string widened(const char *text);
