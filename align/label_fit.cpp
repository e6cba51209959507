#include "align/label_fit.h"

#include "align/drawing_samples.h"

#include <algorithm>
#include <cmath>

namespace
{

// Steps a refinement climbs at most: a placement that keeps drifting is no label.
constexpr int MAX_REFINE_ROUNDS = 40;
constexpr double MIN_SCALE = 0.3;
constexpr double MAX_SCALE = 8.0;
// The two scales of a stretched source stay within this ratio of each other.
constexpr double MAX_STRETCH = 1.7;
// A label cut by the picture's left edge still counts with this share of it in the picture.
constexpr double MIN_VISIBLE_LABEL = 0.4;

// Fits one group of planes (luma, or both chroma planes) that share the drawing's samples.
void solve_group(const fit_sums &s, int first_plane, int planes, bool with_cover, label_fit &fit,
                 double &weighted, double &weights)
{
    if (s.n < 8)
        return;
    const double vii = s.sii - s.si * s.si / s.n;
    const double vcc = s.scc - s.sc * s.sc / s.n;
    const double vic = s.sic - s.si * s.sc / s.n;
    if (vii <= 1e-9)
        return;
    const double det = vii * vcc - vic * vic;
    const bool two_parts = with_cover && det > 1e-6 * vii * vcc;
    for (int k = 0; k < planes; ++k) {
        const int plane = first_plane + k;
        const double vif = s.sif[k] - s.si * s.sf[k] / s.n;
        const double vcf = s.scf[k] - s.sc * s.sf[k] / s.n;
        const double vff = s.sff[k] - s.sf[k] * s.sf[k] / s.n;
        double explained;
        if (two_parts) {
            fit.ink_gain[plane] = (vif * vcc - vcf * vic) / det;
            fit.cover_gain[plane] = (vcf * vii - vif * vic) / det;
            explained = fit.ink_gain[plane] * vif + fit.cover_gain[plane] * vcf;
        } else {
            fit.ink_gain[plane] = vif / vii;
            fit.cover_gain[plane] = 0;
            explained = vif * vif / vii;
        }
        fit.level[plane] =
            (s.sf[k] - fit.ink_gain[plane] * s.si - fit.cover_gain[plane] * s.sc) / s.n;
        if (vff <= 1e-9 || explained <= 0)
            continue;
        // Planes are weighed by what the drawing explains in them: a plane the text does not
        // show in (the chroma of white text over a colourful scene) neither helps nor hurts.
        const double share = std::min(1.0, explained / vff);
        weighted += explained * share;
        weights += explained;
        fit.contrast = std::max(fit.contrast, std::max(std::fabs(fit.ink_gain[plane]),
                                                       std::fabs(fit.cover_gain[plane])));
    }
}

// The glyphs must be in the picture, except that a label may run off the left edge (its value,
// after it, still shows); the room around them for outline and shadow may be cut off.
bool drawing_shows(const picture_view &frame, const text_placement &p, int x0, int y0, int x1,
                   int y1, bool allow_left_cut)
{
    const double left = p.x + p.scale_x * (x0 + BOX_BEFORE);
    const double right = p.x + p.scale_x * (x1 - BOX_AFTER);
    if (p.y + p.scale_y * (y0 + BOX_BEFORE) < 0 ||
        p.y + p.scale_y * (y1 - BOX_AFTER) > frame.luma.height || right > frame.luma.width)
        return false;
    return !(left < 0 && (!allow_left_cut || right / (right - left) < MIN_VISIBLE_LABEL));
}

// The pixels around the drawing where a climb starts (of every mode, so that modes compare).
std::vector<uint8_t> climb_mask(const glyph_set &set, const text_placement &p, const pixel_box &box)
{
    std::vector<uint8_t> mask(static_cast<size_t>(std::max(0, box.x1 - box.x0)) *
                              std::max(0, box.y1 - box.y0));
    const coverage_image &around = set.label[DRAW_MODES - 1].around;
    for (int y = box.y0; y < box.y1; ++y) {
        const double v = (y + 0.5 - p.y) / p.scale_y - 0.5;
        for (int x = box.x0; x < box.x1; ++x) {
            const double u = (x + 0.5 - p.x) / p.scale_x - 0.5;
            mask[static_cast<size_t>(y - box.y0) * (box.x1 - box.x0) + (x - box.x0)] =
                sample(around, u, v) > 0.5f;
        }
    }
    return mask;
}

} // namespace

label_fit no_fit()
{
    return label_fit{0, {0, 0, 0}, {0, 0, 0}, 0, {0, 0, 0}};
}

label_fit solve_fit(const fit_sums &luma, const fit_sums &chroma, int planes, bool with_cover)
{
    label_fit fit = no_fit();
    double weighted = 0, weights = 0;
    solve_group(luma, 0, 1, with_cover, fit, weighted, weights);
    if (planes > 1)
        solve_group(chroma, 1, 2, with_cover, fit, weighted, weights);
    fit.fit = weights > 0 ? weighted / weights : 0.0;
    return fit;
}

bool label_found(const label_fit &fit)
{
    return fit.fit >= LOCK_FIT && fit.contrast >= MIN_GAIN;
}

bool placement_plausible(const text_placement &p)
{
    const double ratio = p.scale_x / p.scale_y;
    return p.scale_x >= MIN_SCALE && p.scale_y >= MIN_SCALE && p.scale_x <= MAX_SCALE &&
           p.scale_y <= MAX_SCALE && ratio <= MAX_STRETCH && ratio >= 1.0 / MAX_STRETCH;
}

label_fit fit_drawing(const glyph_set &set, const picture_view &frame, const text_placement &p,
                      const text_template &drawing, int x0, int y0, int x1, int y1, bool with_cover,
                      bool allow_left_cut, const pixel_box *fixed,
                      const std::vector<uint8_t> *fixed_mask)
{
    if (!placement_plausible(p) || !drawing_shows(frame, p, x0, y0, x1, y1, allow_left_cut))
        return no_fit();
    const pixel_box box = fixed ? *fixed : frame_box(frame.luma, p, x0, y0, x1, y1);
    const int planes = plane_count(frame);
    // Large drawings are judged on every second or third pixel, which hold the same evidence.
    const double letter = std::min(p.scale_x, p.scale_y) * set.first_height;
    const int step = letter >= 80 ? 3 : letter >= 40 ? 2 : 1;
    fit_sums luma, chroma;
    if (!fixed && !fixed_mask) {
        // Near the drawing at its own placement: what a followed line is judged by on every
        // frame, from samples kept while it stays.
        add_samples(
            samples_near_drawing(drawing, frame, p, x0, y0, x1, y1, planes, step, with_cover, box),
            frame, luma, chroma);
        return solve_fit(luma, chroma, planes, with_cover);
    }
    const double inverse_x = 1.0 / p.scale_x;
    const double inverse_y = 1.0 / p.scale_y;
    const double reach_x = footprint_x(p), reach_y = footprint_y(p);
    const int box_width = box.x1 - box.x0;
    walk_blocks(
        frame, planes, box, step,
        [&](int x, int y, double value, double &ink, double &cover) {
            if (fixed_mask &&
                !(*fixed_mask)[static_cast<size_t>(y - box.y0) * box_width + (x - box.x0)])
                return false;
            const double u = (x + 0.5 - p.x) * inverse_x - 0.5;
            const double v = (y + 0.5 - p.y) * inverse_y - 0.5;
            if (!fixed && sample(drawing.near, u, v) < 0.5f)
                return false;
            ink = sample_over(drawing.ink, u, v, reach_x, reach_y);
            cover = with_cover ? sample_over(drawing.cover, u, v, reach_x, reach_y) : ink;
            luma.add(ink, cover, &value, 1);
            return true;
        },
        [&](const double *values, double ink, double cover) { chroma.add(ink, cover, values, 2); });
    return solve_fit(luma, chroma, planes, with_cover);
}

label_fit fit_label(const glyph_set &set, const picture_view &frame, const text_placement &p,
                    int mode, const pixel_box *fixed, const std::vector<uint8_t> *fixed_mask)
{
    return fit_drawing(set, frame, p, set.label[mode], set.box_x0, set.box_y0, set.box_x1,
                       set.box_y1, mode != 0, true, fixed, fixed_mask);
}

label_fit refine_placement(const glyph_set &set, const picture_view &frame, text_placement &p,
                           int mode, double position_step, double scale_step)
{
    const double reach_u = 2 * position_step / p.scale_x + 4 * scale_step * set.box_x1 + 1;
    const double reach_v = 2 * position_step / p.scale_y + 4 * scale_step * set.box_y1 + 1;
    const pixel_box box = frame_box(frame.luma, p, set.box_x0 - reach_u, set.box_y0 - reach_v,
                                    set.box_x1 + reach_u, set.box_y1 + reach_v);
    const std::vector<uint8_t> mask = climb_mask(set, p, box);
    double best = fit_label(set, frame, p, mode, &box, &mask).fit;
    const double middle_u = (set.box_x0 + set.box_x1) / 2.0;
    const double middle_v = (set.box_y0 + set.box_y1) / 2.0;
    int rounds = 0;
    while (position_step > 0.1 && rounds++ < MAX_REFINE_ROUNDS) {
        bool moved = false;
        const double up = 1 + scale_step;
        const double down = 1 - scale_step;
        // Scaled about the label's middle, so that a change of scale does not also move it.
        auto scaled = [&](double fx, double fy) {
            return text_placement{p.x + p.scale_x * (1 - fx) * middle_u,
                                  p.y + p.scale_y * (1 - fy) * middle_v, p.scale_x * fx,
                                  p.scale_y * fy, p.averaged};
        };
        const text_placement around[10] = {
            {p.x + position_step, p.y, p.scale_x, p.scale_y, p.averaged},
            {p.x - position_step, p.y, p.scale_x, p.scale_y, p.averaged},
            {p.x, p.y + position_step, p.scale_x, p.scale_y, p.averaged},
            {p.x, p.y - position_step, p.scale_x, p.scale_y, p.averaged},
            scaled(up, up),
            scaled(down, down),
            scaled(up, 1),
            scaled(down, 1),
            scaled(1, up),
            scaled(1, down),
        };
        for (const text_placement &candidate : around) {
            const double fit = fit_label(set, frame, candidate, mode, &box, &mask).fit;
            if (fit > best) {
                best = fit;
                p = candidate;
                moved = true;
            }
        }
        if (!moved) {
            position_step /= 2;
            scale_step /= 2;
        }
    }
    return fit_label(set, frame, p, mode);
}
