/*
 * Resamples a drawing into a list of pixels and blocks, then sums a frame's values over that list.
 * samples_near_drawing searches the calling thread's entries with matches; on a miss it refills
 * the least recently used one through take_samples. add_samples then reads the picture only at the
 * stored positions, without touching the drawing. The returned reference points into the thread's
 * store, so a later call on that thread may refill it.
 */
#include "align/drawing_samples.h"

#include <algorithm>
#include <array>

namespace
{

// Drawings kept per thread: the label and the second line's label of the line followed, with
// room for those a search or a size check compares now and then.
constexpr size_t KEPT = 8;

struct kept_samples {
    std::array<drawing_samples, KEPT> entries;
    // When each entry was last used, for replacing the one used longest ago.
    std::array<uint64_t, KEPT> used{};
    // Goes up by one per lookup, so a filled entry's mark is at least 1 and entries still at 0 are
    // taken first.
    uint64_t clock = 0;
};

// Exact equality without tolerance: samples from a slightly different placement would change the
// sums.
bool same_place(const text_placement &a, const text_placement &b)
{
    return a.x == b.x && a.y == b.y && a.scale_x == b.scale_x && a.scale_y == b.scale_y &&
           a.averaged == b.averaged;
}

// An id of 0 never matches, so a drawing without one is resampled on every call. The pixel_box is
// not compared, so it has to follow from the values that are.
bool matches(const drawing_samples &s, const text_template &drawing, const picture_view &frame,
             const text_placement &p, int x0, int y0, int x1, int y1, int planes, int step,
             bool with_cover)
{
    return s.drawn_id == drawing.drawn_id && s.drawn_id != 0 && same_place(s.placement, p) &&
           s.x0 == x0 && s.y0 == y0 && s.x1 == x1 && s.y1 == y1 && s.width == frame.luma.width &&
           s.height == frame.luma.height && s.planes == planes &&
           s.shift_x == frame.chroma_shift_x && s.shift_y == frame.chroma_shift_y &&
           s.step == step && s.with_cover == with_cover;
}

// The walk of walk_blocks without the picture's values: which pixels count and the drawing
// there.
void take_samples(drawing_samples &s, const text_template &drawing, const picture_view &frame,
                  const text_placement &p, int planes, int step, bool with_cover,
                  const pixel_box &box)
{
    s.pixels.clear();
    s.blocks.clear();
    // With a single plane the shifts are 0 and each block is one pixel.
    const int shift_x = planes > 1 ? frame.chroma_shift_x : 0;
    const int shift_y = planes > 1 ? frame.chroma_shift_y : 0;
    const int block_width = 1 << shift_x;
    const int block_height = 1 << shift_y;
    // Rounds outward to whole blocks: with shift 1, x from 5 up to 9 gives blocks 2 to 4, and the
    // tests below drop pixels 4 and 9.
    const int bx0 = box.x0 >> shift_x, by0 = box.y0 >> shift_y;
    const int bx1 = (box.x1 + block_width - 1) >> shift_x;
    const int by1 = (box.y1 + block_height - 1) >> shift_y;
    const double inverse_x = 1.0 / p.scale_x;
    const double inverse_y = 1.0 / p.scale_y;
    const double reach_x = footprint_x(p), reach_y = footprint_y(p);
    for (int by = by0; by < by1; ++by) {
        for (int bx = bx0; bx < bx1; ++bx) {
            double ink = 0, cover = 0;
            int counted = 0;
            const int first = static_cast<int>(s.pixels.size());
            for (int y = by << shift_y; y < (by + 1) << shift_y; ++y) {
                // Steps count from the box's corner, not the block's, so a large step can leave a
                // block without pixels.
                if (y < box.y0 || y >= box.y1 || (y - box.y0) % step)
                    continue;
                for (int x = bx << shift_x; x < (bx + 1) << shift_x; ++x) {
                    if (x < box.x0 || x >= box.x1 || (x - box.x0) % step)
                        continue;
                    // Maps pixel centre to pixel centre: with p.x 10 and scale 2, x = 13 gives
                    // (13.5 - 10) / 2 - 0.5 = 1.25.
                    const double u = (x + 0.5 - p.x) * inverse_x - 0.5;
                    const double v = (y + 0.5 - p.y) * inverse_y - 0.5;
                    if (sample(drawing.near, u, v) < 0.5f)
                        continue;
                    const double i = sample_over(drawing.ink, u, v, reach_x, reach_y);
                    const double c =
                        with_cover ? sample_over(drawing.cover, u, v, reach_x, reach_y) : i;
                    s.pixels.push_back({x, y, i, c});
                    ink += i;
                    cover += c;
                    ++counted;
                }
            }
            // Also keeps the averages below from dividing by zero.
            if (counted == 0)
                continue;
            // Holds an index rather than a pointer, because pixels may reallocate as it grows.
            sampled_block block{first, counted, 0, 0, 0, 0};
            if (planes > 1) {
                const luma_view &u = frame.chroma[0];
                // A chroma plane whose size was rounded down has no sample for the last odd column
                // or row; the nearest one is used.
                block.chroma_x = std::min(bx, u.width - 1);
                block.chroma_y = std::min(by, u.height - 1);
                block.ink = ink / counted;
                block.cover = cover / counted;
            }
            s.blocks.push_back(block);
        }
    }
}

} // namespace

const drawing_samples &samples_near_drawing(const text_template &drawing, const picture_view &frame,
                                            const text_placement &p, int x0, int y0, int x1, int y1,
                                            int planes, int step, bool with_cover,
                                            const pixel_box &box)
{
    thread_local kept_samples kept;
    ++kept.clock;
    size_t oldest = 0;
    for (size_t k = 0; k < KEPT; ++k) {
        if (matches(kept.entries[k], drawing, frame, p, x0, y0, x1, y1, planes, step, with_cover)) {
            kept.used[k] = kept.clock;
            return kept.entries[k];
        }
        // The strict comparison leaves the lowest index on a tie.
        if (kept.used[k] < kept.used[oldest])
            oldest = k;
    }
    drawing_samples &s = kept.entries[oldest];
    kept.used[oldest] = kept.clock;
    // Everything matches compares must be stored here, or a later call could accept samples taken
    // for something else.
    s.drawn_id = drawing.drawn_id;
    s.placement = p;
    s.x0 = x0;
    s.y0 = y0;
    s.x1 = x1;
    s.y1 = y1;
    s.width = frame.luma.width;
    s.height = frame.luma.height;
    s.planes = planes;
    s.shift_x = frame.chroma_shift_x;
    s.shift_y = frame.chroma_shift_y;
    s.step = step;
    s.with_cover = with_cover;
    take_samples(s, drawing, frame, p, planes, step, with_cover, box);
    return s;
}

// The frame must have the geometry the samples were taken for, as positions are not checked again.
// Blocks are added in stored order, since floating-point sums depend on it.
void add_samples(const drawing_samples &samples, const picture_view &frame, fit_sums &luma,
                 fit_sums &chroma)
{
    const luma_view &y_plane = frame.luma;
    for (const sampled_block &block : samples.blocks) {
        for (int k = block.first; k < block.first + block.count; ++k) {
            const sampled_pixel &px = samples.pixels[static_cast<size_t>(k)];
            const double value = static_cast<double>(
                y_plane.data[static_cast<size_t>(px.y) * y_plane.stride + px.x]);
            luma.add(px.ink, px.cover, &value, 1);
        }
        // Chroma positions and averages were left at 0 for a single plane.
        if (samples.planes == 1)
            continue;
        const luma_view &u = frame.chroma[0];
        const luma_view &v = frame.chroma[1];
        const double values[2] = {
            static_cast<double>(
                u.data[static_cast<size_t>(block.chroma_y) * u.stride + block.chroma_x]),
            static_cast<double>(
                v.data[static_cast<size_t>(block.chroma_y) * v.stride + block.chroma_x])};
        // Added once per block, however many of its pixels counted. Both planes are read at one
        // position, clamped to the first plane's size, so their sizes must agree.
        chroma.add(block.ink, block.cover, values, 2);
    }
}
