// Glyph cache: every glyph a text needs is rasterised once into a single-channel atlas, packed in
// rows with one moving pen; whoever shows the pixels copies them from there.
#include "frame_format/glyph_atlas.h"

#include <cstdlib>

const wide_char PRELOAD_CHARACTERS[] = U"abcdefghijklmnopqrstuvwxyz"
                                       U"ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                       U"1234567890"
                                       U"!@#$%^&*()-_=+,<.:>/?\\|[]{}`~ '\"";

namespace
{

// A glyph whose outline already exceeds the atlas can never be placed; rendering it first would
// cost a bitmap of unbounded size (a scene file may ask for any pixel size).
bool outline_exceeds_atlas(const FT_GlyphSlot slot)
{
    const FT_Pos width = slot->metrics.width >> 6;
    const FT_Pos height = slot->metrics.height >> 6;
    return width > static_cast<FT_Pos>(ATLAS_WIDTH) || height > static_cast<FT_Pos>(ATLAS_HEIGHT);
}

glyph_cell *make_glyph_cell(const glyph_atlas *atlas, const FT_GlyphSlot slot, uint32_t x,
                            uint32_t y, uint32_t w, uint32_t h)
{
    auto *cell = static_cast<glyph_cell *>(atlas_allocate_zeroed(atlas, sizeof(glyph_cell)));
    const float atlas_width = static_cast<float>(ATLAS_WIDTH);
    const float atlas_height = static_cast<float>(ATLAS_HEIGHT);
    cell->u_left = static_cast<float>(x) / atlas_width;
    cell->v_top = static_cast<float>(y) / atlas_height;
    cell->u_right = static_cast<float>(x + w) / atlas_width;
    cell->v_bottom = static_cast<float>(y + h) / atlas_height;
    cell->width = static_cast<int32_t>(w);
    cell->height = static_cast<int32_t>(h);
    cell->left = slot->bitmap_left;
    cell->top = slot->bitmap_top;
    cell->advance = static_cast<int32_t>(slot->advance.x >> 6);
    return cell;
}

void copy_bitmap(uint8_t *atlas, const FT_Bitmap &bitmap, uint32_t x, uint32_t y)
{
    const uint32_t stride = static_cast<uint32_t>(std::abs(bitmap.pitch));
    for (uint32_t r = 0; r < bitmap.rows; ++r) {
        const uint8_t *source = bitmap.buffer + static_cast<size_t>(r) * stride;
        uint8_t *target = atlas + static_cast<size_t>(y + r) * ATLAS_WIDTH + x;
        for (uint32_t c = 0; c < bitmap.width; ++c)
            target[c] = source[c];
    }
}

// A full atlas is met on every frame until the settings change; one warning until the flag is
// cleared says it without flooding the host's log.
void report_atlas_full(glyph_atlas *atlas)
{
    if (atlas->full_reported)
        return;
    atlas->full_reported = true;
    atlas_warn(atlas, "Out of space trying to render glyphs");
}

void raise_to(uint32_t *line_height, uint32_t height)
{
    if (line_height && height > *line_height)
        *line_height = height;
}

void *allocate_zeroed_with(const glyph_atlas_services *services, size_t size)
{
    if (services && services->allocate_zeroed)
        return services->allocate_zeroed(size);
    // As the host's allocator: never null, also for a size of 0.
    void *block = std::calloc(1, size ? size : 1);
    if (!block)
        std::abort();
    return block;
}

} // namespace

void *atlas_allocate_zeroed(const glyph_atlas *atlas, size_t size)
{
    return allocate_zeroed_with(atlas->services, size);
}

void atlas_release(const glyph_atlas *atlas, void *block)
{
    const glyph_atlas_services *services = atlas->services;
    if (services && services->release)
        services->release(block);
    else
        std::free(block);
}

void atlas_warn(const glyph_atlas *atlas, const char *message)
{
    const glyph_atlas_services *services = atlas->services;
    if (services && services->warn)
        services->warn(message);
}

void start_glyph_atlas(glyph_atlas *atlas, FT_Face face, uint16_t pixel_size,
                       const glyph_atlas_services *services)
{
    atlas->services = services;
    atlas->face = face;
    atlas->font_size = pixel_size;
    atlas->sized = FT_Set_Pixel_Sizes(face, 0, pixel_size) == 0;
    if (!atlas->sized)
        atlas_warn(atlas, "problem setting text size");
    if (FT_Select_Charmap(face, FT_ENCODING_UNICODE))
        atlas_warn(atlas, "problem setting char map");
    atlas->pixels =
        static_cast<uint8_t *>(atlas_allocate_zeroed(atlas, size_t{ATLAS_WIDTH} * ATLAS_HEIGHT));
    reset_glyph_cache(atlas);
}

glyph_atlas *create_glyph_atlas(FT_Face face, uint16_t pixel_size,
                                const glyph_atlas_services *services)
{
    auto *atlas = static_cast<glyph_atlas *>(allocate_zeroed_with(services, sizeof(glyph_atlas)));
    start_glyph_atlas(atlas, face, pixel_size, services);
    return atlas;
}

void end_glyph_atlas(glyph_atlas *atlas)
{
    if (!atlas)
        return;
    free_glyph_cells(atlas);
    forget_glyph_lookups(atlas);
    atlas_release(atlas, atlas->pixels);
    atlas->pixels = nullptr;
}

void free_glyph_atlas(glyph_atlas *atlas)
{
    if (!atlas)
        return;
    end_glyph_atlas(atlas);
    atlas_release(atlas, atlas);
}

void cache_text_glyphs(glyph_atlas *atlas, const wide_char *characters, uint32_t *line_height)
{
    if (!atlas || !atlas->face || !characters || !atlas->pixels)
        return;

    uint32_t x = atlas->pen_x;
    uint32_t y = atlas->pen_y;
    uint32_t added = 0;

    for (const wide_char *element = characters; *element; ++element) {
        const FT_UInt index = glyph_index_of(atlas, *element);
        if (index >= GLYPH_SLOT_COUNT)
            continue;
        if (const glyph_cell *cached = atlas->slots[index]) {
            // Cached for another text of a shared atlas, perhaps: this one's lines still grow.
            raise_to(line_height, static_cast<uint32_t>(cached->height));
            continue;
        }

        // Load and render errors leave whatever the glyph slot holds; the cell is made from it.
        const FT_Error loaded = FT_Load_Glyph(atlas->face, index, FT_LOAD_DEFAULT);
        const FT_GlyphSlot slot = atlas->face->glyph;
        // Kept before any check below, so that a glyph without room still measures.
        if (loaded == 0)
            remember_glyph_advance(atlas, index, static_cast<int32_t>(slot->advance.x >> 6));
        if (outline_exceeds_atlas(slot)) {
            report_atlas_full(atlas);
            break;
        }
        FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL);
        const uint32_t w = slot->bitmap.width;
        const uint32_t h = slot->bitmap.rows;

        raise_to(&atlas->row_height, h);
        raise_to(line_height, h);

        // A glyph as wide as the atlas fits on no row, not even a fresh one.
        if (w >= ATLAS_WIDTH) {
            report_atlas_full(atlas);
            break;
        }
        if (x + w >= ATLAS_WIDTH) {
            x = 0;
            y += atlas->row_height + 1;
        }
        if (h >= ATLAS_HEIGHT || y >= ATLAS_HEIGHT - h) {
            report_atlas_full(atlas);
            break;
        }

        atlas->slots[index] = make_glyph_cell(atlas, slot, x, y, w, h);
        copy_bitmap(atlas->pixels, slot->bitmap, x, y);

        x += w + 1;
        if (x >= ATLAS_WIDTH) {
            x = 0;
            y += atlas->row_height;
        }
        ++added;
    }

    atlas->pen_x = x;
    atlas->pen_y = y;
    if (added > 0)
        ++atlas->pixels_revision;
}

void free_glyph_cells(glyph_atlas *atlas)
{
    for (glyph_cell *&cell : atlas->slots) {
        if (cell) {
            atlas_release(atlas, cell);
            cell = nullptr;
        }
    }
}

void reset_glyph_cache(glyph_atlas *atlas)
{
    free_glyph_cells(atlas);
    forget_glyph_lookups(atlas);
    atlas->pen_x = 0;
    atlas->pen_y = 0;
    atlas->row_height = 0;
    cache_text_glyphs(atlas, PRELOAD_CHARACTERS, nullptr);
    atlas->preload_line_height = atlas->row_height;
    ++atlas->pixels_revision;
}

const glyph_cell *glyph_cell_of(glyph_atlas *atlas, wide_char character)
{
    const FT_UInt index = glyph_index_of(atlas, character);
    return index < GLYPH_SLOT_COUNT ? atlas->slots[index] : nullptr;
}

size_t wide_text_length(const wide_char *text)
{
    size_t length = 0;
    if (text) {
        while (text[length])
            ++length;
    }
    return length;
}
