// The text overlay: the frame number and the system time drawn into the video.
//
// The update configures it (colours, margins, the shared glyph atlas of its font and size, the
// effect), the tick composes the text and writes its vertices into plain memory, the render call
// (inside graphics) uploads what changed and draws. Tick, render and update meet under the state's
// own lock, never under the host's graphics context.
#pragma once

#include <atomic>
#include <cstdint>

#include <obs-module.h>

#include "frame_format/glyph_atlas.h"
#include "frame_format/text_lines.h"
#include "overlay/overlay_config.h"
#include "overlay/spin_lock.h"

struct vec2;
struct vec3;

// A glyph atlas as the overlay shares it between the instances of one font file and size
// (overlay/atlas_registry.cpp), with what showing it takes.
struct overlay_atlas : glyph_atlas {
    // Held by whoever caches glyphs, looks them up or reads the pixels: the ticks and renders of
    // every instance that shares the atlas.
    spin_lock lock;
    // Made from the pixels inside graphics by the render of whichever user comes first after
    // they changed.
    gs_texture_t *texture;
    // The pixels_revision the texture was made at.
    uint64_t texture_revision;
};

// The frame code's graphics objects: the lattice of its vertices, static, made for one module size
// and place, and the dynamic buffer of the indices each frame draws of it.
struct frame_code_buffers {
    gs_vertbuffer_t *lattice;
    uint16_t lattice_module_size;
    uint32_t lattice_top;
    gs_indexbuffer_t *indices;
};

struct overlay_state {
    // Taken by the tick, the render (on whichever thread the host renders from) and the update
    // for the fields below; never held while entering graphics.
    spin_lock lock;
    bool show_frame;
    bool show_time;
    bool outline;
    bool shadow;
    // The size in force, held to FONT_SIZE_MIN to FONT_SIZE_MAX.
    uint16_t font_size;
    uint32_t color_top;
    uint32_t color_bottom;
    uint32_t effect_margin;
    wide_char *text;
    uint32_t text_width;
    uint32_t text_height;
    // The tallest glyph of the pre-load set and of this instance's texts so far.
    uint32_t line_height;
    // The size the host reads (get_width, get_height) from its UI and remote-control threads while
    // the tick measures: width in the high 32 bits, height in the low ones, stored whole once the
    // text is measured, so that a reader never sees one dimension of one text and the other of
    // the next, nor a height taken half-way through the measuring.
    std::atomic<uint64_t> reported_size;
    // Shared with every instance of the same font file and size (overlay/atlas_registry.cpp).
    overlay_atlas *atlas;
    // The text's vertices as the tick wrote them: two triangles per character, positions,
    // texture coordinates and colours; the black copy for outline and shadow shares the first two.
    vec3 *points;
    vec2 *coordinates;
    uint32_t *colors;
    uint32_t vertex_count;
    // The tick rewrote the vertices since the render last copied them into the buffers.
    bool vertices_due;
    gs_vertbuffer_t *vertex_buffer;
    // The same triangles in opaque black, for the outline and shadow copies.
    gs_vertbuffer_t *shade_buffer;
    // Set when a buffer's data was rewritten; the next pass that draws it uploads it once.
    bool text_upload_due;
    bool shade_upload_due;
    gs_effect_t *draw_effect;

    // The frame code (overlay/frame_code*.cpp), drawn under the text while show_code is set.
    bool show_code;
    // Pixels per module, held to FRAME_CODE_MODULE_SIZE_MIN to FRAME_CODE_MODULE_SIZE_MAX.
    uint16_t code_module_size;
    // The frame_time of the run's frame 1 in milliseconds; 0 while no count runs.
    int64_t code_run_id;
    // The row where the code's quiet zone begins, under the text and its effects.
    uint32_t code_top;
    // FRAME_CODE_VERTEX_CAPACITY indices into the code's lattice (overlay/frame_code_lattice.h)
    // as the tick wrote them: the quiet zone, then one quad per run of dark modules (in a row,
    // carried down the rows below that have the same run).
    uint16_t *code_indices;
    // The vertices this frame's code draws (indices used); the tick rewrote the indices since
    // the render last uploaded them.
    uint32_t code_vertex_count;
    bool code_indices_due;
    frame_code_buffers code_buffers;
};

// Configuration, run by the update.
// Applies the overlay settings; false when the update must end here (no font library, no face),
// the display then switched off and the caller to clear "showframe" and "showts".
bool configure_overlay(overlay_state *overlay, const overlay_config &settings);
// Clears the display flags whose settings went off; releases graphics and the atlas when both
// are off.
void reconcile_display_flags(overlay_state *overlay, const overlay_config &settings);
// Destroys the vertex buffers and the effect (enters graphics itself) and lets go of the atlas.
void release_overlay_graphics(overlay_state *overlay);
// Everything the overlay holds, at the instance's end.
void free_overlay(overlay_state *overlay);

// Shared glyph atlases, one per font file and pixel size, counted by their users.
// The atlas of the font at the size, built (face opened, pre-load set rasterised) when no
// instance holds it yet; null with FreeType's error (0 when FreeType gave no face) otherwise.
overlay_atlas *acquire_shared_atlas(const char *font_path, uint16_t font_size, FT_Error *error);
// Whether the atlas is the one of that font file and size.
bool shared_atlas_matches(const overlay_atlas *atlas, const char *font_path, uint16_t font_size);
// Drops one use; the last one destroys the texture (entering graphics), closes the face and
// frees the atlas.
void release_shared_atlas(overlay_atlas *atlas);
// Atlases alive in the module.
size_t shared_atlas_count();

// Per-tick text: writes the frame and time lines, caches their glyphs and writes the vertices,
// when the overlay is shown; no graphics call.
void compose_overlay_text(overlay_state *overlay, int32_t frame_count, double frame_time);
// Measures the text and writes its vertices (the caller holds both locks).
void rebuild_text_geometry(overlay_state *overlay);
// Stores the effect margin plus the measured text as the size the host reads (the caller holds
// the state's lock).
void publish_reported_size(overlay_state *overlay);
uint32_t overlay_reported_width(const overlay_state *overlay);
uint32_t overlay_reported_height(const overlay_state *overlay);

// The render call's work, inside the host's graphics context: makes the buffers when the text's
// length changed, uploads the vertices and the atlas when they changed, and draws outline copies,
// shadow and text.
void draw_overlay(overlay_state *overlay);
gs_vertbuffer_t *make_text_vertex_buffer(uint32_t vertex_count);
// Destroys the text's vertex buffer and its black copy (inside graphics: the caller's bracket).
void destroy_text_buffers(overlay_state *overlay);
// Uploads the buffer first when *upload_due is set (and clears it), so that a buffer is uploaded
// once per change of its data however many passes draw it.
void draw_text_pass(gs_vertbuffer_t *buffer, gs_texture_t *texture, gs_effect_t *effect,
                    uint32_t vertex_count, bool *upload_due);

// The frame code: a QR symbol of the frame number, run and time under the text.
constexpr int FRAME_CODE_MODULE_SIZE_MIN = 1;
constexpr int FRAME_CODE_MODULE_SIZE_MAX = 16;
constexpr int FRAME_CODE_MODULE_SIZE_DEFAULT = 4;
// The quiet zone and at most 13 dark runs in each of the 25 rows, two triangles each: the
// vertices (indices) a frame's code draws at most.
constexpr uint32_t FRAME_CODE_VERTEX_CAPACITY = 6 * (1 + 25 * 13);
// Applies "showcode" and "codemodule" (the update).
void configure_frame_code(overlay_state *overlay, const overlay_config &settings);
// Keeps the run id: a frame 1 starts a run, a count of 0 ends it (the caller holds the lock).
void track_frame_code_run(overlay_state *overlay, int32_t frame_count, double frame_time);
// Encodes this frame's payload and writes the code's vertices under the text (the caller holds
// the lock); nothing while show_code is clear.
void compose_frame_code(overlay_state *overlay, int32_t frame_count, double frame_time);
// The code's side in pixels, quiet zone included; 0 while show_code is clear or no line is
// shown.
uint32_t frame_code_side(const overlay_state *overlay);
// Inside graphics, under the state's lock: makes the lattice when the module size or the place
// changed and the index buffer once, uploads the indices when the tick rewrote them and draws
// them with the effect's "Solid" technique.
void draw_frame_code(overlay_state *overlay);
// Takes the code's buffers out of the state (the caller holds the lock), to be destroyed inside
// graphics with destroy_frame_code_buffers.
frame_code_buffers take_frame_code_buffers(overlay_state *overlay);
bool holds_frame_code_buffers(const frame_code_buffers &buffers);
void destroy_frame_code_buffers(frame_code_buffers *buffers);
// The tick's memory of the code, at the instance's end.
void free_frame_code(overlay_state *overlay);

// FreeType's text for one of its error codes, in every FreeType build.
const char *font_error_text(FT_Error error);
