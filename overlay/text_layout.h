// The layout of the overlay's text, shared by its geometry, its drawing and kelvane-align, which
// draws the digits the same way to read them back.
#pragma once

#include <cstdint>

#include "overlay/glyph_atlas.h"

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
