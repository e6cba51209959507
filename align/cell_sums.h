// The sums a cell's reading is judged by: every candidate's drawing (with the character before
// the cell, whose outline and shadow reach in) against the cell's pixels, per group of planes,
// and the distance sums between two candidates' drawings. What depends only on the drawings is
// worked out once per placement and kept (the lines of a recording stay where they are), so a
// frame costs a pass over its own pixels; the sums are those of a pass that samples the drawings
// at every pixel, bit for bit.
#pragma once

#include "align/cell_reader.h"

// Sums of one candidate's drawing (ink i, cover o) against one group of planes.
struct candidate_sums {
    double si = 0, so = 0, sii = 0, soo = 0, sio = 0;
    double sfi[2] = {}, sfo[2] = {};

    void add(double i, double o, const double *f, int planes)
    {
        si += i;
        so += o;
        sii += i * i;
        soo += o * o;
        sio += i * o;
        for (int k = 0; k < planes; ++k) {
            sfi[k] += f[k] * i;
            sfo[k] += f[k] * o;
        }
    }
};

// The frame's own sums in a group of planes.
struct group_sums {
    double n = 0, sf[2] = {}, sff[2] = {};

    void add(const double *f, int planes)
    {
        n += 1;
        for (int k = 0; k < planes; ++k) {
            sf[k] += f[k];
            sff[k] += f[k] * f[k];
        }
    }
};

// The sums of up to BLANK + 1 candidates' drawings, drawn shift frame pixels off the pen, over
// the cell's box walked with step: luma per pixel, chroma per block with the drawing averaged
// over the block's pixels.
struct cell_sums {
    candidate_sums luma[BLANK + 1], chroma[BLANK + 1];
    group_sums luma_frame, chroma_frame;
};
void candidate_cell_sums(const cell_context &cell, const pixel_box &box, int step,
                         const int *candidates, int count, double shift, cell_sums &out);

// The sums of the difference of two candidates' drawings, standing in for the frame: its sums
// against nothing (luma[0], chroma[0]) and the pixel counts.
void pair_cell_sums(const cell_context &cell, const pixel_box &box, int step, int first,
                    double first_shift, int second, double second_shift, cell_sums &out);

// Lets go of what is kept when it has grown past its bound (placements come and go as a line
// moves); call where no sums are being made.
void trim_cell_sums();
