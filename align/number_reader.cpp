#include "align/number_reader.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{

const std::u32string LABEL_TEXT = U"Frame:";
const std::u32string LABEL_WITH_BLANK = U"Frame: ";
// Share of the label's pixel variation the drawing must explain for the label to count as found
// (a correlation of 0.8).
constexpr double LOCK_FIT = 0.64;
// A drawing mode with more parts is taken only when it explains clearly more.
constexpr double MODE_PREFERENCE = 0.01;
// Loss of fit against the best at this placement after which the placement is refined.
constexpr double STEADY_FIT_LOSS = 0.02;
// Luma levels above which a pixel may belong to the text, tried in turn until the line is found:
// white text (235 in video range) over dark or mid backgrounds, over light ones (where an outline
// keeps it readable), then darker colours such as pure red (63) over dark backgrounds.
constexpr int BRIGHT_LUMAS[] = {128, 200, 48};
// Weakest contrast between text and what surrounds it worth reading, in luma steps.
constexpr double MIN_GAIN = 24.0;
constexpr int MAX_DIGITS = 10;
constexpr double MIN_SCALE = 0.2;
constexpr double MAX_SCALE = 8.0;
constexpr int BLANK = 10;
// Room around the label's glyphs for the outline (2) and the shadow (4).
constexpr int BOX_BEFORE = 3;
constexpr int BOX_AFTER = 7;

bool has_outline(int mode)
{
    return (mode & 1) != 0;
}

bool has_shadow(int mode)
{
    return (mode & 2) != 0;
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
    box.x0 = std::max(0, static_cast<int>(std::floor(p.x + p.scale * u0)));
    box.y0 = std::max(0, static_cast<int>(std::floor(p.y + p.scale * v0)));
    box.x1 = std::min(frame.width, static_cast<int>(std::ceil(p.x + p.scale * u1)));
    box.y1 = std::min(frame.height, static_cast<int>(std::ceil(p.y + p.scale * v1)));
    return box;
}

// Sums for the least-squares fit frame = c + ink_gain * ink + cover_gain * cover.
struct fit_sums {
    double n = 0, si = 0, sc = 0, sf = 0, sii = 0, scc = 0, sic = 0, sif = 0, scf = 0, sff = 0;

    void add(double i, double c, double f)
    {
        n += 1;
        si += i;
        sc += c;
        sf += f;
        sii += i * i;
        scc += c * c;
        sic += i * c;
        sif += i * f;
        scf += c * f;
        sff += f * f;
    }
};

struct label_fit {
    // Share of the pixels' variation the drawing explains.
    double fit;
    double ink_gain;
    double cover_gain;
};

label_fit solve_fit(const fit_sums &s, bool with_cover)
{
    label_fit fit{0, 0, 0};
    if (s.n < 4)
        return fit;
    const double vii = s.sii - s.si * s.si / s.n;
    const double vcc = s.scc - s.sc * s.sc / s.n;
    const double vic = s.sic - s.si * s.sc / s.n;
    const double vif = s.sif - s.si * s.sf / s.n;
    const double vcf = s.scf - s.sc * s.sf / s.n;
    const double vff = s.sff - s.sf * s.sf / s.n;
    if (vii <= 0 || vff <= 0)
        return fit;
    const double det = vii * vcc - vic * vic;
    if (with_cover && det > 1e-6 * vii * vcc) {
        fit.ink_gain = (vif * vcc - vcf * vic) / det;
        fit.cover_gain = (vcf * vii - vif * vic) / det;
        fit.fit = (fit.ink_gain * vif + fit.cover_gain * vcf) / vff;
    } else {
        fit.ink_gain = vif / vii;
        fit.fit = vif > 0 ? vif * vif / (vii * vff) : 0.0;
    }
    // Text darker than what surrounds it is not the overlay's; a weak contrast is judged where
    // the label is accepted, so that a rough first guess can still be climbed from.
    if (fit.ink_gain <= 0)
        fit.fit = 0;
    return fit;
}

bool label_found(const label_fit &fit)
{
    return fit.fit >= LOCK_FIT && fit.ink_gain >= MIN_GAIN;
}

label_fit fit_label(const number_reader &reader, const luma_view &frame, const text_placement &p,
                    int mode)
{
    if (p.scale < MIN_SCALE || p.scale > MAX_SCALE)
        return label_fit{0, 0, 0};
    // The label's glyphs must be in the picture (a clipped label is not read); the room around
    // them for outline and shadow may be cut off by the picture's edge.
    if (p.x + p.scale * (reader.box_x0 + BOX_BEFORE) < 0 ||
        p.y + p.scale * (reader.box_y0 + BOX_BEFORE) < 0 ||
        p.x + p.scale * (reader.box_x1 - BOX_AFTER) > frame.width ||
        p.y + p.scale * (reader.box_y1 - BOX_AFTER) > frame.height)
        return label_fit{0, 0, 0};
    const pixel_box box =
        frame_box(frame, p, reader.box_x0, reader.box_y0, reader.box_x1, reader.box_y1);
    const text_template &label = reader.label[mode];
    const bool with_cover = mode != 0;
    fit_sums sums;
    const double inverse = 1.0 / p.scale;
    for (int y = box.y0; y < box.y1; ++y) {
        const uint8_t *row = frame.data + static_cast<size_t>(y) * frame.stride;
        const double v = (y + 0.5 - p.y) * inverse - 0.5;
        for (int x = box.x0; x < box.x1; ++x) {
            const double u = (x + 0.5 - p.x) * inverse - 0.5;
            const double ink = sample(label.ink, u, v);
            const double cover = with_cover ? sample(label.cover, u, v) : ink;
            sums.add(ink, cover, row[x]);
        }
    }
    return solve_fit(sums, with_cover);
}

// Climbs to the placement that fits best from a starting guess, halving the steps.
label_fit refine_placement(const number_reader &reader, const luma_view &frame, text_placement &p,
                           int mode, double position_step, double scale_step)
{
    label_fit best = fit_label(reader, frame, p, mode);
    while (position_step > 0.1) {
        bool moved = false;
        const text_placement around[6] = {
            {p.x + position_step, p.y, p.scale},    {p.x - position_step, p.y, p.scale},
            {p.x, p.y + position_step, p.scale},    {p.x, p.y - position_step, p.scale},
            {p.x, p.y, p.scale * (1 + scale_step)}, {p.x, p.y, p.scale * (1 - scale_step)},
        };
        for (const text_placement &candidate : around) {
            const label_fit fit = fit_label(reader, frame, candidate, mode);
            if (fit.fit > best.fit) {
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
    return best;
}

struct blob {
    int x0, y0, x1, y1;
};

// Bright connected regions of plausible letter size.
std::vector<blob> bright_blobs(const luma_view &frame, int threshold)
{
    std::vector<blob> blobs;
    std::vector<uint8_t> seen(static_cast<size_t>(frame.width) * frame.height, 0);
    std::vector<int> stack;
    auto bright = [&frame, threshold](int x, int y) {
        return frame.data[static_cast<size_t>(y) * frame.stride + x] > threshold;
    };
    for (int y = 0; y < frame.height; ++y) {
        for (int x = 0; x < frame.width; ++x) {
            const size_t index = static_cast<size_t>(y) * frame.width + x;
            if (seen[index] || !bright(x, y))
                continue;
            blob b{x, y, x, y};
            size_t area = 0;
            seen[index] = 1;
            stack.assign(1, static_cast<int>(index));
            while (!stack.empty()) {
                const int at = stack.back();
                stack.pop_back();
                const int px = at % frame.width;
                const int py = at / frame.width;
                ++area;
                b.x0 = std::min(b.x0, px);
                b.x1 = std::max(b.x1, px);
                b.y0 = std::min(b.y0, py);
                b.y1 = std::max(b.y1, py);
                const int neighbours[4][2] = {
                    {px - 1, py}, {px + 1, py}, {px, py - 1}, {px, py + 1}};
                for (const auto &n : neighbours) {
                    if (n[0] < 0 || n[1] < 0 || n[0] >= frame.width || n[1] >= frame.height)
                        continue;
                    const size_t next = static_cast<size_t>(n[1]) * frame.width + n[0];
                    if (seen[next] || !bright(n[0], n[1]))
                        continue;
                    seen[next] = 1;
                    stack.push_back(static_cast<int>(next));
                }
            }
            const int height = b.y1 - b.y0 + 1;
            if (height >= 4 && area >= 6 && height < frame.height / 2 + 4)
                blobs.push_back(b);
        }
    }
    return blobs;
}

struct found_label {
    text_placement placement;
    label_fit fit;
    int mode;
};

void search_blobs(const number_reader &reader, const luma_view &frame, int threshold,
                  found_label &found)
{
    for (const blob &b : bright_blobs(frame, threshold)) {
        const int height = b.y1 - b.y0 + 1;
        const double scale = static_cast<double>(height) / reader.first_height;
        if (scale < MIN_SCALE || scale > MAX_SCALE)
            continue;
        // The first letter may have merged with the next one, never with one before it.
        const int width = b.x1 - b.x0 + 1;
        if (width > 4 * height)
            continue;
        text_placement p{b.x0 - scale * reader.first_x, b.y0 - scale * reader.first_y, scale};
        if (fit_label(reader, frame, p, 0).fit < 0.09)
            continue;
        refine_placement(reader, frame, p, 0, 1.0, 0.03);
        // Then the drawing mode that explains the label best, and the placement under it.
        int mode = 0;
        double mode_fit = fit_label(reader, frame, p, 0).fit;
        for (int m = 1; m < DRAW_MODES; ++m) {
            const double fit = fit_label(reader, frame, p, m).fit;
            if (fit > mode_fit + MODE_PREFERENCE) {
                mode_fit = fit;
                mode = m;
            }
        }
        const label_fit fit = refine_placement(reader, frame, p, mode, 0.5, 0.01);
        if (fit.ink_gain >= MIN_GAIN && fit.fit > found.fit.fit) {
            found.fit = fit;
            found.placement = p;
            found.mode = mode;
        }
    }
}

bool search_label(const number_reader &reader, const luma_view &frame, found_label &found)
{
    found = found_label{};
    for (const int threshold : BRIGHT_LUMAS) {
        search_blobs(reader, frame, threshold, found);
        if (label_found(found.fit))
            return true;
    }
    return false;
}

// What the frame would show in a digit's cell for one candidate, without the background level.
double predicted(const number_reader &reader, int candidate, double u, double v, int pen_u)
{
    if (candidate == BLANK)
        return 0.0;
    const text_template &glyph = reader.digits[reader.mode][candidate];
    const double ink = sample(glyph.ink, u - pen_u, v);
    const double cover = reader.mode != 0 ? sample(glyph.cover, u - pen_u, v) : 0.0;
    return reader.ink_gain * ink + reader.cover_gain * cover;
}

// Squared difference between the frame and a candidate in the cell at pen_u, the candidate
// drawn shifted by shift frame pixels and the cell's background level fitted freely.
double cell_difference(const number_reader &reader, const luma_view &frame, const text_placement &p,
                       int pen_u, int candidate, double shift)
{
    const pixel_box box = frame_box(frame, p, pen_u - 1, reader.cell_top,
                                    pen_u + reader.cell_width + 1, reader.cell_bottom);
    const double inverse = 1.0 / p.scale;
    double sum = 0, squares = 0, n = 0;
    for (int y = box.y0; y < box.y1; ++y) {
        const uint8_t *row = frame.data + static_cast<size_t>(y) * frame.stride;
        const double v = (y + 0.5 - p.y) * inverse - 0.5;
        for (int x = box.x0; x < box.x1; ++x) {
            const double u = (x + 0.5 - p.x - shift) * inverse - 0.5;
            const double d = row[x] - predicted(reader, candidate, u, v, pen_u);
            sum += d;
            squares += d * d;
            n += 1;
        }
    }
    return n > 0 ? squares - sum * sum / n : 0.0;
}

// How far apart two candidates' drawings are in the cell: the difference a perfect drawing of
// one would have from the other. The margin between their differences from the frame, as a
// share of this, is the reading's confidence; what neither candidate explains adds to both
// differences alike and leaves it alone.
double cell_separation(const number_reader &reader, const luma_view &frame, const text_placement &p,
                       int pen_u, int first, double first_shift, int second, double second_shift)
{
    const pixel_box box = frame_box(frame, p, pen_u - 1, reader.cell_top,
                                    pen_u + reader.cell_width + 1, reader.cell_bottom);
    const double inverse = 1.0 / p.scale;
    double sum = 0, squares = 0, n = 0;
    for (int y = box.y0; y < box.y1; ++y) {
        const double v = (y + 0.5 - p.y) * inverse - 0.5;
        for (int x = box.x0; x < box.x1; ++x) {
            const double u1 = (x + 0.5 - p.x - first_shift) * inverse - 0.5;
            const double u2 = (x + 0.5 - p.x - second_shift) * inverse - 0.5;
            const double d =
                predicted(reader, first, u1, v, pen_u) - predicted(reader, second, u2, v, pen_u);
            sum += d;
            squares += d * d;
            n += 1;
        }
    }
    return n > 0 ? squares - sum * sum / n : 0.0;
}

frame_reading read_digits(const number_reader &reader, const luma_view &frame)
{
    frame_reading reading{};
    reading.placement = reader.placement;
    const text_placement &p = reader.placement;
    int pen = reader.digits_pen_x;
    double drift = 0;
    double confidence = 1.0;
    int64_t number = 0;
    int count = 0;
    bool ended = false;
    for (int k = 0; k <= MAX_DIGITS; ++k) {
        if (p.x + p.scale * (pen + reader.cell_width + 1) > frame.width)
            break;
        double best = std::numeric_limits<double>::max();
        double second = best;
        int best_candidate = BLANK;
        int second_candidate = BLANK;
        double best_shift = drift;
        double second_shift = drift;
        // Every candidate where the pen is expected.
        double differences[BLANK + 1];
        double shifts[BLANK + 1];
        for (int candidate = 0; candidate <= BLANK; ++candidate) {
            differences[candidate] = cell_difference(reader, frame, p, pen, candidate, drift);
            shifts[candidate] = drift;
        }
        // The two likeliest digits also half a pixel to either side, which follows a scale that
        // is a little off along the line.
        int leaders[2] = {-1, -1};
        for (int candidate = 0; candidate < BLANK; ++candidate) {
            if (leaders[0] < 0 || differences[candidate] < differences[leaders[0]]) {
                leaders[1] = leaders[0];
                leaders[0] = candidate;
            } else if (leaders[1] < 0 || differences[candidate] < differences[leaders[1]]) {
                leaders[1] = candidate;
            }
        }
        for (const int leader : leaders) {
            for (const double shift : {drift - 0.5, drift + 0.5}) {
                const double d = cell_difference(reader, frame, p, pen, leader, shift);
                if (d < differences[leader]) {
                    differences[leader] = d;
                    shifts[leader] = shift;
                }
            }
        }
        for (int candidate = 0; candidate <= BLANK; ++candidate) {
            const double candidate_best = differences[candidate];
            const double candidate_shift = shifts[candidate];
            if (candidate_best < best) {
                second = best;
                second_candidate = best_candidate;
                second_shift = best_shift;
                best = candidate_best;
                best_candidate = candidate;
                best_shift = candidate_shift;
            } else if (candidate_best < second) {
                second = candidate_best;
                second_candidate = candidate;
                second_shift = candidate_shift;
            }
        }
        const double separation = cell_separation(reader, frame, p, pen, best_candidate, best_shift,
                                                  second_candidate, second_shift);
        const double margin = separation > 0 ? (second - best) / separation : 0.0;
        confidence = std::min(confidence, std::min(1.0, std::max(0.0, margin)));
        if (best_candidate == BLANK) {
            ended = true;
            break;
        }
        // A number has no leading zero, except zero itself.
        if (count > 0 && number == 0)
            confidence = 0;
        number = number * 10 + best_candidate;
        ++count;
        drift = best_shift;
        pen += reader.digit_advance[best_candidate];
    }
    reading.confidence = confidence;
    reading.read = ended && count > 0 && confidence >= MIN_CONFIDENCE;
    reading.number = reading.read ? number : -1;
    return reading;
}

// Ink and cover of a text drawn in one mode: drawn over black the image is the ink, and the
// difference to the drawing over white is what shows through.
text_template make_template(const glyph_font &font, const std::u32string &text, int mode)
{
    text_template drawn{};
    drawn.ink = draw_text(font, text, has_outline(mode), has_shadow(mode), 0.0f);
    drawn.cover = draw_text(font, text, has_outline(mode), has_shadow(mode), 1.0f);
    for (size_t i = 0; i < drawn.cover.pixels.size(); ++i)
        drawn.cover.pixels[i] = 1.0f - (drawn.cover.pixels[i] - drawn.ink.pixels[i]);
    return drawn;
}

} // namespace

bool open_number_reader(number_reader &reader, const std::string &font_path, int font_size,
                        std::string &error)
{
    reader = number_reader{};
    if (!open_glyph_font(reader.font, font_path, font_size, error))
        return false;
    for (wide_char c : LABEL_WITH_BLANK + U"0123456789") {
        if (!cell_of(reader.font, c)) {
            error = "the font has no glyph for a character of the frame line";
            close_glyph_font(reader.font);
            return false;
        }
    }

    for (int mode = 0; mode < DRAW_MODES; ++mode) {
        reader.label[mode] = make_template(reader.font, LABEL_TEXT, mode);
        for (int d = 0; d < 10; ++d)
            reader.digits[mode][d] = make_template(
                reader.font, std::u32string(1, static_cast<wide_char>(U'0' + d)), mode);
    }
    const text_layout label = lay_out_text(reader.font, LABEL_WITH_BLANK, false);
    const int baseline = label.baseline;
    reader.digits_pen_x = label.pen_x;
    int x0 = std::numeric_limits<int>::max(), y0 = x0, x1 = 0, y1 = 0;
    for (const placed_glyph &glyph : label.glyphs) {
        if (glyph.width == 0)
            continue;
        x0 = std::min(x0, glyph.x0);
        y0 = std::min(y0, glyph.y0);
        x1 = std::max(x1, glyph.x0 + glyph.width);
        y1 = std::max(y1, glyph.y0 + glyph.height);
    }
    reader.box_x0 = x0 - BOX_BEFORE;
    reader.box_y0 = y0 - BOX_BEFORE;
    reader.box_x1 = x1 + BOX_AFTER;
    reader.box_y1 = y1 + BOX_AFTER;

    // The solid part of the first letter: what the bright-pixel search sees of it.
    const placed_glyph &first = label.glyphs.front();
    const coverage_image &ink = reader.label[0].ink;
    int top = first.y0 + first.height, bottom = first.y0, left = first.x0 + first.width;
    for (int y = first.y0; y < first.y0 + first.height; ++y) {
        for (int x = first.x0; x < first.x0 + first.width; ++x) {
            const size_t at =
                static_cast<size_t>(y - ink.origin_y) * ink.width + (x - ink.origin_x);
            if (ink.pixels[at] > 0.5f) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
                left = std::min(left, x);
            }
        }
    }
    reader.first_x = left;
    reader.first_y = top;
    reader.first_height = std::max(1, bottom - top + 1);

    reader.cell_top = baseline;
    reader.cell_bottom = baseline;
    for (int d = 0; d < 10; ++d) {
        const glyph_cell *cell = cell_of(reader.font, static_cast<wide_char>(U'0' + d));
        reader.digit_advance[d] = cell->advance;
        reader.cell_top = std::min(reader.cell_top, baseline - cell->top - 1);
        reader.cell_bottom = std::max(reader.cell_bottom, baseline - cell->top + cell->height + 1);
        reader.cell_width = std::max(reader.cell_width, cell->advance);
    }
    return true;
}

void close_number_reader(number_reader &reader)
{
    close_glyph_font(reader.font);
    reader = number_reader{};
}

frame_reading read_frame_number(number_reader &reader, const luma_view &frame)
{
    bool searched = false;
    label_fit fit{0, 0, 0};
    if (reader.locked) {
        // A line that stays where it was needs no new placement.
        fit = fit_label(reader, frame, reader.placement, reader.mode);
        if (fit.fit < reader.last_fit - STEADY_FIT_LOSS) {
            text_placement p = reader.placement;
            fit = refine_placement(reader, frame, p, reader.mode, 0.5, 0.005);
            reader.placement = p;
            reader.last_fit = fit.fit;
        }
        reader.last_fit = std::max(reader.last_fit, fit.fit);
        if (!label_found(fit))
            reader.locked = false;
    }
    if (!reader.locked) {
        searched = true;
        found_label found{};
        if (search_label(reader, frame, found)) {
            reader.locked = true;
            reader.placement = found.placement;
            reader.mode = found.mode;
            reader.last_fit = found.fit.fit;
            fit = found.fit;
        }
    }
    frame_reading reading{};
    reading.number = -1;
    if (reader.locked) {
        reader.ink_gain = fit.ink_gain;
        reader.cover_gain = fit.cover_gain;
        reading = read_digits(reader, frame);
        reading.confidence *= std::sqrt(fit.fit);
        reading.read = reading.read && reading.confidence >= MIN_CONFIDENCE;
        if (!reading.read)
            reading.number = -1;
    }
    reading.searched = searched;
    return reading;
}

double label_match(number_reader &reader, const luma_view &frame)
{
    found_label found{};
    search_label(reader, frame, found);
    return found.fit.fit;
}
