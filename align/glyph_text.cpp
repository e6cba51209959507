#include "align/glyph_text.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "overlay/overlay.h"

namespace
{

// Cumulative steps of the outline copies and the shadow offset, as the drawing applies them.
constexpr int OUTLINE_STEPS[8][2] = {{-2, 0}, {0, -2}, {2, 0},  {2, 0},
                                     {0, 2},  {0, 2},  {-2, 0}, {-2, 0}};
constexpr int SHADOW_OFFSET = 4;
// Room around the laid-out line for outline, shadow and glyphs that reach past the pen.
constexpr int IMAGE_PAD = 8;

void blend_glyphs(const glyph_font &font, const text_layout &layout, coverage_image &image, int dx,
                  int dy, float colour)
{
    const uint8_t *atlas = font.record->atlas_pixels;
    for (const placed_glyph &glyph : layout.glyphs) {
        const glyph_cell *cell = cell_of(font, glyph.character);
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
    font.record = static_cast<frame_source *>(std::calloc(1, sizeof(frame_source)));
    if (!font.record) {
        error = "out of memory";
        close_glyph_font(font);
        return false;
    }
    if (FT_New_Face(font.library, font_path.c_str(), 0, &font.record->face)) {
        error = "cannot open the font " + font_path;
        font.record->face = nullptr;
        close_glyph_font(font);
        return false;
    }
    FT_Set_Pixel_Sizes(font.record->face, 0, static_cast<FT_UInt>(font_size));
    FT_Select_Charmap(font.record->face, FT_ENCODING_UNICODE);
    font.font_size = font_size;
    font.record->font_size = static_cast<uint16_t>(font_size);
    font.record->atlas_pixels = static_cast<uint8_t *>(bzalloc(size_t{ATLAS_WIDTH} * ATLAS_HEIGHT));
    reset_glyph_cache(font.record);
    // The first frame line brings in the line feed's glyph, which may raise the line height.
    cache_text_glyphs(font.record, U"Frame: 0\n");
    return true;
}

void close_glyph_font(glyph_font &font)
{
    if (font.record) {
        free_glyph_cells(font.record);
        forget_glyph_lookups(font.record);
        bfree(font.record->atlas_pixels);
        if (font.record->face)
            FT_Done_Face(font.record->face);
        std::free(font.record);
    }
    if (font.library)
        FT_Done_FreeType(font.library);
    font = glyph_font{};
}

const glyph_cell *cell_of(const glyph_font &font, wide_char character)
{
    const FT_UInt index = FT_Get_Char_Index(font.record->face, character);
    if (index >= GLYPH_SLOT_COUNT)
        return nullptr;
    return font.record->glyph_slots[index];
}

text_layout lay_out_text(const glyph_font &font, const std::u32string &text, bool outline)
{
    text_layout layout{};
    const int margin = outline ? 2 : 0;
    layout.pen_x = margin;
    layout.baseline = static_cast<int>(font.record->line_height);
    for (const wide_char character : text) {
        const glyph_cell *cell = cell_of(font, character);
        if (!cell)
            continue;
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
    int bottom = static_cast<int>(font.record->line_height) + font.font_size / 2;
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
        for (const auto &step : OUTLINE_STEPS) {
            dx += step[0];
            dy += step[1];
            blend_glyphs(font, layout, image, dx, dy, 0.0f);
        }
    }
    if (shadow)
        blend_glyphs(font, layout, image, SHADOW_OFFSET, SHADOW_OFFSET, 0.0f);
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
