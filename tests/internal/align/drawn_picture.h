// Pictures of the overlay's lines for the reader's tests, drawn with the overlay's own glyphs and
// composed in colour the way the host blends the source over a scene.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "align/glyph_text.h"
#include "align/planes.h"

struct rgb {
    double r, g, b;
};

inline constexpr rgb WHITE{1, 1, 1};
inline constexpr rgb BLACK{0, 0, 0};
inline constexpr rgb BLUE{0, 0, 1};
inline constexpr rgb RED{1, 0, 0};
inline constexpr rgb GREEN{0, 1, 0};
inline constexpr rgb YELLOW{1, 1, 0};
inline constexpr rgb GREY{0.45, 0.45, 0.45};
inline constexpr rgb LIGHT{0.85, 0.85, 0.85};

// The scene behind the source: a colour, with a pattern of the given strength over it (a smooth
// pattern, like a photo's, or pixel noise).
struct scene {
    rgb colour;
    double busy = 0;
    bool noise = false;
};

// A picture in planar 4:2:0 video-range BT.601, the host's recording format.
struct drawn_picture {
    int width;
    int height;
    std::vector<uint8_t> y, u, v;

    picture_view view() const
    {
        picture_view p{};
        p.luma = {width, height, width, y.data()};
        p.chroma[0] = {width / 2, height / 2, width / 2, u.data()};
        p.chroma[1] = {width / 2, height / 2, width / 2, v.data()};
        p.chroma_shift_x = 1;
        p.chroma_shift_y = 1;
        return p;
    }
};

struct drawing {
    int64_t number;
    // The timestamp line's text, empty when not shown.
    std::string time;
    double x, y, scale_x, scale_y;
    bool outline, shadow;
    rgb text;
    scene behind;
    // Turned about the line's top-left corner, in degrees.
    double rotation = 0;
    unsigned seed = 1;
    // The frame line's value as written, when not the number's own digits.
    std::string value = "";
};

std::u32string wide(const std::string &text);

// The overlay's lines drawn with its glyph code, resampled with a linear filter as the host draws
// a scaled source (a 3 by 3 grid of such samples per picture pixel where it is made smaller, as
// the host's smoother scale filters do), then blended over the scene: drawn over black and over
// white, the text shows how much of the scene shines through.
drawn_picture draw_picture(const glyph_font &font, const drawing &d, int width, int height);

inline constexpr scene DARK{{0.05, 0.05, 0.05}};
inline constexpr scene BLACK_SCENE{BLACK};
inline constexpr scene WHITE_SCENE{WHITE};
inline constexpr scene MID{GREY};
inline constexpr scene LIGHT_SCENE{LIGHT};
inline constexpr scene PHOTO{{0.4, 0.45, 0.35}, 0.3};
inline constexpr scene NOISY{{0.35, 0.35, 0.35}, 0.15, true};

// A dark grey picture of the size.
drawn_picture blank_picture(int width, int height);

// Other text painted into the luma plane at (x, y), white over whatever is there.
void paint_text(drawn_picture &picture, const glyph_font &font, const std::string &text, int x,
                int y);

// Noise of the given deviation (8-bit steps) added to the luma plane, the same for a seed.
void add_luma_noise(drawn_picture &picture, double deviation, unsigned seed);
