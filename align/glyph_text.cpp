/*
 * Turns a line of text into a coverage image by copying glyphs out of the font's atlas. A
 * glyph_font must be opened first; it holds the FreeType library, the face and the atlas, which
 * layout and drawing only read. Layout walks the characters once and records where each glyph box
 * sits; drawing sizes an image around those boxes and blends the glyphs in passes, black copies
 * before the text. render_text and draw_text differ only in the margin they lay out with.
 */
#include "align/glyph_text.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "overlay/text_layout.h"

namespace
{

// Room around the laid-out line for outline, shadow and glyphs that reach past the pen.
constexpr int IMAGE_PAD = 8;

// The cell pointer is not tested, since a layout holds only characters that had a cell when it was
// laid out; it must therefore come from the same font. Pixels that dx and dy shift off the image
// are dropped.
void blend_glyphs(const glyph_font &font, const text_layout &layout, coverage_image &image, int dx,
                  int dy, float colour)
{
    const uint8_t *atlas = font.atlas->pixels;
    for (const placed_glyph &glyph : layout.glyphs) {
        const glyph_cell *cell = cell_of(font, glyph.character);
        // The cell keeps its place as texture fractions; adding 0.5 rounds to the nearest texel,
        // so a product of 36.9999 gives 37 and not 36.
        const int atlas_x = static_cast<int>(cell->u_left * static_cast<float>(ATLAS_WIDTH) + 0.5f);
        const int atlas_y = static_cast<int>(cell->v_top * static_cast<float>(ATLAS_HEIGHT) + 0.5f);
        for (int r = 0; r < glyph.height; ++r) {
            const int y = glyph.y0 + r + dy - image.origin_y;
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
                // An atlas byte of 51 is an alpha of 0.2: over a pixel of 0.5, colour 1 gives 0.5
                // * 0.8 + 0.2 = 0.6, and black gives 0.4.
                pixel = pixel * (1.0f - alpha) + colour * alpha;
            }
        }
    }
}

} // namespace

bool open_glyph_font(glyph_font &font, const std::string &font_path, int font_size,
                     std::string &error)
{
    font = glyph_font{};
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
        // With a null face, close_glyph_font skips FT_Done_Face and still releases the library.
        font.face = nullptr;
        close_glyph_font(font);
        return false;
    }
    font.font_size = font_size;
    font.atlas = create_glyph_atlas(font.face, static_cast<uint16_t>(font_size));
    font.line_height = font.atlas->preload_line_height;
    // The first frame line brings in the line feed's glyph, which may raise the line height.
    cache_text_glyphs(font.atlas, U"Frame: 0\n", &font.line_height);
    return true;
}

void close_glyph_font(glyph_font &font)
{
    free_glyph_atlas(font.atlas);
    if (font.face)
        FT_Done_Face(font.face);
    // Comes after the face, because FT_Done_FreeType also destroys the faces still open in that
    // library.
    if (font.library)
        FT_Done_FreeType(font.library);
    font = glyph_font{};
}

const glyph_cell *cell_of(const glyph_font &font, wide_char character)
{
    const FT_UInt index = FT_Get_Char_Index(font.face, character);
    if (index >= GLYPH_SLOT_COUNT)
        return nullptr;
    return font.atlas->slots[index];
}

text_layout lay_out_text(const glyph_font &font, const std::u32string &text, bool outline)
{
    text_layout layout{};
    const int margin = outline ? static_cast<int>(OUTLINE_INDENT) : 0;
    layout.pen_x = margin;
    layout.baseline = static_cast<int>(font.line_height);
    for (const wide_char character : text) {
        const glyph_cell *cell = cell_of(font, character);
        if (!cell)
            continue;
        // Rows count downwards: a top of 24 over a baseline of 40 puts y0 at 16.
        layout.glyphs.push_back({character, layout.pen_x, layout.pen_x + cell->left,
                                 layout.baseline - cell->top, cell->width, cell->height});
        layout.pen_x += cell->advance;
    }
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
    // Keeps half a font size free below the line even if no glyph reaches there: line height 40
    // and size 32 give at least 56, or 72 with padding.
    int bottom = static_cast<int>(font.line_height) + font.font_size / 2;
    for (const placed_glyph &glyph : layout.glyphs) {
        right = std::max(right, glyph.x0 + glyph.width);
        bottom = std::max(bottom, glyph.y0 + glyph.height);
    }
    image.width = right + 2 * IMAGE_PAD;
    image.height = bottom + 2 * IMAGE_PAD;
    image.pixels.assign(static_cast<size_t>(image.width) * image.height, background);
    if (outline) {
        int dx = 0;
        int dy = 0;
        for (const text_translation &step : OUTLINE_STEPS) {
            // Each step is relative to the previous copy, so the offsets add up: steps (1, 0) and
            // (0, 1) would draw at (1, 0), then (1, 1).
            dx += static_cast<int>(step.x);
            dy += static_cast<int>(step.y);
            blend_glyphs(font, layout, image, dx, dy, 0.0f);
        }
    }
    if (shadow)
        blend_glyphs(font, layout, image, static_cast<int>(SHADOW_OFFSET.x),
                     static_cast<int>(SHADOW_OFFSET.y), 0.0f);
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
    return draw_layout(font, lay_out_text(font, text, false), outline, shadow, background);
}
