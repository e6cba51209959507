// What the overlay looks up for every character on every tick, kept for the current face: the
// glyph index of each plain ASCII character, and the horizontal advance of every glyph the cache
// loaded (glyphs that found no room in the atlas keep theirs too), so that a warm tick measures
// and lays out its text without asking FreeType.
#include "overlay/overlay.h"

FT_UInt glyph_index_of(frame_source *record, wide_char character)
{
    if (character >= CHARACTER_LOOKUP_SIZE)
        return FT_Get_Char_Index(record->face, character);
    // Stored plus one, so that the zero-filled table reads as nothing looked up yet.
    uint32_t &stored = record->character_glyphs[character];
    if (stored == 0)
        stored = FT_Get_Char_Index(record->face, character) + 1;
    return stored - 1;
}

void remember_glyph_advance(frame_source *record, FT_UInt index, int32_t advance)
{
    if (index >= GLYPH_SLOT_COUNT)
        return;
    advance_page *&page = record->advance_pages[index / ADVANCE_PAGE_SIZE];
    if (!page)
        page = static_cast<advance_page *>(bzalloc(sizeof(advance_page)));
    page->advance[index % ADVANCE_PAGE_SIZE] = advance;
    page->known[index % ADVANCE_PAGE_SIZE] = true;
}

bool recall_glyph_advance(const frame_source *record, FT_UInt index, int32_t *advance)
{
    if (index >= GLYPH_SLOT_COUNT)
        return false;
    const advance_page *page = record->advance_pages[index / ADVANCE_PAGE_SIZE];
    if (!page || !page->known[index % ADVANCE_PAGE_SIZE])
        return false;
    *advance = page->advance[index % ADVANCE_PAGE_SIZE];
    return true;
}

void forget_glyph_lookups(frame_source *record)
{
    for (uint32_t &stored : record->character_glyphs)
        stored = 0;
    for (advance_page *&page : record->advance_pages) {
        if (page) {
            bfree(page);
            page = nullptr;
        }
    }
}
