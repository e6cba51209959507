// How well a drawing explains a picture where it is placed: per plane, a least-squares fit of
// the pixels by background level, text colour times the drawing's ink and outline or shadow
// black times its cover; and the climb to the placement and scales that explain them best.
#pragma once

#include <cstdint>
#include <vector>

#include "align/line_drawings.h"
#include "align/planes.h"

// Sums for the least-squares fit, per plane, frame = c + ink_gain * ink + cover_gain * cover.
struct fit_sums {
    double n = 0, si = 0, sc = 0, sii = 0, scc = 0, sic = 0;
    double sf[PLANES] = {}, sif[PLANES] = {}, scf[PLANES] = {}, sff[PLANES] = {};

    void add(double i, double c, const double *f, int planes)
    {
        n += 1;
        si += i;
        sc += c;
        sii += i * i;
        scc += c * c;
        sic += i * c;
        for (int k = 0; k < planes; ++k) {
            sf[k] += f[k];
            sif[k] += i * f[k];
            scf[k] += c * f[k];
            sff[k] += f[k] * f[k];
        }
    }
};

struct label_fit {
    // Share of the pixels' variation the drawing explains, over the planes that show the text.
    double fit;
    double ink_gain[PLANES];
    double cover_gain[PLANES];
    // The strongest of the gains: how much the text stands out.
    double contrast;
    // The background's level per plane where the label is: with the gains, the text's colour
    // (and the outline's or shadow's), which stay the same where the background changes.
    double level[PLANES];
};

// Share of the label's pixel variation the drawing must explain for the label to count as found
// (a correlation of 0.8).
constexpr double LOCK_FIT = 0.64;
// Weakest contrast between text and what surrounds it worth reading, in 8-bit steps.
constexpr double MIN_GAIN = 24.0;
// A match this good ends the search over the picture's planes.
constexpr double CLEAR_FIT = 0.85;

label_fit no_fit();

// The fit of luma sums and (when planes > 1) of the chroma sums; with_cover fits the cover's
// gain apart from the ink's.
label_fit solve_fit(const fit_sums &luma, const fit_sums &chroma, int planes, bool with_cover);

bool label_found(const label_fit &fit);

// Scales within what the host may do to a source, and a stretch within what it plausibly does.
bool placement_plausible(const text_placement &p);

// The drawing of a label over its box [x0, x1) x [y0, y1), anywhere in the frame where the box's
// glyphs show. Over a fixed box (when given) every pixel counts, so that fits of different
// placements compare; else over the pixels near the drawing at this placement, so that the fit
// says how well the drawing explains what is around it.
label_fit fit_drawing(const glyph_set &set, const picture_view &frame, const text_placement &p,
                      const text_template &drawing, int x0, int y0, int x1, int y1, bool with_cover,
                      bool allow_left_cut, const pixel_box *fixed = nullptr,
                      const std::vector<uint8_t> *fixed_mask = nullptr);

// The frame line's label drawn in a mode.
label_fit fit_label(const glyph_set &set, const picture_view &frame, const text_placement &p,
                    int mode, const pixel_box *fixed = nullptr,
                    const std::vector<uint8_t> *fixed_mask = nullptr);

// Climbs to the placement that fits best from a starting guess, halving the steps, judging every
// placement over the same pixels; returns the fit near the drawing where it ends.
label_fit refine_placement(const glyph_set &set, const picture_view &frame, text_placement &p,
                           int mode, double position_step, double scale_step);

// A label found in a picture: at which size, where, how well and in which drawing mode.
struct found_label {
    glyph_set *set = nullptr;
    text_placement placement{};
    label_fit fit = no_fit();
    int mode = 0;
};
