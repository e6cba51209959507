// What the overlay looks up for every character on every tick, kept for the atlas's face: the
// glyph index of each plain ASCII character, and the horizontal advance of every glyph the cache
// loaded (glyphs that found no room in the atlas keep theirs too), so that a warm tick measures
// and lays out its text without asking FreeType.
#include "frame_format/glyph_atlas.h"

FT_UInt glyph_index_of(glyph_atlas *atlas, wide_char character)
{
    if (character >= CHARACTER_LOOKUP_SIZE)
        return FT_Get_Char_Index(atlas->face, character);
    // Stored plus one, so that the zero-filled table reads as nothing looked up yet.
    uint32_t &stored = atlas->character_glyphs[character];
    if (stored == 0)
        stored = FT_Get_Char_Index(atlas->face, character) + 1;
    return stored - 1;
}

void remember_glyph_advance(glyph_atlas *atlas, FT_UInt index, int32_t advance)
{
    if (index >= GLYPH_SLOT_COUNT)
        return;
    advance_page *&page = atlas->advance_pages[index / ADVANCE_PAGE_SIZE];
    if (!page)
        page = static_cast<advance_page *>(atlas_allocate_zeroed(atlas, sizeof(advance_page)));
    page->advance[index % ADVANCE_PAGE_SIZE] = advance;
    page->known[index % ADVANCE_PAGE_SIZE] = true;
}

bool recall_glyph_advance(const glyph_atlas *atlas, FT_UInt index, int32_t *advance)
{
    if (index >= GLYPH_SLOT_COUNT)
        return false;
    const advance_page *page = atlas->advance_pages[index / ADVANCE_PAGE_SIZE];
    if (!page || !page->known[index % ADVANCE_PAGE_SIZE])
        return false;
    *advance = page->advance[index % ADVANCE_PAGE_SIZE];
    return true;
}

int32_t glyph_advance_of(glyph_atlas *atlas, FT_UInt index)
{
    int32_t advance = 0;
    if (recall_glyph_advance(atlas, index, &advance))
        return advance;
    // Not loaded since the cache reset: a glyph after one that found no room, or beyond the slots.
    const FT_Error loaded = FT_Load_Glyph(atlas->face, index, FT_LOAD_DEFAULT);
    advance = static_cast<int32_t>(atlas->face->glyph->advance.x >> 6);
    if (loaded == 0)
        remember_glyph_advance(atlas, index, advance);
    return advance;
}

void forget_glyph_lookups(glyph_atlas *atlas)
{
    for (uint32_t &stored : atlas->character_glyphs)
        stored = 0;
    for (advance_page *&page : atlas->advance_pages) {
        if (page) {
            atlas_release(atlas, page);
            page = nullptr;
        }
    }
}
