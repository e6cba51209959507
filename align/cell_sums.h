// The sums a cell's reading is judged by: every candidate's drawing (with the character before
// the cell, whose outline and shadow reach in) against the cell's pixels, per group of planes,
// and the distance sums between two candidates' drawings. What depends only on the drawings is
// worked out once per placement and kept (the lines of a recording stay where they are), so a
// frame costs a pass over its own pixels; the sums are those of a pass that samples the drawings
// at every pixel, bit for bit.
#pragma once

#include "align/cell_reader.h"

// A pixel where no candidate draws more than this is the cell's bare background.
constexpr double BARE = 0.02;

// Sums of one candidate's drawing (ink i, cover o) against one group of planes, and of the
// drawing's moments across the cell (x, y from the cell's corner) for the background's slope.
struct candidate_sums {
    double si = 0, so = 0, sii = 0, soo = 0, sio = 0;
    double six = 0, siy = 0, sox = 0, soy = 0;
    double sfi[2] = {}, sfo[2] = {};

    void add(double i, double o, const double *f, int planes, double x, double y)
    {
        si += i;
        so += o;
        sii += i * i;
        soo += o * o;
        sio += i * o;
        six += i * x;
        siy += i * y;
        sox += o * x;
        soy += o * y;
        for (int k = 0; k < planes; ++k) {
            sfi[k] += f[k] * i;
            sfo[k] += f[k] * o;
        }
    }
};

// The frame's own sums in a group of planes, with the pixels' positions across the cell.
struct group_sums {
    double n = 0, sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    double sf[2] = {}, sff[2] = {}, sfx[2] = {}, sfy[2] = {};

    void add(const double *f, int planes, double x, double y)
    {
        n += 1;
        sx += x;
        sy += y;
        sxx += x * x;
        syy += y * y;
        sxy += x * y;
        add_values(f, planes, x, y);
    }

    // The values' terms alone, onto positions' sums made before.
    void add_values(const double *f, int planes, double x, double y)
    {
        for (int k = 0; k < planes; ++k) {
            sf[k] += f[k];
            sff[k] += f[k] * f[k];
            sfx[k] += f[k] * x;
            sfy[k] += f[k] * y;
        }
    }
};

// The sums of up to BLANK + 1 candidates' drawings, drawn shift frame pixels off the pen, over
// the cell's box walked with step: luma per pixel, chroma per block with the drawing averaged
// over the block's pixels. And the cell's bare background: the sums of the pixels (luma) and of
// the blocks (chroma) where no candidate draws, its cover (cover_shows) or else its ink.
struct cell_sums {
    candidate_sums luma[BLANK + 1], chroma[BLANK + 1];
    group_sums luma_frame, chroma_frame;
    double bare_luma = 0, bare_chroma[2] = {0, 0};
    int bare_pixels = 0, bare_blocks = 0;
};
void candidate_cell_sums(const cell_context &cell, const pixel_box &box, int step,
                         const int *candidates, int count, double shift, bool cover_shows,
                         cell_sums &out);

// The sums of the difference of two candidates' drawings, standing in for the frame: its sums
// against nothing (luma[0], chroma[0]) and the pixel counts.
void pair_cell_sums(const cell_context &cell, const pixel_box &box, int step, int first,
                    double first_shift, int second, double second_shift, cell_sums &out);

// Lets go of what is kept when it has grown past its bound (placements come and go as a line
// moves); call where no sums are being made.
void trim_cell_sums();
