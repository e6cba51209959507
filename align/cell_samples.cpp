/*
 * Looks up a glyph's samples for a cell by an exact key and, on a miss, walks the cell's pixels to
 * compute and keep them. Drawings with an id of 0 bypass the lookup and go to a list of their own.
 * Both stores belong to the calling thread, and references into them hold until a trim. Trimming
 * empties that list each time, but the keyed entries only once their float count has passed the
 * bound.
 */
#include "align/cell_samples.h"

#include <cstdint>
#include <cstring>
#include <deque>
#include <unordered_map>

#include "align/planes.h"

namespace
{

// Floats kept per thread before all are let go: a few placements' worth of both lines' cells.
constexpr size_t KEPT_FLOATS = size_t{4} << 20;

// Everything the samples depend on: the drawing, where it is placed, and the walk over the box.
struct sample_key {
    uint64_t drawn_id;
    double x, y, scale_x, scale_y, shift;
    int pen_u, line_v, offset, step, planes, chroma_shift_x, chroma_shift_y;
    int x0, y0, x1, y1;
    bool with_cover;
    // A drawing averaged over each pixel's footprint (its reach follows from the scales).
    bool averaged;
};

bool operator==(const sample_key &a, const sample_key &b)
{
    // Exact comparison of the doubles is intended: a placement that differs in the last bit gives
    // other samples, so a tolerance would return the wrong ones.
    return a.drawn_id == b.drawn_id && a.x == b.x && a.y == b.y && a.scale_x == b.scale_x &&
           a.scale_y == b.scale_y && a.shift == b.shift && a.pen_u == b.pen_u &&
           a.line_v == b.line_v && a.offset == b.offset && a.step == b.step &&
           a.planes == b.planes && a.chroma_shift_x == b.chroma_shift_x &&
           a.chroma_shift_y == b.chroma_shift_y && a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 &&
           a.y1 == b.y1 && a.with_cover == b.with_cover && a.averaged == b.averaged;
}

// Depends on the order of the values, so swapping x and y, say, gives another hash.
uint64_t mix(uint64_t h, uint64_t value)
{
    h ^= value + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h;
}

uint64_t bits(double value)
{
    uint64_t out;
    std::memcpy(&out, &value, sizeof out);
    return out;
}

struct key_hash {
    size_t operator()(const sample_key &k) const
    {
        uint64_t h = k.drawn_id;
        for (const double d : {k.x, k.y, k.scale_x, k.scale_y, k.shift})
            h = mix(h, bits(d));
        // The chroma shifts and the two flags are left out of the hash; keys differing only there
        // share a bucket and are told apart by operator==.
        for (const int i : {k.pen_u, k.line_v, k.offset, k.step, k.planes, k.x0, k.y0, k.x1, k.y1})
            h = mix(h, static_cast<uint32_t>(i));
        return static_cast<size_t>(h);
    }
};

struct kept_cells {
    // References to a map's elements survive rehashing, so samples handed out earlier stay valid
    // while more are added.
    std::unordered_map<sample_key, glyph_cell_samples, key_hash> entries;
    size_t floats = 0;
    // Samples of drawings without an id, until the next trim.
    std::deque<glyph_cell_samples> unnamed;
};

kept_cells &kept()
{
    thread_local kept_cells cells;
    return cells;
}

// The cell reader's drawing at each pixel of the walk: the same expressions, so the same values.
void take_samples(glyph_cell_samples &out, const cell_context &cell, const pixel_box &box, int step,
                  const text_template &glyph, int offset, double shift, bool with_cover)
{
    const text_placement &p = cell.p;
    const double reach_u = footprint_x(p);
    const double reach_v = footprint_y(p);
    // Only the walk's positions and order are used, not the picture's values: sample n belongs to
    // the n-th pixel visited.
    walk_blocks(
        cell.frame, cell.planes, box, step,
        [&](int x, int y, double, double &, double &) {
            // From the pixel's centre to the drawing's rows: with p.y 10, scale_y 2 and line_v 0,
            // frame row 13 gives 3.5 / 2 - 0.5 = 1.25.
            const double v = (y + 0.5 - p.y) / p.scale_y - 0.5 - cell.line_v;
            const double u = (x + 0.5 - p.x - shift) / p.scale_x - 0.5 - cell.pen_u;
            // A pen lying offset before the cell's sees the same pixel further along its own
            // drawing: u 2 with offset 8 is sampled at 10.
            const double at = offset != 0 ? u + offset : u;
            out.ink.push_back(sample_over(glyph.ink, at, v, reach_u, reach_v));
            if (with_cover)
                out.cover.push_back(sample_over(glyph.cover, at, v, reach_u, reach_v));
            return true;
        },
        [](const double *, double, double) {});
}

} // namespace

const glyph_cell_samples &cell_glyph_samples(const cell_context &cell, const pixel_box &box,
                                             int step, int glyph, int offset, double shift)
{
    const text_template &drawing = cell.set.glyphs[cell.mode][glyph];
    const bool with_cover = cell.mode != 0;
    // With luma alone the chroma shifts are keyed as 0, so they cannot split otherwise equal
    // entries.
    const bool chroma = cell.planes > 1;
    const sample_key key{drawing.drawn_id,
                         cell.p.x,
                         cell.p.y,
                         cell.p.scale_x,
                         cell.p.scale_y,
                         shift,
                         cell.pen_u,
                         cell.line_v,
                         offset,
                         step,
                         cell.planes,
                         chroma ? cell.frame.chroma_shift_x : 0,
                         chroma ? cell.frame.chroma_shift_y : 0,
                         box.x0,
                         box.y0,
                         box.x1,
                         box.y1,
                         with_cover,
                         cell.p.averaged};
    kept_cells &cells = kept();
    if (drawing.drawn_id == 0) {
        // A drawing without an id cannot be told apart from another: sampled afresh each time.
        cells.unnamed.emplace_back();
        // Not counted in floats, as these go at every trim whatever the bound.
        take_samples(cells.unnamed.back(), cell, box, step, drawing, offset, shift, with_cover);
        return cells.unnamed.back();
    }
    const auto found = cells.entries.find(key);
    if (found != cells.entries.end())
        return found->second;
    glyph_cell_samples &made = cells.entries[key];
    take_samples(made, cell, box, step, drawing, offset, shift, with_cover);
    cells.floats += made.ink.size() + made.cover.size();
    return made;
}

void trim_cell_samples()
{
    kept_cells &cells = kept();
    cells.unnamed.clear();
    // The bound is tested only here, so the store may grow past it between trims.
    if (cells.floats <= KEPT_FLOATS)
        return;
    cells.entries.clear();
    cells.floats = 0;
}
