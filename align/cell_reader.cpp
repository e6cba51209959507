#include "align/cell_reader.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "align/cell_samples.h"
#include "align/cell_sums.h"

namespace
{

// Noise below which a cell's residual is not believed (8-bit steps): rounding and resampling.
constexpr double NOISE_FLOOR = 1.5;
// Rivals every character cell is measured against.
constexpr int RIVALS = 3;
// Samples (pixels, or chroma blocks) from which a cell's background is given a slope.
constexpr double MIN_SLOPE_SAMPLES = 24;
// A cell's own background level is taken from this many of its bare pixels (luma pixels, chroma
// blocks; see BARE).
constexpr int MIN_BARE_PIXELS = 8;
constexpr int MIN_BARE_BLOCKS = 3;
// A cover whose colour stands out less than this from the label's background is not drawn.
constexpr double MIN_COVER_GAIN = 24.0;

pixel_box cell_box(const cell_context &cell, int width)
{
    return frame_box(cell.frame.luma, cell.p, cell.pen_u, cell.set.cell_top + cell.line_v,
                     cell.pen_u + width, cell.set.cell_bottom + cell.line_v);
}

// Large digits are compared on every second pixel each way.
int cell_step(const cell_context &cell)
{
    return std::min(cell.p.scale_x, cell.p.scale_y) * cell.set.first_height >= 36 ? 2 : 1;
}

// The squared difference left in one plane by a candidate with the background free: a level
// and, over cells of enough pixels, a slope each way, as a busy scene is rarely flat under a
// digit (a constant level would leave the slope as noise, and every margin smaller).
double residual(const group_sums &g, const candidate_sums &s, int k, double a, double b)
{
    if (g.n == 0)
        return 0;
    const double squares = g.sff[k] - 2 * (a * s.sfi[k] + b * s.sfo[k]) + a * a * s.sii +
                           2 * a * b * s.sio + b * b * s.soo;
    const double sum = g.sf[k] - a * s.si - b * s.so;
    const double level_only = squares - sum * sum / g.n;
    if (g.n < MIN_SLOPE_SAMPLES)
        return std::max(0.0, level_only);
    // What is left after the level, regressed on the positions (centred).
    const double vxx = g.sxx - g.sx * g.sx / g.n;
    const double vyy = g.syy - g.sy * g.sy / g.n;
    const double vxy = g.sxy - g.sx * g.sy / g.n;
    const double det = vxx * vyy - vxy * vxy;
    if (vxx <= 0 || vyy <= 0 || det <= 1e-9 * vxx * vyy)
        return std::max(0.0, level_only);
    const double rx = g.sfx[k] - a * s.six - b * s.sox - sum * g.sx / g.n;
    const double ry = g.sfy[k] - a * s.siy - b * s.soy - sum * g.sy / g.n;
    const double slope = (rx * rx * vyy - 2 * rx * ry * vxy + ry * ry * vxx) / det;
    return std::max(0.0, level_only - slope);
}

// The residual per plane of every candidate's sums, with the cell's gains.
template <typename Sums>
void residuals(const cell_context &cell, const group_sums &luma_frame,
               const group_sums &chroma_frame, const Sums *luma, const Sums *chroma, int count,
               double (*out)[PLANES])
{
    const bool with_cover = cell.mode != 0;
    for (int c = 0; c < count; ++c) {
        for (int k = 0; k < cell.planes; ++k) {
            const double a = cell.ink_gain[k];
            const double b = with_cover ? cell.cover_gain[k] : 0.0;
            out[c][k] = k == 0 ? residual(luma_frame, luma[c], 0, a, b)
                               : residual(chroma_frame, chroma[c], k - 1, a, b);
        }
    }
}

// Per-plane squared differences between the frame and each candidate drawn shifted by shift
// frame pixels, the cell's background level fitted freely in each plane; and the number of
// samples each plane has in the cell.
void cell_differences(cell_context &cell, const int *candidates, int count, double shift,
                      double (*out)[PLANES], double *samples, bool adapt)
{
    // The pixels no candidate draws on: the cell's own background. An outline or shadow whose
    // colour is the label's background (none drawn, though the drawing explained the label a
    // little better with it) covers nothing.
    bool cover_shows = false;
    for (int k = 0; k < cell.planes && cell.mode != 0; ++k)
        cover_shows = cover_shows || std::fabs(cell.cover_gain[k]) >= MIN_COVER_GAIN;
    cell_sums sums;
    candidate_cell_sums(cell, cell_box(cell, cell.width), cell_step(cell), candidates, count, shift,
                        cover_shows, sums);
    if (adapt && cell.background) {
        // The text keeps its colour where the background changes: the gains, fitted against the
        // label's background, move by what the cell's own background differs from it.
        // With an outline or shadow that shows, the text lies on it and the gain of the cover
        // (its colour against the background) moves; else the text's own gain does.
        double *moved = cover_shows ? cell.cover_gain : cell.ink_gain;
        if (sums.bare_pixels >= MIN_BARE_PIXELS)
            moved[0] += cell.background[0] - sums.bare_luma / sums.bare_pixels;
        for (int k = 1; k < cell.planes && sums.bare_blocks >= MIN_BARE_BLOCKS; ++k)
            moved[k] += cell.background[k] - sums.bare_chroma[k - 1] / sums.bare_blocks;
    }
    residuals(cell, sums.luma_frame, sums.chroma_frame, sums.luma, sums.chroma, count, out);
    samples[0] = sums.luma_frame.n;
    samples[1] = samples[2] = sums.chroma_frame.n;
}

// Per-plane squared distance between two candidates' drawings in the cell (background free).
void cell_separation(const cell_context &cell, int first, double first_shift, int second,
                     double second_shift, double *out)
{
    // The difference of the two drawings stands in for the frame: its sums against nothing.
    cell_sums sums;
    pair_cell_sums(cell, cell_box(cell, cell.width), cell_step(cell), first, first_shift, second,
                   second_shift, sums);
    double distances[1][PLANES];
    residuals(cell, sums.luma_frame, sums.chroma_frame, sums.luma, sums.chroma, 1, distances);
    for (int k = 0; k < cell.planes; ++k)
        out[k] = distances[0][k];
}

// What one cell's candidates leave of its pixels, and the noise they are weighed by.
struct cell_scores {
    const cell_context &cell;
    const int *candidates;
    int count;
    double differences[BLANK + 1][PLANES];
    double shifts[BLANK + 1];
    double samples[PLANES];
    double noise[PLANES];
    // Candidates from the likeliest.
    int order[BLANK + 1];
};

double weigh(const cell_scores &s, const double *d)
{
    double total = 0;
    for (int k = 0; k < s.cell.planes; ++k)
        total += d[k] / s.noise[k];
    return total;
}

// Noise per plane: the least residual any candidate leaves.
void estimate_noise(cell_scores &s)
{
    for (int k = 0; k < s.cell.planes; ++k) {
        double least = std::numeric_limits<double>::max();
        for (int c = 0; c < s.count; ++c)
            least = std::min(least, s.differences[c][k]);
        s.noise[k] = std::max(NOISE_FLOOR * NOISE_FLOOR, least / std::max(1.0, s.samples[k]));
    }
}

void rank(cell_scores &s)
{
    double weighed[BLANK + 1];
    for (int c = 0; c < s.count; ++c)
        weighed[c] = weigh(s, s.differences[c]);
    for (int i = 1; i < s.count; ++i) {
        const int moving = s.order[i];
        int j = i;
        for (; j > 0 && weighed[s.order[j - 1]] > weighed[moving]; --j)
            s.order[j] = s.order[j - 1];
        s.order[j] = moving;
    }
}

// The likeliest candidate and its least margin over its nearest rivals, the noise taken from
// what it leaves of the pixels.
cell_choice measure(cell_scores &s)
{
    const cell_context &cell = s.cell;
    // Neighbouring output pixels of an enlarged drawing are not independent witnesses.
    const double step = cell_step(cell);
    const double correlation =
        std::sqrt(std::max(1.0, cell.p.scale_x * cell.p.scale_y / (step * step)));
    estimate_noise(s);
    rank(s);
    const int best = s.order[0];
    for (int k = 0; k < cell.planes; ++k)
        s.noise[k] = std::max(NOISE_FLOOR * NOISE_FLOOR,
                              s.differences[best][k] / std::max(1.0, s.samples[k]));
    cell_choice choice{s.candidates[best], std::numeric_limits<double>::max(), s.shifts[best]};
    for (int r = 1; r <= std::min(RIVALS, s.count - 1); ++r) {
        const int rival = s.order[r];
        double separation[PLANES];
        cell_separation(cell, s.candidates[best], s.shifts[best], s.candidates[rival],
                        s.shifts[rival], separation);
        const double gap = weigh(s, s.differences[rival]) - weigh(s, s.differences[best]);
        const double distance = weigh(s, separation);
        const double margin = distance > 0 ? gap / (2 * std::sqrt(distance)) / correlation : 0.0;
        choice.margin = std::min(choice.margin, margin);
    }
    return choice;
}

// The two likeliest also half a pixel to either side, which follows a scale that is a little off
// along the line.
void try_shifts(cell_scores &s, double drift)
{
    for (int l = 0; l < std::min(2, s.count); ++l) {
        const int c = s.order[l];
        if (s.candidates[c] == BLANK)
            continue;
        for (const double shift : {drift - 0.5, drift + 0.5}) {
            double d[1][PLANES];
            double ignored[PLANES];
            cell_context cell = s.cell;
            cell_differences(cell, &s.candidates[c], 1, shift, d, ignored, false);
            if (weigh(s, d[0]) < weigh(s, s.differences[c])) {
                for (int k = 0; k < s.cell.planes; ++k)
                    s.differences[c][k] = d[0][k];
                s.shifts[c] = shift;
            }
        }
    }
}

} // namespace

cell_context make_cell(const line_look &look, const picture_view &frame, int pen_u, int line_v,
                       int previous)
{
    cell_context cell{*look.set,
                      frame,
                      look.placement,
                      look.mode,
                      {},
                      {},
                      look.background,
                      plane_count(frame),
                      pen_u,
                      line_v,
                      previous,
                      0,
                      look.set->cell_width};
    for (int k = 0; k < PLANES; ++k) {
        cell.ink_gain[k] = look.ink_gain[k];
        cell.cover_gain[k] = look.cover_gain[k];
    }
    if (previous >= 0)
        cell.previous_offset = look.set->advance[previous];
    return cell;
}

bool cell_inside(const line_look &look, const picture_view &frame, int pen_u, int line_v)
{
    const text_placement &p = look.placement;
    const glyph_set &set = *look.set;
    return p.x + p.scale_x * (pen_u + set.cell_width) <= frame.luma.width &&
           p.y + p.scale_y * (set.cell_top + line_v + 1) >= 0 &&
           p.y + p.scale_y * (set.cell_bottom + line_v - 1) <= frame.luma.height;
}

cell_choice read_cell(const cell_context &given, const int *candidates, int count, double drift)
{
    trim_cell_samples();
    trim_cell_sums();
    // Its own copy: the gains are moved to the cell's background by the first look at it.
    cell_context cell = given;
    cell_scores s{cell, candidates, count, {}, {}, {}, {}, {}};
    cell_differences(cell, candidates, count, drift, s.differences, s.samples, true);
    for (int c = 0; c < count; ++c) {
        s.shifts[c] = drift;
        s.order[c] = c;
    }
    cell_choice choice = measure(s);
    // A clear cell needs no help from a shift.
    if (choice.margin < FULL_MARGIN) {
        try_shifts(s, drift);
        choice = measure(s);
    }
    if (count < 2)
        choice.margin = 0;
    return choice;
}
