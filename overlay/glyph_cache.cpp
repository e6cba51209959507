// Glyph cache: every glyph the overlay needs is rasterised once into a single-channel atlas,
// packed in rows with one moving cursor, and the atlas is uploaded whenever glyphs were added.
#include "overlay/overlay.h"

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

glyph_cell *make_glyph_cell(const FT_GlyphSlot slot, uint32_t x, uint32_t y, uint32_t w, uint32_t h)
{
    auto *cell = static_cast<glyph_cell *>(bzalloc(sizeof(glyph_cell)));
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

// The tick meets a full atlas on every frame until the settings change; one warning per
// configuration says it without flooding the host's log.
void report_atlas_full(frame_source *record)
{
    if (record->atlas_full_reported)
        return;
    record->atlas_full_reported = true;
    blog(LOG_WARNING, "Out of space trying to render glyphs");
}

void upload_atlas(frame_source *record)
{
    obs_enter_graphics();
    if (record->atlas_texture) {
        gs_texture_t *old_texture = record->atlas_texture;
        record->atlas_texture = nullptr;
        gs_texture_destroy(old_texture);
    }
    const uint8_t *levels[1] = {record->atlas_pixels};
    record->atlas_texture = gs_texture_create(ATLAS_WIDTH, ATLAS_HEIGHT, GS_A8, 1, levels, 0);
    obs_leave_graphics();
}

} // namespace

void cache_text_glyphs(frame_source *record, const wide_char *characters)
{
    if (!record->face || !characters || !record->atlas_pixels)
        return;

    uint32_t x = record->atlas_x;
    uint32_t y = record->atlas_y;
    uint32_t added = 0;

    for (const wide_char *element = characters; *element; ++element) {
        const FT_UInt index = glyph_index_of(record, *element);
        if (index >= GLYPH_SLOT_COUNT || record->glyph_slots[index])
            continue;

        // Load and render errors leave whatever the glyph slot holds; the cell is made from it.
        const FT_Error loaded = FT_Load_Glyph(record->face, index, FT_LOAD_DEFAULT);
        const FT_GlyphSlot slot = record->face->glyph;
        // Kept before any check below, so that a glyph without room still measures.
        if (loaded == 0)
            remember_glyph_advance(record, index, static_cast<int32_t>(slot->advance.x >> 6));
        if (outline_exceeds_atlas(slot)) {
            report_atlas_full(record);
            break;
        }
        FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL);
        const uint32_t w = slot->bitmap.width;
        const uint32_t h = slot->bitmap.rows;

        if (h > record->line_height)
            record->line_height = h;

        // A glyph as wide as the atlas fits on no row, not even a fresh one.
        if (w >= ATLAS_WIDTH) {
            report_atlas_full(record);
            break;
        }
        if (x + w >= ATLAS_WIDTH) {
            x = 0;
            y += record->line_height + 1;
        }
        if (h >= ATLAS_HEIGHT || y >= ATLAS_HEIGHT - h) {
            report_atlas_full(record);
            break;
        }

        record->glyph_slots[index] = make_glyph_cell(slot, x, y, w, h);
        copy_bitmap(record->atlas_pixels, slot->bitmap, x, y);

        x += w + 1;
        if (x >= ATLAS_WIDTH) {
            x = 0;
            y += record->line_height;
        }
        ++added;
    }

    record->atlas_x = x;
    record->atlas_y = y;

    if (added == 0)
        return;
    upload_atlas(record);
}

void free_glyph_cells(frame_source *record)
{
    for (glyph_cell *&cell : record->glyph_slots) {
        if (cell) {
            bfree(cell);
            cell = nullptr;
        }
    }
}

void reset_glyph_cache(frame_source *record)
{
    free_glyph_cells(record);
    forget_glyph_lookups(record);
    record->atlas_x = 0;
    record->atlas_y = 0;
    cache_text_glyphs(record, PRELOAD_CHARACTERS);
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
