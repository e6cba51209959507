// The text overlay: the frame number and the system time drawn into the video.
//
// The update configures it (font, atlas, effect), the tick composes the text and rebuilds its
// geometry, the render call draws what the last tick built.
#pragma once

#include "source/frame_source.h"

// The range of the property sheet's "Font size" field; the update holds other values to it.
constexpr int FONT_SIZE_MIN = 1;
constexpr int FONT_SIZE_MAX = 100;

// Black, opaque: the colour of the outline and shadow copies.
constexpr uint32_t SHADE_COLOR = 0xFF000000;
// The characters rasterised into every fresh atlas, so that ticks rarely add glyphs.
extern const wide_char PRELOAD_CHARACTERS[];

// Configuration, run by the update.
// Applies the overlay settings; false when the update must end here (no font library, no face).
bool configure_overlay(frame_source *record, obs_data_t *settings);
// Clears the display flags whose settings went off; releases graphics when both are off.
void reconcile_display_flags(frame_source *record, obs_data_t *settings);
// Destroys atlas texture, vertex buffer and effect (enters graphics itself).
void release_overlay_graphics(frame_source *record);

// Glyph cache and atlas.
void cache_text_glyphs(frame_source *record, const wide_char *characters);
void reset_glyph_cache(frame_source *record);
void free_glyph_cells(frame_source *record);

// Look-ups kept for the current face; the cache reset forgets them with the old face.
// FT_Get_Char_Index, answered from a table for plain ASCII characters.
FT_UInt glyph_index_of(frame_source *record, wide_char character);
// Advances by glyph index, kept from the loads of the glyph cache for measuring the text.
void remember_glyph_advance(frame_source *record, FT_UInt index, int32_t advance);
// False when the glyph was not loaded since the look-ups were last forgotten.
bool recall_glyph_advance(const frame_source *record, FT_UInt index, int32_t *advance);
void forget_glyph_lookups(frame_source *record);

// Geometry, run by the tick.
void rebuild_text_geometry(frame_source *record);
// Stores the effect margin plus the measured text as the size the host reads.
void publish_reported_size(frame_source *record);
gs_vertbuffer_t *make_text_vertex_buffer(uint32_t vertex_count, bool with_colours);
// Destroys the text's vertex buffer and its black copy (inside graphics: the caller's bracket).
void destroy_text_buffers(frame_source *record);
// Writes the glyphs' triangles into both buffers in place and marks both for upload.
void write_text_vertices(frame_source *record);

// Drawing, run by the render call inside the host's graphics context.
void draw_text_outline(frame_source *record);
void draw_text_shadow(frame_source *record);
// Uploads the buffer first when *upload_due is set (and clears it), so that a buffer is uploaded
// once per change of its data however many passes draw it.
void draw_text_pass(gs_vertbuffer_t *buffer, gs_texture_t *texture, gs_effect_t *effect,
                    uint32_t vertex_count, bool *upload_due);

// Per-tick text: writes the frame and time lines, then brings cache and geometry up to date.
void compose_overlay_text(frame_source *record);

// FreeType's text for one of its error codes, in every FreeType build.
const char *font_error_text(FT_Error error);

// Number of elements before the terminating zero.
size_t wide_text_length(const wide_char *text);
