// A glyph atlas: one face at one pixel size, with every glyph it was asked for rasterised once into
// a single-channel image, packed in rows with one moving pen. It needs neither the host nor
// graphics: kelvane-align reads the pixels as they are, the overlay keeps the atlas with a lock and
// a texture of its own (overlay/overlay.h) and uploads the pixels from its render call.
#pragma once

#include <cstddef>
#include <cstdint>

#include <ft2build.h>
#include FT_FREETYPE_H

// One element holds one character code (the host API gives no fixed-width wide type).
using wide_char = char32_t;

constexpr uint32_t ATLAS_WIDTH = 2048;
constexpr uint32_t ATLAS_HEIGHT = 2048;
// One slot per 16-bit glyph index; index 65535 itself is never cached.
constexpr uint32_t GLYPH_SLOT_COUNT = 65535;

struct glyph_cell {
    float u_left;
    float v_top;
    float u_right;
    float v_bottom;
    int32_t width;
    int32_t height;
    int32_t left;
    int32_t top;
    int32_t advance;
};

// Horizontal advances of the glyphs loaded since the last cache reset, by glyph index, in pages
// that are allocated when a glyph of their range is first loaded: texts use few glyphs.
constexpr uint32_t ADVANCE_PAGE_SIZE = 256;
constexpr uint32_t ADVANCE_PAGE_COUNT =
    (GLYPH_SLOT_COUNT + ADVANCE_PAGE_SIZE - 1) / ADVANCE_PAGE_SIZE;

// Plain ASCII: the characters whose glyph indices an atlas keeps.
constexpr uint32_t CHARACTER_LOOKUP_SIZE = 128;

struct advance_page {
    int32_t advance[ADVANCE_PAGE_SIZE];
    bool known[ADVANCE_PAGE_SIZE];
};

// How an atlas gets its memory and says what went wrong: the plug-in hands it the host's
// allocator, whose blocks the host counts, and the host's log; kelvane-align the C library's and
// its standard error. Without services, or with null allocation members (both or neither),
// calloc and free serve; a null warn says nothing.
struct glyph_atlas_services {
    // Zero-filled memory of the size, never null.
    void *(*allocate_zeroed)(size_t size);
    void (*release)(void *block);
    void (*warn)(const char *message);
};

struct glyph_atlas {
    const glyph_atlas_services *services;
    FT_Face face;
    uint16_t font_size;
    // Whether the face took the pixel size; an unsized face yields empty glyphs.
    bool sized;
    uint8_t *pixels;
    // Counts the changes of the pixels (a reset, glyphs added): a copy made of them is stale
    // while it was made at another count.
    uint64_t pixels_revision;
    uint32_t pen_x;
    uint32_t pen_y;
    // The tallest glyph rendered since the last reset: a row's height when the pen wraps.
    uint32_t row_height;
    // The row height right after the pre-load set: where a text's line height starts.
    uint32_t preload_line_height;
    // Whether the atlas already warned that it is full since the flag was last cleared.
    bool full_reported;
    // Glyph index plus one by character code; 0 until looked up.
    uint32_t character_glyphs[CHARACTER_LOOKUP_SIZE];
    advance_page *advance_pages[ADVANCE_PAGE_COUNT];
    glyph_cell *slots[GLYPH_SLOT_COUNT];
};

// The characters rasterised into every fresh atlas, so that ticks rarely add glyphs.
extern const wide_char PRELOAD_CHARACTERS[];

// Sizes the face (which stays the caller's to close, after the atlas is freed), selects its
// Unicode charmap and rasterises the pre-load set into a fresh atlas, made with the services
// (which must outlive it; null for the C library's).
glyph_atlas *create_glyph_atlas(FT_Face face, uint16_t pixel_size,
                                const glyph_atlas_services *services);
// The same into a zero-filled record the caller owns (a larger record that holds the atlas).
void start_glyph_atlas(glyph_atlas *atlas, FT_Face face, uint16_t pixel_size,
                       const glyph_atlas_services *services);
// Frees pixels, cells and look-ups, not the record; the face is not touched.
void end_glyph_atlas(glyph_atlas *atlas);
// end_glyph_atlas, then the record create_glyph_atlas made.
void free_glyph_atlas(glyph_atlas *atlas);

// The atlas's memory and warnings, through its services.
void *atlas_allocate_zeroed(const glyph_atlas *atlas, size_t size);
void atlas_release(const glyph_atlas *atlas, void *block);
void atlas_warn(const glyph_atlas *atlas, const char *message);

// Rasterises the characters' glyphs that are not cached yet. Each character seen raises
// *line_height (when given) to its glyph's height, as a text laid out with them needs.
void cache_text_glyphs(glyph_atlas *atlas, const wide_char *characters, uint32_t *line_height);
// Forgets every glyph, puts the pen back to the top left and caches the pre-load set anew (the
// pixels are not cleared: new cells overwrite what they cover).
void reset_glyph_cache(glyph_atlas *atlas);
void free_glyph_cells(glyph_atlas *atlas);
// The cached cell of a character's glyph, or null.
const glyph_cell *glyph_cell_of(glyph_atlas *atlas, wide_char character);

// Look-ups kept for the current face; the cache reset forgets them with the old glyphs.
// FT_Get_Char_Index, answered from a table for plain ASCII characters.
FT_UInt glyph_index_of(glyph_atlas *atlas, wide_char character);
// Advances by glyph index, kept from the loads of the glyph cache for measuring the text.
void remember_glyph_advance(glyph_atlas *atlas, FT_UInt index, int32_t advance);
// False when the glyph was not loaded since the look-ups were last forgotten.
bool recall_glyph_advance(const glyph_atlas *atlas, FT_UInt index, int32_t *advance);
// The advance of a glyph, loaded (and remembered) when it is not known yet.
int32_t glyph_advance_of(glyph_atlas *atlas, FT_UInt index);
void forget_glyph_lookups(glyph_atlas *atlas);

// Number of elements before the terminating zero.
size_t wide_text_length(const wide_char *text);
