// The frame code's per-tick work: the run it belongs to, the QR symbol of this frame's payload
// (overlay/frame_code_symbol.cpp) and its quads in plain memory, as indices into the lattice that
// the render draws them from (overlay/frame_code_drawing.cpp). No graphics call.
#include "overlay/overlay.h"

#include <algorithm>
#include <cstring>

#include "overlay/frame_code.h"
#include "frame_format/text_layout.h"
#include "overlay/frame_code_lattice.h"

namespace
{

uint16_t module_size_in_range(long long requested)
{
    return static_cast<uint16_t>(std::min<long long>(
        std::max<long long>(requested, FRAME_CODE_MODULE_SIZE_MIN), FRAME_CODE_MODULE_SIZE_MAX));
}

// The quiet zone first, then the runs of dark modules row by row, left to right, found a run at
// a time in the row's bits rather than a module at a time. A run that spans exactly the columns
// of a run in the row above (the finder patterns' sides and centres, about a quarter of all runs)
// lengthens that quad instead of starting one: each triangle costs the host's renderer setup
// work. Only indices: where the quads lie is the lattice's business, so a frame writes two bytes
// per vertex and nothing that depends on the module size or the text above.
void write_code_indices(overlay_state *overlay, const uint32_t *rows)
{
    uint16_t *indices = overlay->code_indices;
    write_frame_code_quad(indices, 0, 1, 2, 3);
    size_t count = 6;
    // Where the quad of the run that starts at a column was written, for the row below; read only
    // when the row above has a run starting there, which wrote it.
    uint16_t quad_at[FRAME_CODE_MODULES];
    uint32_t above = 0;
    for (uint32_t row = 0; row < FRAME_CODE_MODULES; ++row) {
        const uint16_t top = frame_code_corner(row, 0);
        const uint16_t bottom = frame_code_corner(row + 1, 0);
        const uint32_t line_bits = rows[row];
        uint32_t line = line_bits;
        while (line != 0) {
            const uint32_t start = static_cast<uint32_t>(__builtin_ctz(line));
            // A row has fewer than 32 modules, so the complement always has a light bit.
            const uint32_t end = start + static_cast<uint32_t>(__builtin_ctz(~(line >> start)));
            const uint32_t run = (~0u << start) & ~(~0u << end);
            // The same run above: its columns dark there, and the modules either side light.
            const uint32_t around = run | (run << 1) | (run >> 1);
            if ((above & around) == run) {
                uint16_t *quad = indices + quad_at[start];
                quad[2] = quad[3] = static_cast<uint16_t>(bottom + start);
                quad[5] = static_cast<uint16_t>(bottom + end);
            } else {
                quad_at[start] = static_cast<uint16_t>(count);
                write_frame_code_quad(indices + count, static_cast<uint16_t>(top + start),
                                      static_cast<uint16_t>(top + end),
                                      static_cast<uint16_t>(bottom + start),
                                      static_cast<uint16_t>(bottom + end));
                count += 6;
            }
            line &= ~0u << end;
        }
        above = line_bits;
    }
    overlay->code_vertex_count = static_cast<uint32_t>(count);
    overlay->code_indices_due = true;
}

} // namespace

void configure_frame_code(overlay_state *overlay, const overlay_config &settings)
{
    const bool show = settings.show_code;
    const uint16_t module_size = module_size_in_range(settings.code_module_size);
    spin_guard guard(overlay->lock);
    overlay->show_code = show;
    overlay->code_module_size = module_size;
    publish_reported_size(overlay);
}

void track_frame_code_run(overlay_state *overlay, int32_t frame_count, double frame_time)
{
    if (frame_count == 1)
        overlay->code_run_id = frame_time_milliseconds(frame_time);
    else if (frame_count <= 0)
        overlay->code_run_id = 0;
}

uint32_t frame_code_side(const overlay_state *overlay)
{
    // The code goes with the text: without a line shown there is nothing to draw it under.
    const bool shown = overlay->show_code && (overlay->show_frame || overlay->show_time);
    return shown ? overlay->code_module_size * FRAME_CODE_SPAN_MODULES : 0;
}

void compose_frame_code(overlay_state *overlay, int32_t frame_count, double frame_time)
{
    if (!overlay->show_code)
        return;
    overlay->code_top = overlay->effect_margin + overlay->text_height + LINE_GAP;
    if (!overlay->code_indices)
        overlay->code_indices =
            static_cast<uint16_t *>(bzalloc(sizeof(uint16_t) * FRAME_CODE_VERTEX_CAPACITY));

    char payload[FRAME_CODE_PAYLOAD_LENGTH + 1];
    write_frame_code_payload(payload, frame_count, overlay->code_run_id,
                             frame_time_milliseconds(frame_time));
    uint32_t rows[FRAME_CODE_MODULES];
    if (!encode_frame_code_rows(payload, rows))
        std::memset(rows, 0, sizeof(rows));
    write_code_indices(overlay, rows);
}

void free_frame_code(overlay_state *overlay)
{
    bfree(overlay->code_indices);
    overlay->code_indices = nullptr;
    overlay->code_vertex_count = 0;
}
