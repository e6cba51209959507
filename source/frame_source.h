// The per-instance record of the Kelvane source and the callbacks the host calls on it.
#pragma once

#include <atomic>
#include <cstdint>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <obs-module.h>

#include "lsl/lsl.h"
#include "module/output_watch.h"

// The host API gives no fixed-width wide type; one element holds one character code.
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

// Plain ASCII: the characters whose glyph indices a record keeps.
constexpr uint32_t CHARACTER_LOOKUP_SIZE = 128;

struct advance_page {
    int32_t advance[ADVANCE_PAGE_SIZE];
    bool known[ADVANCE_PAGE_SIZE];
};

struct frame_source {
    bool show_frame;
    bool show_time;
    uint16_t font_size;
    wide_char *text;
    uint32_t text_width;
    uint32_t text_height;
    uint32_t line_height;
    uint32_t effect_margin;
    // The size the host reads (get_width, get_height) from its UI and remote-control threads while
    // the tick measures: width in the high 32 bits, height in the low ones, stored whole once the
    // text is measured, so that a reader never sees one dimension of one text and the other of
    // the next, nor a height taken half-way through the measuring.
    std::atomic<uint64_t> reported_size;
    uint32_t atlas_x;
    uint32_t atlas_y;
    uint32_t color_top;
    uint32_t color_bottom;
    gs_texture_t *atlas_texture;
    glyph_cell *glyph_slots[GLYPH_SLOT_COUNT];
    FT_Face face;
    uint8_t *atlas_pixels;
    gs_vertbuffer_t *vertex_buffer;
    // The same triangles in opaque black, for the outline and shadow copies.
    gs_vertbuffer_t *shade_buffer;
    // Set when the tick rewrote a buffer's data; the next pass that draws it uploads it once.
    bool text_upload_due;
    bool shade_upload_due;
    advance_page *advance_pages[ADVANCE_PAGE_COUNT];
    // Glyph index plus one by character code; 0 until looked up.
    uint32_t character_glyphs[CHARACTER_LOOKUP_SIZE];
    gs_effect_t *draw_effect;
    bool outline;
    bool shadow;
    // Whether this configuration already warned that the atlas is full.
    bool atlas_full_reported;
    // The tick's counter and clock (lsl/video_tick.cpp), which the overlay shows, and what the
    // counter follows: the output counted ("cntlist") and automatic start ("autostart").
    int32_t frame_count;
    double frame_time;
    bool count_recorded;
    bool count_streamed;
    bool auto_start;
    // The outlet, what it was built with and the settings' name and id (lsl/).
    outlet_state lsl;
    // This instance's part in the module's automatic start and stop (module/output_watch.h).
    auto_start_state auto_start_watch;
};

// Host callbacks (the descriptor that module/ registers points at these).
const char *frame_source_get_name(void *type_data);
void *frame_source_create(obs_data_t *settings, obs_source_t *source);
void frame_source_destroy(void *data);
// The defaults of every setting, the same that creation writes.
void frame_source_get_defaults(obs_data_t *settings);
uint32_t frame_source_get_width(void *data);
uint32_t frame_source_get_height(void *data);
obs_properties_t *frame_source_get_properties(void *data);
void frame_source_update(void *data, obs_data_t *settings);
void frame_source_video_tick(void *data, float seconds);
void frame_source_video_render(void *data, gs_effect_t *effect);

// Writes the defaults of every setting that has one into the settings object.
void write_default_settings(obs_data_t *settings);
