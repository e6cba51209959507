// A drawing resampled at one placement, kept for the frames after: a line that stays where it
// is (the steady state of a recording) is compared with the same samples of its drawing on every
// frame, so only the picture's pixels need reading. The sums it gives are those of walk_blocks
// over the drawing, bit for bit, in the same order.
#pragma once

#include <cstdint>
#include <vector>

#include "align/label_fit.h"

// One counted pixel of a block: where, and the drawing's ink and cover there.
struct sampled_pixel {
    int x, y;
    double ink, cover;
};

// A block of the chroma planes with counted pixels: its pixels in walk order, then the block's
// chroma position and the drawing averaged over its pixels.
struct sampled_block {
    int first, count;
    int chroma_x, chroma_y;
    double ink, cover;
};

struct drawing_samples {
    uint64_t drawn_id = 0;
    text_placement placement{};
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int width = 0, height = 0, planes = 0, shift_x = 0, shift_y = 0, step = 0;
    bool with_cover = false;
    std::vector<sampled_pixel> pixels;
    std::vector<sampled_block> blocks;
};

// The samples of a drawing near itself at a placement (the pixels where drawing.near shows),
// taken now or kept from an earlier call with the same drawing, placement, box and picture
// geometry. Kept per thread, a few at a time.
const drawing_samples &samples_near_drawing(const text_template &drawing, const picture_view &frame,
                                            const text_placement &p, int x0, int y0, int x1, int y1,
                                            int planes, int step, bool with_cover,
                                            const pixel_box &box);

// The fit sums of a picture against kept samples.
void add_samples(const drawing_samples &samples, const picture_view &frame, fit_sums &luma,
                 fit_sums &chroma);
