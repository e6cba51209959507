// A glyph's drawing resampled over the pixels of one character cell, kept for the frames after:
// in the steady state of a recording both lines stay where they are, so every candidate of a
// cell (and the character before it, whose outline and shadow reach in) is compared with the
// same samples on every frame and only the picture's pixels need reading. The values are those
// the cell reader would sample, bit for bit, in the order walk_blocks visits the cell's pixels.
#pragma once

#include <vector>

#include "align/cell_reader.h"

struct glyph_cell_samples {
    std::vector<float> ink;
    // Empty for a line drawn without outline or shadow.
    std::vector<float> cover;
};

// The samples of value glyph `glyph` of the cell's mode, its pen `offset` source pixels before
// the cell's and drawn `shift` frame pixels along the line, at every pixel the cell's box walk
// with `step` visits. Kept per thread; valid until the next trim_cell_samples.
const glyph_cell_samples &cell_glyph_samples(const cell_context &cell, const pixel_box &box,
                                             int step, int glyph, int offset, double shift);

// Lets go of the kept samples when they have grown past their bound (placements come and go as
// a line moves); call where no samples are held.
void trim_cell_samples();
