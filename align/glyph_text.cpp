/*
 * Turns a line of text into a float coverage image by copying glyph shapes out of an atlas of
 * rasterised glyphs. open_glyph_font has to succeed first: it fills the glyph_font whose atlas,
 * size and line height the layout and drawing read, and close_glyph_font releases it. Layout
 * yields placed glyphs and the final pen, from which draw_layout sizes the image and then blends
 * the glyphs in once per outline step, shadow and text.
 */
#include "align/glyph_text.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frame_format/text_lines.h"

namespace
{

// The atlas's warnings go to stderr, where the tool's own messages go: its table may be on
// stdout.
void warn_on_stderr(const char *message)
{
    std::fprintf(stderr, "kelvane-align: %s\n", message);
}

constexpr glyph_atlas_services TOOL_GLYPH_SERVICES = {nullptr, nullptr, warn_on_stderr};

// Room around the laid-out line for outline, shadow and glyphs that reach past the pen.
constexpr int IMAGE_PAD = 8;

void blend_glyphs(const glyph_font &font, const text_layout &layout, coverage_image &image, int dx,
                  int dy, float colour)
{
    const uint8_t *atlas = font.atlas->pixels;
    for (const placed_glyph &glyph : layout.glyphs) {
        const glyph_cell *cell = glyph.cell;
        // The cell holds texture fractions; adding 0.5 before truncation recovers the whole texel,
        // so a product of 36.9999 gives 37, not 36.
        const int atlas_x = static_cast<int>(cell->u_left * static_cast<float>(ATLAS_WIDTH) + 0.5f);
        const int atlas_y = static_cast<int>(cell->v_top * static_cast<float>(ATLAS_HEIGHT) + 0.5f);
        for (int r = 0; r < glyph.height; ++r) {
            const int y = glyph.y0 + r + dy - image.origin_y;
            // Outline and shadow offsets can push a glyph past the padding; those pixels are
            // dropped rather than written outside the buffer.
            if (y < 0 || y >= image.height)
                continue;
            for (int c = 0; c < glyph.width; ++c) {
                const int x = glyph.x0 + c + dx - image.origin_x;
                if (x < 0 || x >= image.width)
                    continue;
                const float alpha =
                    static_cast<float>(
                        atlas[static_cast<size_t>(atlas_y + r) * ATLAS_WIDTH + atlas_x + c]) /
                    255.0f;
                float &pixel = image.pixels[static_cast<size_t>(y) * image.width + x];
                // Blends over what is already there, so call order matters: a pixel of 0.5 under
                // alpha 0.25 and colour 1 becomes 0.375 + 0.25 = 0.625.
                pixel = pixel * (1.0f - alpha) + colour * alpha;
            }
        }
    }
}

} // namespace

bool open_glyph_font(glyph_font &font, const std::string &font_path, int font_size,
                     std::string &error)
{
    // Overwrites the handles without releasing them, so a font that is already open must be closed
    // before it is passed in again.
    font = glyph_font{};
    // The upper bound also keeps the later cast to uint16_t lossless.
    if (font_size < 1 || font_size > 500) {
        error = "font size " + std::to_string(font_size) + " is outside 1 to 500";
        return false;
    }
    if (FT_Init_FreeType(&font.library)) {
        error = "FreeType did not start";
        return false;
    }
    if (FT_New_Face(font.library, font_path.c_str(), 0, &font.face)) {
        error = "cannot open the font " + font_path;
        // With a null face, close_glyph_font skips FT_Done_Face and still shuts the library down.
        font.face = nullptr;
        close_glyph_font(font);
        return false;
    }
    font.font_size = font_size;
    font.atlas =
        create_glyph_atlas(font.face, static_cast<uint16_t>(font_size), &TOOL_GLYPH_SERVICES);
    font.line_height = font.atlas->preload_line_height;
    // The first frame line brings in the line feed's glyph, which may raise the line height.
    char first_line[TEXT_LINES_CAPACITY];
    write_text_lines(first_line, sizeof first_line, true, false, 0, 0.0);
    const std::u32string first = widened(first_line);
    cache_text_glyphs(font.atlas, first.c_str(), &font.line_height);
    return true;
}

void close_glyph_font(glyph_font &font)
{
    // The atlas was created from the face, so it goes first; the face goes before the library,
    // because FT_Done_FreeType also destroys the faces the library still owns.
    free_glyph_atlas(font.atlas);
    if (font.face)
        FT_Done_Face(font.face);
    if (font.library)
        FT_Done_FreeType(font.library);
    font = glyph_font{};
}

const glyph_cell *cell_of(const glyph_font &font, wide_char character)
{
    return glyph_cell_of(font.atlas, character);
}

std::u32string widened(const char *text)
{
    std::u32string wide;
    // Each byte becomes one character, with no UTF-8 decoding. The unsigned cast keeps a byte such
    // as 0xE9 from sign-extending to 0xFFFFFFE9.
    for (const char *c = text; *c; ++c)
        wide.push_back(static_cast<unsigned char>(*c));
    return wide;
}

text_layout lay_out_text(const glyph_font &font, const std::u32string &text, bool outline)
{
    text_layout layout{};
    text_pen pen = start_text_pen(text.c_str(), outline, font.line_height);
    placed_glyph glyph{};
    while (place_next_glyph(font.atlas, pen, glyph))
        layout.glyphs.push_back(glyph);
    layout.pen_x = pen.x;
    layout.baseline = pen.baseline;
    return layout;
}

namespace
{

coverage_image draw_layout(const glyph_font &font, const text_layout &layout, bool outline,
                           bool shadow, float background)
{
    coverage_image image{};
    image.origin_x = -IMAGE_PAD;
    image.origin_y = -IMAGE_PAD;
    int right = layout.pen_x;
    int bottom = static_cast<int>(font.line_height) + font.font_size / 2;
    for (const placed_glyph &glyph : layout.glyphs) {
        right = std::max(right, glyph.x0 + glyph.width);
        bottom = std::max(bottom, glyph.y0 + glyph.height);
    }
    // The padding counts twice because the origin is already shifted by it: a right edge of 100
    // gives a width of 116, covering x from -8 to 107.
    image.width = right + 2 * IMAGE_PAD;
    image.height = bottom + 2 * IMAGE_PAD;
    image.pixels.assign(static_cast<size_t>(image.width) * image.height, background);
    if (outline) {
        int dx = 0;
        int dy = 0;
        for (const text_translation &step : OUTLINE_STEPS) {
            // Each step is relative to the previous copy, so offsets add up: steps (-2, 0) and (2,
            // -2) would draw at (-2, 0) and (0, -2).
            dx += static_cast<int>(step.x);
            dy += static_cast<int>(step.y);
            blend_glyphs(font, layout, image, dx, dy, 0.0f);
        }
    }
    if (shadow)
        blend_glyphs(font, layout, image, static_cast<int>(SHADOW_OFFSET.x),
                     static_cast<int>(SHADOW_OFFSET.y), 0.0f);
    // Drawn last, so the text covers the black copies beneath it.
    blend_glyphs(font, layout, image, 0, 0, 1.0f);
    return image;
}

} // namespace

coverage_image render_text(const glyph_font &font, const std::u32string &text, bool outline,
                           bool shadow, float background)
{
    return draw_layout(font, lay_out_text(font, text, outline), outline, shadow, background);
}

coverage_image draw_text(const glyph_font &font, const std::u32string &text, bool outline,
                         bool shadow, float background)
{
    // Only the layout is told there is no outline, which keeps the pen start at 0; the outline
    // copies are still drawn when asked for.
    return draw_layout(font, lay_out_text(font, text, false), outline, shadow, background);
}
