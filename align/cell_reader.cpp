#include "align/cell_reader.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{

// Noise below which a cell's residual is not believed (8-bit steps): rounding and resampling.
constexpr double NOISE_FLOOR = 1.5;
// Rivals every character cell is measured against.
constexpr int RIVALS = 3;
// Samples (pixels, or chroma blocks) from which a cell's background is given a slope.
constexpr double MIN_SLOPE_SAMPLES = 24;
// A pixel where no candidate draws more than this is the cell's bare background; a cell's own
// background level is taken from this many of them (luma pixels, chroma blocks).
constexpr double BARE = 0.02;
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
        for (int k = 0; k < planes; ++k) {
            sf[k] += f[k];
            sff[k] += f[k] * f[k];
            sfx[k] += f[k] * x;
            sfy[k] += f[k] * y;
        }
    }
};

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

// The drawings of up to BLANK + 1 candidates at one cell pixel (BLANK draws nothing), with the
// character before the cell drawn too: its outline and shadow reach into the cell.
struct cell_drawer {
    const cell_context &cell;
    const int *candidates;
    int count;
    double shift;

    void at(int x, int y, double *ink, double *cover) const
    {
        const bool with_cover = cell.mode != 0;
        const double v = (y + 0.5 - cell.p.y) / cell.p.scale_y - 0.5 - cell.line_v;
        const double u = (x + 0.5 - cell.p.x - shift) / cell.p.scale_x - 0.5 - cell.pen_u;
        const double reach_u = footprint_x(cell.p);
        const double reach_v = footprint_y(cell.p);
        double ink_before = 0, cover_before = 0;
        if (cell.previous >= 0) {
            const text_template &before = cell.set.glyphs[cell.mode][cell.previous];
            ink_before = sample_over(before.ink, u + cell.previous_offset, v, reach_u, reach_v);
            cover_before = with_cover ? sample_over(before.cover, u + cell.previous_offset, v,
                                                    reach_u, reach_v)
                                      : 0.0;
        }
        for (int c = 0; c < count; ++c) {
            ink[c] = ink_before;
            cover[c] = cover_before;
            if (candidates[c] == BLANK)
                continue;
            const text_template &glyph = cell.set.glyphs[cell.mode][candidates[c]];
            ink[c] += sample_over(glyph.ink, u, v, reach_u, reach_v);
            if (with_cover)
                cover[c] =
                    std::max(cover[c],
                             static_cast<double>(sample_over(glyph.cover, u, v, reach_u, reach_v)));
        }
    }
};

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
    double bare_luma = 0, bare_chroma[2] = {0, 0};
    int bare_pixels = 0, bare_blocks = 0;
    bool block_bare = true;
    const pixel_box box = cell_box(cell, cell.width);
    candidate_sums luma[BLANK + 1], chroma[BLANK + 1];
    group_sums luma_frame, chroma_frame;
    const cell_drawer drawer{cell, candidates, count, shift};
    double ink[BLANK + 1], cover[BLANK + 1];
    double block_ink[BLANK + 1] = {}, block_cover[BLANK + 1] = {};
    int block_pixels = 0;
    double block_x = 0, block_y = 0;
    walk_blocks(
        cell.frame, cell.planes, box, cell_step(cell),
        [&](int x, int y, double value, double &, double &) {
            drawer.at(x, y, ink, cover);
            const double cx = x - box.x0, cy = y - box.y0;
            block_x = cx;
            block_y = cy;
            luma_frame.add(&value, 1, cx, cy);
            double drawn = 0;
            for (int c = 0; c < count; ++c)
                drawn = std::max(drawn, cover_shows ? cover[c] : ink[c]);
            if (drawn < BARE) {
                bare_luma += value;
                ++bare_pixels;
            } else {
                block_bare = false;
            }
            for (int c = 0; c < count; ++c) {
                luma[c].add(ink[c], cover[c], &value, 1, cx, cy);
                block_ink[c] += ink[c];
                block_cover[c] += cover[c];
            }
            ++block_pixels;
            return true;
        },
        [&](const double *values, double, double) {
            if (block_bare) {
                bare_chroma[0] += values[0];
                bare_chroma[1] += values[1];
                ++bare_blocks;
            }
            block_bare = true;
            chroma_frame.add(values, 2, block_x, block_y);
            for (int c = 0; c < count; ++c) {
                chroma[c].add(block_ink[c] / block_pixels, block_cover[c] / block_pixels, values, 2,
                              block_x, block_y);
                block_ink[c] = block_cover[c] = 0;
            }
            block_pixels = 0;
        });
    if (adapt && cell.background) {
        // The text keeps its colour where the background changes: the gains, fitted against the
        // label's background, move by what the cell's own background differs from it.
        // With an outline or shadow that shows, the text lies on it and the gain of the cover
        // (its colour against the background) moves; else the text's own gain does.
        double *moved = cover_shows ? cell.cover_gain : cell.ink_gain;
        if (bare_pixels >= MIN_BARE_PIXELS)
            moved[0] += cell.background[0] - bare_luma / bare_pixels;
        for (int k = 1; k < cell.planes && bare_blocks >= MIN_BARE_BLOCKS; ++k)
            moved[k] += cell.background[k] - bare_chroma[k - 1] / bare_blocks;
    }
    residuals(cell, luma_frame, chroma_frame, luma, chroma, count, out);
    samples[0] = luma_frame.n;
    samples[1] = samples[2] = chroma_frame.n;
}

// Per-plane squared distance between two candidates' drawings in the cell (background free).
void cell_separation(const cell_context &cell, int first, double first_shift, int second,
                     double second_shift, double *out)
{
    const pixel_box box = cell_box(cell, cell.width);
    const cell_drawer one{cell, &first, 1, first_shift};
    const cell_drawer other{cell, &second, 1, second_shift};
    // The difference of the two drawings stands in for the frame: its sums against nothing.
    candidate_sums luma, chroma;
    group_sums luma_count, chroma_count;
    double block_ink = 0, block_cover = 0;
    int block_pixels = 0;
    double block_x = 0, block_y = 0;
    const double none[2] = {0, 0};
    walk_blocks(
        cell.frame, cell.planes, box, cell_step(cell),
        [&](int x, int y, double, double &, double &) {
            double i1, o1, i2, o2;
            one.at(x, y, &i1, &o1);
            other.at(x, y, &i2, &o2);
            const double cx = x - box.x0, cy = y - box.y0;
            block_x = cx;
            block_y = cy;
            luma.add(i1 - i2, o1 - o2, none, 1, cx, cy);
            luma_count.add(none, 1, cx, cy);
            block_ink += i1 - i2;
            block_cover += o1 - o2;
            ++block_pixels;
            return true;
        },
        [&](const double *, double, double) {
            chroma.add(block_ink / block_pixels, block_cover / block_pixels, none, 2, block_x,
                       block_y);
            chroma_count.add(none, 2, block_x, block_y);
            block_ink = block_cover = 0;
            block_pixels = 0;
        });
    double distances[1][PLANES];
    residuals(cell, luma_count, chroma_count, &luma, &chroma, 1, distances);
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
