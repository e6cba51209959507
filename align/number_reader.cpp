#include "align/number_reader.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "overlay/text_layout.h"

namespace
{

const std::u32string LABEL_TEXT = U"Frame:";
const std::u32string LABEL_WITH_BLANK = U"Frame: ";
const std::u32string TIME_LABEL_TEXT = U"Timestamp:";
const std::u32string TIME_LABEL_WITH_BLANK = U"Timestamp: ";
// Share of the label's pixel variation the drawing must explain for the label to count as found
// (a correlation of 0.8).
constexpr double LOCK_FIT = 0.64;
// Guesses settled per plane test of a search: the rest fit worse at first sight.
constexpr size_t MAX_SETTLED_GUESSES = 6;
// Guesses settled in one search over the picture in all, which bounds what a picture without
// the line costs.
constexpr size_t MAX_SETTLED_PER_SEARCH = 16;
// A guess whose first climb explains less than this of the label's pixels is dropped.
constexpr double ROUGH_FIT = 0.3;
// Steps a refinement climbs at most: a placement that keeps drifting is no label.
constexpr int MAX_REFINE_ROUNDS = 40;
// A match this good ends the search over the picture's planes.
constexpr double CLEAR_FIT = 0.85;
// A drawing mode with more parts is taken only when it explains clearly more.
constexpr double MODE_PREFERENCE = 0.01;
// How much the best fit seen at a placement fades per frame.
constexpr double FIT_FADE = 0.002;
// Loss of fit against the best at this placement after which the placement is refined.
constexpr double STEADY_FIT_LOSS = 0.02;
// Weakest contrast between text and what surrounds it worth reading, in 8-bit steps.
constexpr double MIN_GAIN = 24.0;
constexpr int MAX_DIGITS = 10;
constexpr int MAX_TIME_DIGITS = 12;
constexpr int TIME_DECIMALS = 6;
constexpr double MIN_SCALE = 0.3;
constexpr double MAX_SCALE = 8.0;
// The two scales of a stretched source stay within this ratio of each other.
constexpr double MAX_STRETCH = 1.7;
constexpr int BLANK = VALUE_GLYPHS;
// Room around the label's glyphs for the outline (2) and the shadow (4).
constexpr int BOX_BEFORE = 3;
constexpr int BOX_AFTER = 7;
// A label cut by the picture's left edge still counts with this share of it in the picture.
constexpr double MIN_VISIBLE_LABEL = 0.4;
// Noise below which a cell's residual is not believed (8-bit steps): rounding and resampling.
constexpr double NOISE_FLOOR = 1.5;
// How far around the drawing's cover the label is judged, in the source's pixels.
constexpr int NEAR_REACH = 2;
constexpr int AROUND_REACH = 5;
// Frames between two looks for a timestamp line that is not shown.
constexpr int64_t TIME_CHECK_INTERVAL = 30;
// Frames a found size is kept while the line is not seen, before any size is looked for again.
constexpr int64_t SIZE_RETRY_FRAMES = 60;
// Frames between two searches over the whole picture while the line is not found.
constexpr int64_t SEARCH_INTERVAL = 6;
// Sizes tried first when the size is to be found; between them the scales cover the rest.
constexpr int PROBE_SIZES[] = {10, 12, 14, 17, 20, 24, 30, 36, 44, 54, 66, 80, 100};
// Probes for a line shown at its size, twice and three times enlarged.
constexpr int PROBE_MAGNIFICATIONS = 3;
// Scales a found size is looked for between (a little beyond what the host is asked to do).
constexpr double MIN_SIZE_SCALE = 0.36;
constexpr double MAX_SIZE_SCALE = 3.3;
// How far a probe's settled height may fall short of the line's (a little over a probe step).
constexpr double PROBE_HEIGHT_SLACK = 1.25;
// Sizes refined in full after a first look at each.
constexpr size_t SIZE_FINALISTS = 12;
// Sizes are first tried this far apart (from a size up), then all around the best few.
constexpr double COARSE_SIZE_STEP = 1.1;
constexpr size_t COARSE_LEADERS = 4;
// A line of the size its height gives, unscaled, is taken when its label fits this well.
constexpr double UNSCALED_FIT = 0.95;
// What a stretch of the line must explain more of (per unit of the log of its ratio) to be taken
// over an unstretched size.
constexpr double STRETCH_COST = 0.1;
// Sizes whose fits of the label are this close are told apart by how clearly their digits read.
constexpr double SIZE_TIE = 0.08;
// Rivals every character cell is measured against.
constexpr int RIVALS = 3;

// How a plane is tested for pixels that may belong to a letter: above or below a level.
struct search_pass {
    int plane;
    bool above;
    int level;
};

// Light text (white is 235 in video range) over dark or mid backgrounds and over light ones,
// dark text over light backgrounds, then colour against neutral backgrounds in either chroma
// plane (blue, red; yellow and green), then dim colours over black and dark over mid grey.
constexpr search_pass SEARCH_PASSES[] = {
    {0, true, 128},  {0, true, 200},  {0, false, 100}, {1, true, 150}, {2, true, 150},
    {1, false, 106}, {2, false, 106}, {0, true, 48},   {0, false, 40},
};

bool has_outline(int mode)
{
    return (mode & 1) != 0;
}

bool has_shadow(int mode)
{
    return (mode & 2) != 0;
}

int plane_count(const picture_view &frame)
{
    return frame.chroma[0].data && frame.chroma[1].data ? PLANES : 1;
}

// Bilinear sample at the source coordinate (u, v); 0 outside the image.
float sample(const coverage_image &image, double u, double v)
{
    u -= image.origin_x;
    v -= image.origin_y;
    const double fu = std::floor(u);
    const double fv = std::floor(v);
    const int x = static_cast<int>(fu);
    const int y = static_cast<int>(fv);
    if (x < -1 || y < -1 || x >= image.width || y >= image.height)
        return 0.0f;
    const float wx = static_cast<float>(u - fu);
    const float wy = static_cast<float>(v - fv);
    auto at = [&image](int px, int py) {
        if (px < 0 || py < 0 || px >= image.width || py >= image.height)
            return 0.0f;
        return image.pixels[static_cast<size_t>(py) * image.width + px];
    };
    const float top = at(x, y) * (1 - wx) + at(x + 1, y) * wx;
    const float bottom = at(x, y + 1) * (1 - wx) + at(x + 1, y + 1) * wx;
    return top * (1 - wy) + bottom * wy;
}

struct pixel_box {
    int x0, y0, x1, y1; // inclusive-exclusive
};

// The frame pixels that cover the source's rectangle [u0, u1) x [v0, v1), clipped to the frame.
pixel_box frame_box(const luma_view &frame, const text_placement &p, double u0, double v0,
                    double u1, double v1)
{
    pixel_box box{};
    box.x0 = std::max(0, static_cast<int>(std::floor(p.x + p.scale_x * u0)));
    box.y0 = std::max(0, static_cast<int>(std::floor(p.y + p.scale_y * v0)));
    box.x1 = std::min(frame.width, static_cast<int>(std::ceil(p.x + p.scale_x * u1)));
    box.y1 = std::min(frame.height, static_cast<int>(std::ceil(p.y + p.scale_y * v1)));
    return box;
}

// Walks the luma pixels of a box block by block of the chroma planes (one pixel per block for a
// grey picture), every step-th pixel each way: on_pixel(x, y, value) gives the drawing's ink and
// cover there and whether the pixel counts; on_block(values, ink, cover) then gets the block's
// chroma values with the drawing averaged over the block's counted pixels, as the host's
// subsampling averages the picture.
template <typename Pixel, typename Block>
void walk_blocks(const picture_view &frame, int planes, const pixel_box &box, int step,
                 Pixel &&on_pixel, Block &&on_block)
{
    const int shift_x = planes > 1 ? frame.chroma_shift_x : 0;
    const int shift_y = planes > 1 ? frame.chroma_shift_y : 0;
    const int block_width = 1 << shift_x;
    const int block_height = 1 << shift_y;
    const int bx0 = box.x0 >> shift_x, by0 = box.y0 >> shift_y;
    const int bx1 = (box.x1 + block_width - 1) >> shift_x;
    const int by1 = (box.y1 + block_height - 1) >> shift_y;
    const luma_view &luma = frame.luma;
    for (int by = by0; by < by1; ++by) {
        for (int bx = bx0; bx < bx1; ++bx) {
            double ink = 0, cover = 0;
            int counted = 0;
            for (int y = by << shift_y; y < (by + 1) << shift_y; ++y) {
                if (y < box.y0 || y >= box.y1 || (y - box.y0) % step)
                    continue;
                const uint8_t *row = luma.data + static_cast<size_t>(y) * luma.stride;
                for (int x = bx << shift_x; x < (bx + 1) << shift_x; ++x) {
                    if (x < box.x0 || x >= box.x1 || (x - box.x0) % step)
                        continue;
                    double i = 0, c = 0;
                    if (!on_pixel(x, y, static_cast<double>(row[x]), i, c))
                        continue;
                    ink += i;
                    cover += c;
                    ++counted;
                }
            }
            if (planes == 1 || counted == 0)
                continue;
            const luma_view &u = frame.chroma[0];
            const luma_view &v = frame.chroma[1];
            const int cx = std::min(bx, u.width - 1), cy = std::min(by, u.height - 1);
            const double values[2] = {
                static_cast<double>(u.data[static_cast<size_t>(cy) * u.stride + cx]),
                static_cast<double>(v.data[static_cast<size_t>(cy) * v.stride + cx])};
            on_block(values, ink / counted, cover / counted);
        }
    }
}

bool placement_plausible(const text_placement &p)
{
    const double ratio = p.scale_x / p.scale_y;
    return p.scale_x >= MIN_SCALE && p.scale_y >= MIN_SCALE && p.scale_x <= MAX_SCALE &&
           p.scale_y <= MAX_SCALE && ratio <= MAX_STRETCH && ratio >= 1.0 / MAX_STRETCH;
}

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
};

label_fit no_fit()
{
    return label_fit{0, {0, 0, 0}, {0, 0, 0}, 0};
}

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

// The drawing of a label over its box, anywhere in the frame where the box's glyphs show.
// Over a fixed box (when given) every pixel counts, so that fits of different placements compare;
// else over the pixels near the drawing at this placement, so that the fit says how well the
// drawing explains what is around it.
label_fit fit_drawing(const glyph_set &set, const picture_view &frame, const text_placement &p,
                      const text_template &drawing, int x0, int y0, int x1, int y1, bool with_cover,
                      bool allow_left_cut, const pixel_box *fixed = nullptr,
                      const std::vector<uint8_t> *fixed_mask = nullptr)
{
    if (!placement_plausible(p))
        return no_fit();
    const double left = p.x + p.scale_x * (x0 + BOX_BEFORE);
    const double right = p.x + p.scale_x * (x1 - BOX_AFTER);
    // The glyphs must be in the picture, except that a label may run off the left edge (its
    // value, after it, still shows); the room around them for outline and shadow may be cut off.
    if (p.y + p.scale_y * (y0 + BOX_BEFORE) < 0 ||
        p.y + p.scale_y * (y1 - BOX_AFTER) > frame.luma.height || right > frame.luma.width)
        return no_fit();
    if (left < 0 && (!allow_left_cut || right / (right - left) < MIN_VISIBLE_LABEL))
        return no_fit();
    const pixel_box box = fixed ? *fixed : frame_box(frame.luma, p, x0, y0, x1, y1);
    const int planes = plane_count(frame);
    // Large drawings are judged on every second or third pixel, which hold the same evidence.
    const double letter = std::min(p.scale_x, p.scale_y) * set.first_height;
    const int step = letter >= 80 ? 3 : letter >= 40 ? 2 : 1;
    fit_sums luma, chroma;
    const double inverse_x = 1.0 / p.scale_x;
    const double inverse_y = 1.0 / p.scale_y;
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
            ink = sample(drawing.ink, u, v);
            cover = with_cover ? sample(drawing.cover, u, v) : ink;
            luma.add(ink, cover, &value, 1);
            return true;
        },
        [&](const double *values, double ink, double cover) { chroma.add(ink, cover, values, 2); });
    return solve_fit(luma, chroma, planes, with_cover);
}

label_fit fit_label(const glyph_set &set, const picture_view &frame, const text_placement &p,
                    int mode, const pixel_box *fixed = nullptr,
                    const std::vector<uint8_t> *fixed_mask = nullptr)
{
    return fit_drawing(set, frame, p, set.label[mode], set.box_x0, set.box_y0, set.box_x1,
                       set.box_y1, mode != 0, true, fixed, fixed_mask);
}

// Climbs to the placement that fits best from a starting guess, halving the steps, judging every
// placement over the same pixels; returns the fit near the drawing where it ends.
label_fit refine_placement(const glyph_set &set, const picture_view &frame, text_placement &p,
                           int mode, double position_step, double scale_step)
{
    const double reach_u = 2 * position_step / p.scale_x + 4 * scale_step * set.box_x1 + 1;
    const double reach_v = 2 * position_step / p.scale_y + 4 * scale_step * set.box_y1 + 1;
    const pixel_box box = frame_box(frame.luma, p, set.box_x0 - reach_u, set.box_y0 - reach_v,
                                    set.box_x1 + reach_u, set.box_y1 + reach_v);
    // The pixels around the drawing where the climb starts (of every mode, so that modes compare).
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
                                  p.scale_y * fy};
        };
        const text_placement around[10] = {
            {p.x + position_step, p.y, p.scale_x, p.scale_y},
            {p.x - position_step, p.y, p.scale_x, p.scale_y},
            {p.x, p.y + position_step, p.scale_x, p.scale_y},
            {p.x, p.y - position_step, p.scale_x, p.scale_y},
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

struct blob {
    int x0, y0, x1, y1;
};

// Connected regions of plausible letter size whose pixels pass the test, in the plane's pixels.
std::vector<blob> find_blobs(const luma_view &plane, const search_pass &pass,
                             std::vector<uint8_t> &seen, std::vector<int> &stack)
{
    std::vector<blob> blobs;
    seen.assign(static_cast<size_t>(plane.width) * plane.height, 0);
    auto passes = [&plane, &pass](int x, int y) {
        const int level = plane.data[static_cast<size_t>(y) * plane.stride + x];
        return pass.above ? level > pass.level : level < pass.level;
    };
    for (int y = 0; y < plane.height; ++y) {
        for (int x = 0; x < plane.width; ++x) {
            const size_t index = static_cast<size_t>(y) * plane.width + x;
            if (seen[index] || !passes(x, y))
                continue;
            blob b{x, y, x, y};
            size_t area = 0;
            seen[index] = 1;
            stack.assign(1, static_cast<int>(index));
            while (!stack.empty()) {
                const int at = stack.back();
                stack.pop_back();
                const int px = at % plane.width;
                const int py = at / plane.width;
                ++area;
                b.x0 = std::min(b.x0, px);
                b.x1 = std::max(b.x1, px);
                b.y0 = std::min(b.y0, py);
                b.y1 = std::max(b.y1, py);
                const int neighbours[4][2] = {
                    {px - 1, py}, {px + 1, py}, {px, py - 1}, {px, py + 1}};
                for (const auto &n : neighbours) {
                    if (n[0] < 0 || n[1] < 0 || n[0] >= plane.width || n[1] >= plane.height)
                        continue;
                    const size_t next = static_cast<size_t>(n[1]) * plane.width + n[0];
                    if (seen[next] || !passes(n[0], n[1]))
                        continue;
                    seen[next] = 1;
                    stack.push_back(static_cast<int>(next));
                }
            }
            const int height = b.y1 - b.y0 + 1;
            const int width = b.x1 - b.x0 + 1;
            if (height >= 2 && area >= 3 && height < plane.height / 2 + 4 && width <= 5 * height)
                blobs.push_back(b);
        }
    }
    return blobs;
}

struct found_label {
    glyph_set *set = nullptr;
    text_placement placement{};
    label_fit fit = no_fit();
    int mode = 0;
};

// 1 where the image has any cover within reach pixels, else 0.
coverage_image dilate(const coverage_image &cover, int reach)
{
    coverage_image out = cover;
    std::vector<float> rows(cover.pixels.size(), 0.0f);
    for (int y = 0; y < cover.height; ++y)
        for (int x = 0; x < cover.width; ++x) {
            float value = 0;
            for (int dx = -reach; dx <= reach && value == 0; ++dx) {
                const int sx = x + dx;
                if (sx >= 0 && sx < cover.width &&
                    cover.pixels[static_cast<size_t>(y) * cover.width + sx] > 0.02f)
                    value = 1;
            }
            rows[static_cast<size_t>(y) * cover.width + x] = value;
        }
    for (int y = 0; y < cover.height; ++y)
        for (int x = 0; x < cover.width; ++x) {
            float value = 0;
            for (int dy = -reach; dy <= reach && value == 0; ++dy) {
                const int sy = y + dy;
                if (sy >= 0 && sy < cover.height && rows[static_cast<size_t>(sy) * cover.width + x])
                    value = 1;
            }
            out.pixels[static_cast<size_t>(y) * cover.width + x] = value;
        }
    return out;
}

// Text drawn in every mode, and its ink and cover: drawn over black the image is the ink, and the
// difference to the drawing over white is what shows through.
text_template make_template(const glyph_font &font, const std::u32string &text, int mode,
                            bool with_surroundings = true)
{
    text_template drawn{};
    drawn.ink = draw_text(font, text, has_outline(mode), has_shadow(mode), 0.0f);
    drawn.cover = draw_text(font, text, has_outline(mode), has_shadow(mode), 1.0f);
    for (size_t i = 0; i < drawn.cover.pixels.size(); ++i)
        drawn.cover.pixels[i] = 1.0f - (drawn.cover.pixels[i] - drawn.ink.pixels[i]);
    if (with_surroundings) {
        drawn.near = dilate(drawn.cover, NEAR_REACH);
        drawn.around = dilate(drawn.cover, AROUND_REACH);
    }
    return drawn;
}

void glyph_box(const text_layout &layout, int &x0, int &y0, int &x1, int &y1)
{
    x0 = std::numeric_limits<int>::max();
    y0 = x0;
    x1 = std::numeric_limits<int>::min();
    y1 = x1;
    for (const placed_glyph &glyph : layout.glyphs) {
        if (glyph.width == 0)
            continue;
        x0 = std::min(x0, glyph.x0);
        y0 = std::min(y0, glyph.y0);
        x1 = std::max(x1, glyph.x0 + glyph.width);
        y1 = std::max(y1, glyph.y0 + glyph.height);
    }
    x0 -= BOX_BEFORE;
    y0 -= BOX_BEFORE;
    x1 += BOX_AFTER;
    y1 += BOX_AFTER;
}

bool make_glyph_set(glyph_set &set, const std::string &font_path, int font_size, std::string &error)
{
    if (!open_glyph_font(set.font, font_path, font_size, error))
        return false;
    for (wide_char c : LABEL_WITH_BLANK + TIME_LABEL_WITH_BLANK + U"0123456789.") {
        if (!cell_of(set.font, c)) {
            error = "the font has no glyph for a character of the overlay's lines";
            close_glyph_font(set.font);
            return false;
        }
    }
    const text_layout label = lay_out_text(set.font, LABEL_WITH_BLANK, false);
    const text_layout time_label = lay_out_text(set.font, TIME_LABEL_WITH_BLANK, false);
    set.line_offset = static_cast<int>(set.font.line_height) + static_cast<int>(LINE_GAP);
    for (int mode = 0; mode < DRAW_MODES; ++mode) {
        set.label[mode] = make_template(set.font, LABEL_TEXT, mode);
        set.time_label[mode] = make_template(set.font, TIME_LABEL_TEXT, mode);
        set.time_label[mode].ink.origin_y += set.line_offset;
        set.time_label[mode].cover.origin_y += set.line_offset;
        set.time_label[mode].near.origin_y += set.line_offset;
        set.time_label[mode].around.origin_y += set.line_offset;
        for (int d = 0; d < VALUE_GLYPHS; ++d) {
            const char32_t c = d == DECIMAL_POINT ? U'.' : static_cast<char32_t>(U'0' + d);
            set.glyphs[mode][d] = make_template(set.font, std::u32string(1, c), mode, false);
        }
    }
    set.digits_pen_x = label.pen_x;
    set.time_pen_x = time_label.pen_x;
    glyph_box(label, set.box_x0, set.box_y0, set.box_x1, set.box_y1);
    glyph_box(time_label, set.time_box_x0, set.time_box_y0, set.time_box_x1, set.time_box_y1);
    set.time_box_y0 += set.line_offset;
    set.time_box_y1 += set.line_offset;
    // The room for outline and shadow stops where the value and the other line begin: what is
    // drawn there is not the label's.
    set.box_x1 = std::min(set.box_x1, set.digits_pen_x);
    set.time_box_x1 = std::min(set.time_box_x1, set.time_pen_x);
    set.box_y1 = std::min(set.box_y1, set.time_box_y0 + BOX_BEFORE);

    // The solid part of each letter: what the search over the picture sees of it.
    const coverage_image &ink = set.label[0].ink;
    set.letter_count = 0;
    for (const placed_glyph &glyph : label.glyphs) {
        if (glyph.width == 0 || glyph.character == U':' || glyph.character == U' ' ||
            set.letter_count >= 8)
            continue;
        int top = glyph.y0 + glyph.height, bottom = glyph.y0, left = glyph.x0 + glyph.width,
            right = glyph.x0;
        for (int y = glyph.y0; y < glyph.y0 + glyph.height; ++y) {
            for (int x = glyph.x0; x < glyph.x0 + glyph.width; ++x) {
                const size_t at =
                    static_cast<size_t>(y - ink.origin_y) * ink.width + (x - ink.origin_x);
                if (ink.pixels[at] > 0.5f) {
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
            }
        }
        const int k = set.letter_count++;
        set.letter_x[k] = left;
        set.letter_y[k] = top;
        set.letter_width[k] = std::max(1, right - left + 1);
        set.letter_height[k] = std::max(1, bottom - top + 1);
    }
    set.first_x = set.letter_x[0];
    set.first_y = set.letter_y[0];
    set.first_width = set.letter_width[0];
    set.first_height = set.letter_height[0];

    const int baseline = label.baseline;
    set.cell_top = baseline;
    set.cell_bottom = baseline;
    set.cell_width = 0;
    for (int d = 0; d < VALUE_GLYPHS; ++d) {
        const wide_char c = d == DECIMAL_POINT ? U'.' : static_cast<wide_char>(U'0' + d);
        const glyph_cell *cell = cell_of(set.font, c);
        set.advance[d] = cell->advance;
        set.cell_top = std::min(set.cell_top, baseline - cell->top - 1);
        set.cell_bottom = std::max(set.cell_bottom, baseline - cell->top + cell->height + 1);
        set.cell_width = std::max(set.cell_width, cell->advance);
    }
    return true;
}

glyph_set *set_of_size(number_reader &reader, int size)
{
    if (size < MIN_READ_FONT_SIZE || size > MAX_READ_FONT_SIZE)
        return nullptr;
    if (reader.sets.size() <= static_cast<size_t>(size))
        reader.sets.resize(static_cast<size_t>(size) + 1);
    std::unique_ptr<glyph_set> &slot = reader.sets[static_cast<size_t>(size)];
    if (!slot) {
        auto set = std::make_unique<glyph_set>();
        std::string error;
        if (!make_glyph_set(*set, reader.font_path, size, error))
            return nullptr;
        slot = std::move(set);
    }
    return slot.get();
}

// From a first placement: the mode that explains the label best, and the placement under it.
found_label settle(glyph_set &set, const picture_view &frame, text_placement p, int start_mode)
{
    const label_fit rough = refine_placement(set, frame, p, start_mode, 1.0, 0.03);
    found_label found;
    found.set = &set;
    // Nothing like the label after the first climb: not worth refining further.
    if (rough.fit < ROUGH_FIT) {
        found.fit = rough;
        found.placement = p;
        found.mode = start_mode;
        return found;
    }
    int mode = start_mode;
    double mode_fit = rough.fit;
    for (int m = 0; m < DRAW_MODES; ++m) {
        if (m == start_mode)
            continue;
        const double fit = fit_label(set, frame, p, m).fit;
        if (fit > mode_fit + (m > mode ? MODE_PREFERENCE : -MODE_PREFERENCE)) {
            mode_fit = fit;
            mode = m;
        }
    }
    found.mode = mode;
    refine_placement(set, frame, p, mode, 0.5, 0.01);
    // Once more from where that ended, as a stretch is reached in small steps.
    found.fit = refine_placement(set, frame, p, mode, 0.5, 0.02);
    found.placement = p;
    return found;
}

// The size whose drawing explains the found label best, with the effective size kept.
std::vector<found_label> choose_size(number_reader &reader, const picture_view &frame,
                                     const found_label &seen)
{
    const glyph_set &probe = *seen.set;
    const double top_x = seen.placement.x + seen.placement.scale_x * probe.first_x;
    const double top_y = seen.placement.y + seen.placement.scale_y * probe.first_y;
    const double effective_x = probe.font.font_size * seen.placement.scale_x;
    const double effective_y = probe.font.font_size * seen.placement.scale_y;
    struct candidate {
        double fit;
        glyph_set *set;
        text_placement placement;
    };
    std::vector<candidate> candidates;
    const int smallest =
        std::max(MIN_READ_FONT_SIZE, static_cast<int>(effective_y / MAX_SIZE_SCALE));
    // The probe's settled height is a first guess, easily a probe step short on a small line over
    // a busy scene: larger sizes are also tried, for a line that much taller.
    const int reach = static_cast<int>(std::ceil(effective_y / MIN_SIZE_SCALE));
    const int largest =
        std::min(MAX_READ_FONT_SIZE,
                 static_cast<int>(std::ceil(effective_y * PROBE_HEIGHT_SLACK / MIN_SIZE_SCALE)));
    std::vector<uint8_t> tried(static_cast<size_t>(largest) + 1, 0);
    auto try_size = [&](int size) {
        if (size < smallest || size > largest || tried[static_cast<size_t>(size)])
            return;
        tried[static_cast<size_t>(size)] = 1;
        glyph_set *set = set_of_size(reader, size);
        if (!set)
            return;
        // With the probe's stretch, and unstretched: a size's advances differ a little from
        // the probe's scaled ones, so the probe's width is the less certain of its two scales.
        // A size beyond the smallest scale of the probe's height is started from the taller line.
        const double height = size > reach ? effective_y * PROBE_HEIGHT_SLACK : effective_y;
        for (const double ratio : {effective_x / effective_y, 1.0}) {
            text_placement p{};
            p.scale_y = height / size;
            p.scale_x = p.scale_y * ratio;
            p.x = top_x - p.scale_x * set->first_x;
            p.y = top_y - p.scale_y * set->first_y;
            const label_fit fit = refine_placement(*set, frame, p, seen.mode, 0.5, 0.03);
            candidates.push_back({fit.fit, set, p});
        }
    };
    auto by_fit = [](const candidate &a, const candidate &b) { return a.fit > b.fit; };
    // Most lines are shown unscaled: the size the line's height gives, when it fits at once.
    const int unscaled = static_cast<int>(std::lround(effective_y));
    for (int size = unscaled - 1; size <= unscaled + 1; ++size)
        try_size(size);
    std::sort(candidates.begin(), candidates.end(), by_fit);
    const bool plain = !candidates.empty() && candidates.front().fit >= UNSCALED_FIT &&
                       std::fabs(candidates.front().placement.scale_x - 1) < 0.03 &&
                       std::fabs(candidates.front().placement.scale_y - 1) < 0.03;
    // Else every size where sizes are far apart in shape, every few percent above; then every
    // size around the best of those.
    for (int size = smallest; size <= largest && !plain;
         size = std::max(size + 1, static_cast<int>(size * COARSE_SIZE_STEP)))
        try_size(size);
    std::sort(candidates.begin(), candidates.end(), by_fit);
    std::vector<int> leaders;
    for (size_t i = 0; i < candidates.size() && leaders.size() < COARSE_LEADERS; ++i) {
        const int size = candidates[i].set->font.font_size;
        if (std::find(leaders.begin(), leaders.end(), size) == leaders.end())
            leaders.push_back(size);
    }
    for (const int leader : leaders) {
        if (plain)
            break;
        for (int size = static_cast<int>(leader / COARSE_SIZE_STEP);
             size <= static_cast<int>(std::ceil(leader * COARSE_SIZE_STEP)); ++size)
            try_size(size);
    }
    std::sort(candidates.begin(), candidates.end(),
              [](const candidate &a, const candidate &b) { return a.fit > b.fit; });
    std::vector<found_label> finalists;
    std::vector<int> sizes;
    for (size_t i = 0; i < candidates.size() && finalists.size() < SIZE_FINALISTS; ++i) {
        const int size = candidates[i].set->font.font_size;
        if (std::find(sizes.begin(), sizes.end(), size) != sizes.end())
            continue;
        sizes.push_back(size);
        found_label option = seen;
        option.set = candidates[i].set;
        option.placement = candidates[i].placement;
        option.fit = refine_placement(*option.set, frame, option.placement, seen.mode, 0.25, 0.005);
        finalists.push_back(option);
    }
    std::sort(finalists.begin(), finalists.end(),
              [](const found_label &a, const found_label &b) { return a.fit.fit > b.fit.fit; });
    if (finalists.empty() || finalists.front().fit.fit < seen.fit.fit - 0.02)
        return {seen};
    // Sizes that explain the label almost equally well are told apart by their digits.
    while (finalists.size() > 1 && finalists.back().fit.fit < finalists.front().fit.fit - SIZE_TIE)
        finalists.pop_back();
    return finalists;
}

// A first placement of the label with its first letter at a blob, when the blob is the letter
// (or the letter with its outline around it).
bool guess_placement(const glyph_set &set, int letter, const blob &b, double unit_x, double unit_y,
                     int merged_mode, bool stretched, text_placement &p)
{
    double x0 = b.x0 * unit_x, x1 = (b.x1 + 1) * unit_x;
    double y0 = b.y0 * unit_y, y1 = (b.y1 + 1) * unit_y;
    const bool with_outline = has_outline(merged_mode);
    const double grow = (with_outline ? 4.0 : 0.0) + (has_shadow(merged_mode) ? 4.0 : 0.0) -
                        (with_outline && has_shadow(merged_mode) ? 2.0 : 0.0);
    p.scale_y = (y1 - y0) / (set.letter_height[letter] + grow);
    double scale_x = (x1 - x0) / (set.letter_width[letter] + grow);
    // A letter merged with the next one is wider than it; a stretch is taken from the width only
    // when it is a plausible one.
    p.scale_x = p.scale_y;
    if (stretched) {
        if (!(scale_x > p.scale_y * 1.1 && scale_x < p.scale_y * 1.6) &&
            !(scale_x < p.scale_y * 0.9 && scale_x > p.scale_y / 1.6))
            return false;
        p.scale_x = scale_x;
    }
    if (with_outline) {
        x0 += 2 * p.scale_x;
        y0 += 2 * p.scale_y;
    }
    p.x = x0 - p.scale_x * set.letter_x[letter];
    p.y = y0 - p.scale_y * set.letter_y[letter];
    return placement_plausible(p);
}

// The label's placements with its first letter (or, near the left edge, a later one) at a blob,
// settled; the best kept in found.
// A first placement of the label at a blob, before it is settled.
struct label_guess {
    double fit;
    glyph_set *set;
    text_placement placement;
    int mode;
};

// The label's placements with its first letter (or, near the left edge, a later one) at a blob
// that fit at all, for the best of them to be settled.
void guess_at_blob(const picture_view &frame, const blob &b, glyph_set &set, double unit_x,
                   double unit_y, bool merged_outline, std::vector<label_guess> &guesses)
{
    const double height = (b.y1 - b.y0 + 1) * unit_y;
    // A blob near the left edge may be a later letter of a label the edge cuts off.
    const bool near_edge = b.x0 * unit_x < height * 4;
    const int letters = near_edge ? set.letter_count : 1;
    for (int letter = 0; letter < letters; ++letter) {
        for (int guess = 0; guess < 2 * (merged_outline ? DRAW_MODES : 1); ++guess) {
            const int merged = guess / 2;
            text_placement p{};
            if (!guess_placement(set, letter, b, unit_x, unit_y, merged, guess % 2 != 0, p))
                continue;
            if (letter > 0 && p.x >= 0)
                continue;
            const double fit = fit_label(set, frame, p, merged).fit;
            if (fit >= 0.09)
                guesses.push_back({fit, &set, p, merged});
        }
    }
}

// Settles the likeliest guesses (a busy scene has many letter-sized blobs, and settling is the
// costly part), keeping the best in found.
void settle_guesses(const picture_view &frame, std::vector<label_guess> &guesses,
                    found_label &found, size_t &budget)
{
    std::sort(guesses.begin(), guesses.end(),
              [](const label_guess &a, const label_guess &b) { return a.fit > b.fit; });
    for (size_t i = 0; i < guesses.size() && i < MAX_SETTLED_GUESSES && budget > 0; ++i) {
        --budget;
        const label_guess &guess = guesses[i];
        const found_label settled = settle(*guess.set, frame, guess.placement, guess.mode);
        // A line cut by the edge shows less of itself, so what there is must fit well.
        if (settled.placement.x < 0 && settled.fit.fit < CLEAR_FIT)
            continue;
        if (settled.fit.contrast >= MIN_GAIN && settled.fit.fit > found.fit.fit)
            found = settled;
    }
}

void search_blobs(number_reader &reader, const picture_view &frame, const search_pass &pass,
                  int magnifications, found_label &found, std::vector<uint8_t> &seen,
                  std::vector<int> &stack, size_t &budget)
{
    const luma_view &plane = pass.plane == 0 ? frame.luma : frame.chroma[pass.plane - 1];
    const double unit_x = pass.plane == 0 ? 1.0 : (1 << frame.chroma_shift_x);
    const double unit_y = pass.plane == 0 ? 1.0 : (1 << frame.chroma_shift_y);
    // Dark text merges with a black outline or shadow.
    const bool merged_outline = pass.plane == 0 && !pass.above;
    std::vector<label_guess> guesses;
    for (const blob &b : find_blobs(plane, pass, seen, stack)) {
        const double height = (b.y1 - b.y0 + 1) * unit_y;
        glyph_set *sets[PROBE_MAGNIFICATIONS] = {reader.set};
        int set_count = 1;
        if (reader.fixed_size == 0 && (!reader.set || reader.set_failed)) {
            // The probe size that needs the scale closest to 1, then those for a line shown
            // enlarged (an enlarged small size looks unlike a larger size's own drawing). The
            // first letter's height is nearly in proportion to the size.
            const glyph_set *first = set_of_size(reader, PROBE_SIZES[0]);
            if (!first)
                return;
            const double letter_per_size =
                static_cast<double>(first->first_height) / first->font.font_size;
            set_count = 0;
            for (int magnification = magnifications == 1 ? 1 : 2; magnification <= magnifications;
                 ++magnification) {
                double best = std::numeric_limits<double>::max();
                int chosen = 0;
                for (const int size : PROBE_SIZES) {
                    const double off =
                        std::fabs(std::log(height / (letter_per_size * size * magnification)));
                    if (off < best) {
                        best = off;
                        chosen = size;
                    }
                }
                glyph_set *probe = best < 0.25 ? set_of_size(reader, chosen) : nullptr;
                if (probe && std::find(sets, sets + set_count, probe) == sets + set_count)
                    sets[set_count++] = probe;
            }
        }
        for (int k = 0; k < set_count; ++k) {
            if (sets[k])
                guess_at_blob(frame, b, *sets[k], unit_x, unit_y, merged_outline, guesses);
        }
    }
    settle_guesses(frame, guesses, found, budget);
}

bool search_label(number_reader &reader, const picture_view &frame,
                  std::vector<found_label> &options)
{
    found_label found{};
    options.clear();
    std::vector<uint8_t> seen;
    std::vector<int> stack;
    const int planes = plane_count(frame);
    const bool probing = reader.fixed_size == 0 && (!reader.set || reader.set_failed);
    size_t budget = MAX_SETTLED_PER_SEARCH;
    // Probes for a line at its size first; those for an enlarged line only when that finds none.
    for (const int magnifications : {1, PROBE_MAGNIFICATIONS}) {
        if (label_found(found.fit) || (magnifications > 1 && !probing))
            break;
        for (const search_pass &pass : SEARCH_PASSES) {
            if (pass.plane >= planes)
                continue;
            search_blobs(reader, frame, pass, magnifications, found, seen, stack, budget);
            // A later pass may still see the line more clearly than a fair match found so far.
            if (label_found(found.fit) && found.fit.fit >= CLEAR_FIT)
                break;
        }
    }
    if (!label_found(found.fit))
        return false;
    if (probing)
        options = choose_size(reader, frame, found);
    else
        options = {found};
    while (!options.empty() && !label_found(options.back().fit))
        options.pop_back();
    return !options.empty();
}

// One character cell's candidates: the drawings in the cell and their differences from the frame.
struct cell_context {
    const glyph_set &set;
    const picture_view &frame;
    const text_placement &p;
    int mode;
    const double *ink_gain;
    const double *cover_gain;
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

// The squared difference left in one plane by a candidate with the background level free.
double residual(const group_sums &g, const candidate_sums &s, int k, double a, double b)
{
    if (g.n == 0)
        return 0;
    const double squares = g.sff[k] - 2 * (a * s.sfi[k] + b * s.sfo[k]) + a * a * s.sii +
                           2 * a * b * s.sio + b * b * s.soo;
    const double sum = g.sf[k] - a * s.si - b * s.so;
    return std::max(0.0, squares - sum * sum / g.n);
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
        double ink_before = 0, cover_before = 0;
        if (cell.previous >= 0) {
            const text_template &before = cell.set.glyphs[cell.mode][cell.previous];
            ink_before = sample(before.ink, u + cell.previous_offset, v);
            cover_before = with_cover ? sample(before.cover, u + cell.previous_offset, v) : 0.0;
        }
        for (int c = 0; c < count; ++c) {
            ink[c] = ink_before;
            cover[c] = cover_before;
            if (candidates[c] == BLANK)
                continue;
            const text_template &glyph = cell.set.glyphs[cell.mode][candidates[c]];
            ink[c] += sample(glyph.ink, u, v);
            if (with_cover)
                cover[c] = std::max(cover[c], static_cast<double>(sample(glyph.cover, u, v)));
        }
    }
};

// Per-plane squared differences between the frame and each candidate drawn shifted by shift
// frame pixels, the cell's background level fitted freely in each plane; and the number of
// samples each plane has in the cell.
void cell_differences(const cell_context &cell, const int *candidates, int count, double shift,
                      double (*out)[PLANES], double *samples)
{
    const pixel_box box = cell_box(cell, cell.width);
    candidate_sums luma[BLANK + 1], chroma[BLANK + 1];
    group_sums luma_frame, chroma_frame;
    const cell_drawer drawer{cell, candidates, count, shift};
    double ink[BLANK + 1], cover[BLANK + 1];
    double block_ink[BLANK + 1] = {}, block_cover[BLANK + 1] = {};
    int block_pixels = 0;
    walk_blocks(
        cell.frame, cell.planes, box, cell_step(cell),
        [&](int x, int y, double value, double &, double &) {
            drawer.at(x, y, ink, cover);
            luma_frame.add(&value, 1);
            for (int c = 0; c < count; ++c) {
                luma[c].add(ink[c], cover[c], &value, 1);
                block_ink[c] += ink[c];
                block_cover[c] += cover[c];
            }
            ++block_pixels;
            return true;
        },
        [&](const double *values, double, double) {
            chroma_frame.add(values, 2);
            for (int c = 0; c < count; ++c) {
                chroma[c].add(block_ink[c] / block_pixels, block_cover[c] / block_pixels, values,
                              2);
                block_ink[c] = block_cover[c] = 0;
            }
            block_pixels = 0;
        });
    const bool with_cover = cell.mode != 0;
    for (int c = 0; c < count; ++c) {
        for (int k = 0; k < cell.planes; ++k) {
            const double a = cell.ink_gain[k];
            const double b = with_cover ? cell.cover_gain[k] : 0.0;
            out[c][k] = k == 0 ? residual(luma_frame, luma[c], 0, a, b)
                               : residual(chroma_frame, chroma[c], k - 1, a, b);
        }
    }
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
    const double none[2] = {0, 0};
    walk_blocks(
        cell.frame, cell.planes, box, cell_step(cell),
        [&](int x, int y, double, double &, double &) {
            double i1, o1, i2, o2;
            one.at(x, y, &i1, &o1);
            other.at(x, y, &i2, &o2);
            luma.add(i1 - i2, o1 - o2, none, 1);
            luma_count.add(none, 1);
            block_ink += i1 - i2;
            block_cover += o1 - o2;
            ++block_pixels;
            return true;
        },
        [&](const double *, double, double) {
            chroma.add(block_ink / block_pixels, block_cover / block_pixels, none, 2);
            chroma_count.add(none, 2);
            block_ink = block_cover = 0;
            block_pixels = 0;
        });
    const bool with_cover = cell.mode != 0;
    for (int k = 0; k < cell.planes; ++k) {
        const double a = cell.ink_gain[k];
        const double b = with_cover ? cell.cover_gain[k] : 0.0;
        out[k] = k == 0 ? residual(luma_count, luma, 0, a, b)
                        : residual(chroma_count, chroma, k - 1, a, b);
    }
}

struct cell_choice {
    int glyph;
    // In noise standard deviations: how far the pixels are from the halfway point between the
    // chosen drawing and its nearest rival.
    double margin;
    double shift;
};

// The character in a cell among the candidates (glyph indices, BLANK for none), and its margin.
cell_choice read_cell(const cell_context &cell, const int *candidates, int count, double drift)
{
    double differences[BLANK + 1][PLANES];
    double shifts[BLANK + 1];
    double samples[PLANES];
    cell_differences(cell, candidates, count, drift, differences, samples);
    for (int c = 0; c < count; ++c)
        shifts[c] = drift;
    // Noise per plane: the least residual any candidate leaves.
    double noise[PLANES];
    auto weigh = [&](const double *d) {
        double total = 0;
        for (int k = 0; k < cell.planes; ++k)
            total += d[k] / noise[k];
        return total;
    };
    auto estimate_noise = [&]() {
        for (int k = 0; k < cell.planes; ++k) {
            double least = std::numeric_limits<double>::max();
            for (int c = 0; c < count; ++c)
                least = std::min(least, differences[c][k]);
            noise[k] = std::max(NOISE_FLOOR * NOISE_FLOOR, least / std::max(1.0, samples[k]));
        }
    };
    estimate_noise();
    // The two likeliest also half a pixel to either side, which follows a scale that is a little
    // off along the line.
    int order[BLANK + 1];
    for (int c = 0; c < count; ++c)
        order[c] = c;
    auto rank = [&]() {
        double weighed[BLANK + 1];
        for (int c = 0; c < count; ++c)
            weighed[c] = weigh(differences[c]);
        for (int i = 1; i < count; ++i) {
            const int moving = order[i];
            int j = i;
            for (; j > 0 && weighed[order[j - 1]] > weighed[moving]; --j)
                order[j] = order[j - 1];
            order[j] = moving;
        }
    };
    // Neighbouring output pixels of an enlarged drawing are not independent witnesses.
    const double step = cell_step(cell);
    const double correlation =
        std::sqrt(std::max(1.0, cell.p.scale_x * cell.p.scale_y / (step * step)));
    auto measure = [&]() {
        estimate_noise();
        rank();
        const int best = order[0];
        for (int k = 0; k < cell.planes; ++k)
            noise[k] = std::max(NOISE_FLOOR * NOISE_FLOOR,
                                differences[best][k] / std::max(1.0, samples[k]));
        cell_choice choice{candidates[best], std::numeric_limits<double>::max(), shifts[best]};
        for (int r = 1; r <= std::min(RIVALS, count - 1); ++r) {
            const int rival = order[r];
            double separation[PLANES];
            cell_separation(cell, candidates[best], shifts[best], candidates[rival], shifts[rival],
                            separation);
            const double gap = weigh(differences[rival]) - weigh(differences[best]);
            const double distance = weigh(separation);
            const double margin =
                distance > 0 ? gap / (2 * std::sqrt(distance)) / correlation : 0.0;
            choice.margin = std::min(choice.margin, margin);
        }
        return choice;
    };
    cell_choice choice = measure();
    if (choice.margin < FULL_MARGIN) {
        // The two likeliest also half a pixel to either side, which follows a scale that is a
        // little off along the line; a clear cell needs no such help.
        for (int l = 0; l < std::min(2, count); ++l) {
            const int c = order[l];
            if (candidates[c] == BLANK)
                continue;
            for (const double shift : {drift - 0.5, drift + 0.5}) {
                double d[1][PLANES];
                double ignored[PLANES];
                cell_differences(cell, &candidates[c], 1, shift, d, ignored);
                if (weigh(d[0]) < weigh(differences[c])) {
                    for (int k = 0; k < cell.planes; ++k)
                        differences[c][k] = d[0][k];
                    shifts[c] = shift;
                }
            }
        }
        choice = measure();
    }
    if (count < 2)
        choice.margin = 0;
    return choice;
}

constexpr int NUMBER_CANDIDATES[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, BLANK};
// The time is printed with "%f": whole seconds, the decimal point, six decimals, the line's end.
constexpr int WHOLE_CANDIDATES[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, DECIMAL_POINT};
constexpr int DECIMAL_CANDIDATES[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
constexpr int END_CANDIDATES[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, BLANK};

cell_context make_cell(const number_reader &reader, const picture_view &frame, int pen_u,
                       int line_v, int previous)
{
    cell_context cell{*reader.set,
                      frame,
                      reader.placement,
                      reader.mode,
                      reader.ink_gain,
                      reader.cover_gain,
                      plane_count(frame),
                      pen_u,
                      line_v,
                      previous,
                      0,
                      reader.set->cell_width};
    if (previous >= 0)
        cell.previous_offset = reader.set->advance[previous];
    return cell;
}

// Whether the cell at pen_u lies inside the picture (a value cut by the edge is not read).
bool cell_inside(const number_reader &reader, const picture_view &frame, int pen_u, int line_v)
{
    const text_placement &p = reader.placement;
    const glyph_set &set = *reader.set;
    return p.x + p.scale_x * (pen_u + set.cell_width) <= frame.luma.width &&
           p.y + p.scale_y * (set.cell_top + line_v + 1) >= 0 &&
           p.y + p.scale_y * (set.cell_bottom + line_v - 1) <= frame.luma.height;
}

void read_number(const number_reader &reader, const picture_view &frame, frame_reading &reading)
{
    const glyph_set &set = *reader.set;
    int pen = set.digits_pen_x;
    double drift = 0;
    double margin = std::numeric_limits<double>::max();
    int64_t number = 0;
    int count = 0;
    bool ended = false;
    bool leading_zero = false;
    int previous = -1;
    for (int k = 0; k <= MAX_DIGITS; ++k) {
        if (!cell_inside(reader, frame, pen, 0))
            break;
        const cell_choice choice =
            read_cell(make_cell(reader, frame, pen, 0, previous), NUMBER_CANDIDATES,
                      static_cast<int>(std::size(NUMBER_CANDIDATES)), drift);
        margin = std::min(margin, choice.margin);
        if (choice.glyph == BLANK) {
            ended = true;
            break;
        }
        // A number has no leading zero, except zero itself.
        if (count > 0 && number == 0)
            leading_zero = true;
        number = number * 10 + choice.glyph;
        ++count;
        previous = choice.glyph;
        drift = choice.shift;
        pen += set.advance[choice.glyph];
    }
    const bool whole = ended && count > 0 && !leading_zero;
    reading.confidence = whole ? std::min(1.0, std::max(0.0, margin / FULL_MARGIN)) : 0.0;
    reading.read = whole && reading.confidence >= MIN_CONFIDENCE;
    reading.number = reading.read ? number : -1;
}

void read_time(const number_reader &reader, const picture_view &frame, frame_reading &reading)
{
    const glyph_set &set = *reader.set;
    const label_fit label =
        fit_drawing(set, frame, reader.placement, set.time_label[reader.mode], set.time_box_x0,
                    set.time_box_y0, set.time_box_x1, set.time_box_y1, reader.mode != 0, true);
    if (!label_found(label))
        return;
    reading.time_label_seen = true;
    int pen = set.time_pen_x;
    double drift = 0;
    double margin = std::numeric_limits<double>::max();
    double whole = 0;
    double fraction = 0;
    int integer_digits = 0;
    int decimals = -1;
    bool ended = false;
    int previous = -1;
    for (int k = 0; k <= MAX_TIME_DIGITS + TIME_DECIMALS + 1; ++k) {
        if (!cell_inside(reader, frame, pen, set.line_offset))
            return;
        const int *candidates = decimals < 0               ? WHOLE_CANDIDATES
                                : decimals < TIME_DECIMALS ? DECIMAL_CANDIDATES
                                                           : END_CANDIDATES;
        const int count = decimals < 0 ? static_cast<int>(std::size(WHOLE_CANDIDATES))
                          : decimals < TIME_DECIMALS
                              ? static_cast<int>(std::size(DECIMAL_CANDIDATES))
                              : static_cast<int>(std::size(END_CANDIDATES));
        cell_context cell = make_cell(reader, frame, pen, set.line_offset, previous);
        cell_choice choice = read_cell(cell, candidates, count, drift);
        if (choice.glyph == DECIMAL_POINT) {
            // The point is narrower than a digit: judged over its own width, without the next
            // digit's pixels that no candidate of this cell explains.
            cell.width = set.advance[DECIMAL_POINT];
            const cell_choice narrow = read_cell(cell, candidates, count, drift);
            if (narrow.glyph != DECIMAL_POINT)
                return;
            choice = narrow;
        }
        margin = std::min(margin, choice.margin);
        if (choice.glyph == BLANK) {
            ended = true;
            break;
        }
        if (choice.glyph == DECIMAL_POINT) {
            if (decimals >= 0 || integer_digits == 0)
                return;
            decimals = 0;
        } else if (decimals < 0) {
            if (++integer_digits > MAX_TIME_DIGITS)
                return;
            whole = whole * 10 + choice.glyph;
        } else {
            if (++decimals > TIME_DECIMALS)
                return;
            fraction = fraction * 10 + choice.glyph;
        }
        previous = choice.glyph;
        drift = choice.shift;
        pen += set.advance[choice.glyph];
    }
    if (!ended || decimals != TIME_DECIMALS || margin / FULL_MARGIN < MIN_CONFIDENCE)
        return;
    reading.time_read = true;
    reading.shown_time = whole + fraction / 1e6;
}

// How well the whole frame line, label and a number, drawn at the reader's placement, explains
// the pixels near it.
double line_fit(const number_reader &reader, const picture_view &frame, int64_t number)
{
    std::u32string text = LABEL_WITH_BLANK;
    for (const char c : std::to_string(number))
        text += static_cast<char32_t>(c);
    const glyph_set &set = *reader.set;
    const text_template drawing = make_template(set.font, text, reader.mode);
    const text_layout layout = lay_out_text(set.font, text, false);
    int x0, y0, x1, y1;
    glyph_box(layout, x0, y0, x1, y1);
    return fit_drawing(set, frame, reader.placement, drawing, x0, y0, x1, std::min(y1, set.box_y1),
                       reader.mode != 0, true)
        .fit;
}

void set_gains(number_reader &reader, const label_fit &fit)
{
    for (int k = 0; k < PLANES; ++k) {
        reader.ink_gain[k] = fit.ink_gain[k];
        reader.cover_gain[k] = fit.cover_gain[k];
    }
}

void take_found(number_reader &reader, const found_label &found)
{
    reader.locked = true;
    reader.ever_locked = true;
    reader.set = found.set;
    reader.set_failed = false;
    reader.placement = found.placement;
    reader.mode = found.mode;
    reader.last_fit = found.fit.fit;
}

} // namespace

picture_view grey_picture(const luma_view &luma)
{
    picture_view picture{};
    picture.luma = luma;
    return picture;
}

bool open_number_reader(number_reader &reader, const std::string &font_path, int font_size,
                        std::string &error, bool full_search)
{
    close_number_reader(reader);
    reader.font_path = font_path;
    reader.fixed_size = font_size;
    reader.full_search = full_search;
    // Opened here so that a font that cannot be used is reported before any video is read.
    const int first = font_size != 0 ? font_size : PROBE_SIZES[0];
    if (font_size != 0 && (font_size < MIN_READ_FONT_SIZE || font_size > MAX_READ_FONT_SIZE)) {
        glyph_set probe;
        if (!make_glyph_set(probe, font_path, font_size, error))
            return false;
        close_glyph_font(probe.font);
        error = "font size " + std::to_string(font_size) + " is outside " +
                std::to_string(MIN_READ_FONT_SIZE) + " to " + std::to_string(MAX_READ_FONT_SIZE);
        return false;
    }
    reader.sets.resize(static_cast<size_t>(first) + 1);
    auto set = std::make_unique<glyph_set>();
    if (!make_glyph_set(*set, font_path, first, error))
        return false;
    reader.sets[static_cast<size_t>(first)] = std::move(set);
    if (font_size != 0)
        reader.set = reader.sets[static_cast<size_t>(first)].get();
    return true;
}

void close_number_reader(number_reader &reader)
{
    for (std::unique_ptr<glyph_set> &set : reader.sets) {
        if (set)
            close_glyph_font(set->font);
    }
    reader.sets.clear();
    reader = number_reader{};
}

frame_reading read_frame_number(number_reader &reader, const picture_view &frame)
{
    bool searched = false;
    label_fit fit = no_fit();
    if (reader.locked) {
        // A line that stays where it was needs no new placement.
        fit = fit_label(*reader.set, frame, reader.placement, reader.mode);
        if (fit.fit < reader.last_fit - STEADY_FIT_LOSS || !label_found(fit)) {
            text_placement p = reader.placement;
            fit = refine_placement(*reader.set, frame, p, reader.mode, 0.5, 0.005);
            if (!label_found(fit)) {
                // Moved or rescaled further than a frame's step: a wider climb from where it was.
                p = reader.placement;
                fit = refine_placement(*reader.set, frame, p, reader.mode, 4.0, 0.06);
            }
            reader.placement = p;
            reader.last_fit = fit.fit;
        }
        // The best fit seen fades, so that a fit that wavers with the noise of a busy scene does
        // not set off a refinement on every frame.
        reader.last_fit = std::max(reader.last_fit - FIT_FADE, fit.fit);
        if (!label_found(fit)) {
            reader.locked = false;
            reader.frames_lost = 0;
            reader.frames_since_search = SEARCH_INTERVAL;
        }
    }
    if (!reader.locked) {
        // The line is looked for at the size it had; after a while without it, at any size.
        if (reader.ever_locked && reader.fixed_size == 0 &&
            ++reader.frames_lost > SIZE_RETRY_FRAMES)
            reader.set_failed = true;
        if (reader.frames_since_search >= SEARCH_INTERVAL || !reader.searched_once) {
            searched = true;
            reader.searched_once = true;
            reader.frames_since_search = 0;
            std::vector<found_label> options;
            if (search_label(reader, frame, options)) {
                // Of sizes alike, the one whose whole line, label and number read with it,
                // explains the picture best; stretching, rarer, must explain clearly more.
                size_t chosen = 0;
                double best_line = -1;
                for (size_t i = 0; i < options.size() && options.size() > 1; ++i) {
                    take_found(reader, options[i]);
                    set_gains(reader, options[i].fit);
                    frame_reading trial{};
                    read_number(reader, frame, trial);
                    if (trial.confidence <= 0)
                        continue;
                    const text_placement &q = options[i].placement;
                    const double line = line_fit(reader, frame, trial.number) -
                                        STRETCH_COST * std::fabs(std::log(q.scale_x / q.scale_y));
                    if (line > best_line) {
                        best_line = line;
                        chosen = i;
                    }
                }
                take_found(reader, options[chosen]);
                fit = options[chosen].fit;
            }
        } else {
            ++reader.frames_since_search;
        }
    }
    frame_reading reading{};
    reading.number = -1;
    if (reader.locked) {
        set_gains(reader, fit);
        read_number(reader, frame, reading);
        // A line that is not shown is looked for now and then, not on every frame.
        if (reader.time_shown || ++reader.frames_since_time_check >= TIME_CHECK_INTERVAL ||
            searched) {
            reader.frames_since_time_check = 0;
            read_time(reader, frame, reading);
            reader.time_shown = reading.time_label_seen;
        }
        reading.placement = reader.placement;
    }
    reading.searched = searched;
    return reading;
}

frame_reading read_frame_number(number_reader &reader, const luma_view &frame)
{
    return read_frame_number(reader, grey_picture(frame));
}

bool reader_gave_up(const number_reader &reader, int64_t frames_seen, double frame_rate)
{
    const double rate = frame_rate > 0 ? frame_rate : 30.0;
    return !reader.full_search && !reader.ever_locked && frames_seen >= GIVE_UP_SECONDS * rate;
}

int reader_font_size(const number_reader &reader)
{
    return reader.ever_locked && reader.set ? reader.set->font.font_size : 0;
}
