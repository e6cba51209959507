// The layout of the overlay's text: where each glyph goes, line after line, and the black copies
// for outline and shadow. The overlay's geometry and drawing and kelvane-align, which draws the
// lines the same way to read them back, all go through it.
#pragma once

#include <cstdint>

#include "frame_format/glyph_atlas.h"

constexpr wide_char LINE_FEED = 10;
constexpr wide_char CARRIAGE_RETURN = 13;
// Vertical gap between two lines, in pixels.
constexpr uint32_t LINE_GAP = 4;
// The outline reaches 2 pixels left of the text, so with it every line starts that far in.
constexpr uint32_t OUTLINE_INDENT = 2;

struct text_translation {
    float x;
    float y;
};

// Applied one after another to the same matrix, so each step is relative to the previous copy;
// together they visit the eight neighbours 2 pixels around the text.
constexpr text_translation OUTLINE_STEPS[8] = {
    {-2.0f, 0.0f}, {0.0f, -2.0f}, {2.0f, 0.0f},  {2.0f, 0.0f},
    {0.0f, 2.0f},  {0.0f, 2.0f},  {-2.0f, 0.0f}, {-2.0f, 0.0f},
};
constexpr text_translation SHADOW_OFFSET = {4.0f, 4.0f};

// Room the outline and shadow copies add to the measured text, which the source's size includes.
inline uint32_t effect_margin_for(bool outline, bool shadow)
{
    if (outline && shadow)
        return 6;
    if (outline || shadow)
        return 4;
    return 0;
}

// Black, opaque: the colour of the outline and shadow copies.
constexpr uint32_t SHADE_COLOR = 0xFF000000;

// One drawable glyph of a laid-out text, in the source's pixels.
struct placed_glyph {
    wide_char character;
    const glyph_cell *cell;
    // The pen where the glyph starts, on the line's baseline.
    int32_t pen_x;
    int32_t baseline;
    // The top-left corner of the glyph's bitmap and its size.
    int32_t x0;
    int32_t y0;
    int32_t width;
    int32_t height;
};

// Where the layout of a text stands: the next character and the pen.
struct text_pen {
    const wide_char *next;
    int32_t margin;
    int32_t line_height;
    int32_t x;
    int32_t baseline;
};

// The pen before the text's first character: at the margin the outline needs, on the first
// line's baseline (the line height down from the top).
text_pen start_text_pen(const wide_char *text, bool outline, uint32_t line_height);
// Places the next drawable glyph and moves the pen past it: a line feed starts the next line
// LINE_GAP pixels further down, carriage returns and glyphs without a cell are skipped. False at
// the end of the text.
bool place_next_glyph(glyph_atlas *atlas, text_pen &pen, placed_glyph &glyph);
// The widest line's advances, glyphs without a cell included (the size the source reports).
uint32_t measure_text_width(glyph_atlas *atlas, const wide_char *text);
