// Which character a cell of a value shows, with a confidence: every candidate's drawing, lit as
// the label was, explains the cell's pixels with the background level free; the best one wins,
// and its margin over each of its nearest rivals is the distance of the pixels from the halfway
// point between the two drawings, in units of the noise (the per-plane residual of the best).
#pragma once

#include "align/line_drawings.h"
#include "align/planes.h"

// Noise-normalised margin (in noise standard deviations) that counts as confidence 1.
constexpr double FULL_MARGIN = 20.0;
// A reading below this confidence is reported as unreadable.
constexpr double MIN_CONFIDENCE = 0.4;

// The candidate for a cell where nothing is drawn: the end of a value.
constexpr int BLANK = VALUE_GLYPHS;

// Where the line is and how it is drawn and lit (per plane gains of text colour and of outline
// or shadow black).
struct line_look {
    const glyph_set *set;
    text_placement placement;
    int mode;
    const double *ink_gain;
    const double *cover_gain;
    // The background's level per plane under the label the gains were fitted over (null: the
    // gains hold for every cell as they are).
    const double *background = nullptr;
};

// One character cell of a line.
struct cell_context {
    const glyph_set &set;
    const picture_view &frame;
    const text_placement &p;
    int mode;
    double ink_gain[PLANES];
    double cover_gain[PLANES];
    const double *background;
    int planes;
    // Where the cell is, in the source's pixels.
    int pen_u;
    int line_v;
    // The character before it (-1 for none) and how far its pen lies before the cell's.
    int previous;
    int previous_offset;
    // How wide the cell is, in the source's pixels.
    int width;
};

// The cell at pen_u on the line line_v below the frame line, after the character previous.
cell_context make_cell(const line_look &look, const picture_view &frame, int pen_u, int line_v,
                       int previous);

// Whether the cell at pen_u lies inside the picture (a value cut by the edge is not read).
bool cell_inside(const line_look &look, const picture_view &frame, int pen_u, int line_v);

struct cell_choice {
    int glyph;
    // In noise standard deviations: how far the pixels are from the halfway point between the
    // chosen drawing and its nearest rival.
    double margin;
    // Where along the line the chosen drawing sits best, in frame pixels from the pen.
    double shift;
};

// The character in a cell among the candidates (glyph indices, BLANK for none), drawn from drift
// frame pixels off the pen, and its margin (0 with a single candidate).
cell_choice read_cell(const cell_context &cell, const int *candidates, int count, double drift);
