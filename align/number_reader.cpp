#include "align/number_reader.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{

const std::u32string LABEL_TEXT = U"Frame:";
const std::u32string LABEL_WITH_BLANK = U"Frame: ";
// Correlation the label must reach to count as found.
constexpr double LOCK_CORRELATION = 0.8;
// Luma above which a pixel may belong to the text (white text is 235 in video range).
constexpr int BRIGHT_LUMA = 128;
// Weakest contrast between text and background worth reading, in luma steps.
constexpr double MIN_GAIN = 24.0;
constexpr int MAX_DIGITS = 10;
constexpr double MIN_SCALE = 0.2;
constexpr double MAX_SCALE = 8.0;
constexpr int BLANK = 10;

float sample(const coverage_image &image, double u, double v)
{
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

struct label_fit {
    double correlation;
    double gain;
    double offset;
};

label_fit fit_label(const number_reader &reader, const luma_view &frame, const text_placement &p)
{
    label_fit fit{0.0, 0.0, 0.0};
    if (p.scale < MIN_SCALE || p.scale > MAX_SCALE)
        return fit;
    const double u0 = reader.label_x0 - 1;
    const double v0 = reader.label_y0 - 1;
    const double u1 = reader.label_x1 + 1;
    const double v1 = reader.label_y1 + 1;
    // The whole label must be in the picture; a clipped one is not read.
    if (p.x + p.scale * u0 < 0 || p.y + p.scale * v0 < 0 || p.x + p.scale * u1 > frame.width ||
        p.y + p.scale * v1 > frame.height)
        return fit;
    const pixel_box box = frame_box(frame, p, u0, v0, u1, v1);
    double st = 0, sf = 0, stt = 0, sff = 0, stf = 0;
    double n = 0;
    const double inverse = 1.0 / p.scale;
    for (int y = box.y0; y < box.y1; ++y) {
        const uint8_t *row = frame.data + static_cast<size_t>(y) * frame.stride;
        const double v = (y + 0.5 - p.y) * inverse - 0.5;
        for (int x = box.x0; x < box.x1; ++x) {
            const double u = (x + 0.5 - p.x) * inverse - 0.5;
            const double t = sample(reader.label.image, u, v);
            const double f = row[x];
            st += t;
            sf += f;
            stt += t * t;
            sff += f * f;
            stf += t * f;
            n += 1;
        }
    }
    const double vt = n * stt - st * st;
    const double vf = n * sff - sf * sf;
    if (n < 4 || vt <= 0 || vf <= 0)
        return fit;
    const double covariance = n * stf - st * sf;
    fit.correlation = covariance / std::sqrt(vt * vf);
    fit.gain = covariance / vt;
    fit.offset = (sf - fit.gain * st) / n;
    if (fit.gain < MIN_GAIN)
        fit.correlation = 0;
    return fit;
}

// Climbs to the placement of best correlation from a starting guess, halving the steps.
label_fit refine_placement(const number_reader &reader, const luma_view &frame, text_placement &p,
                           double position_step, double scale_step)
{
    label_fit best = fit_label(reader, frame, p);
    while (position_step > 0.1) {
        bool moved = false;
        const text_placement around[6] = {
            {p.x + position_step, p.y, p.scale},    {p.x - position_step, p.y, p.scale},
            {p.x, p.y + position_step, p.scale},    {p.x, p.y - position_step, p.scale},
            {p.x, p.y, p.scale * (1 + scale_step)}, {p.x, p.y, p.scale * (1 - scale_step)},
        };
        for (const text_placement &candidate : around) {
            const label_fit fit = fit_label(reader, frame, candidate);
            if (fit.correlation > best.correlation) {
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
std::vector<blob> bright_blobs(const luma_view &frame)
{
    std::vector<blob> blobs;
    std::vector<uint8_t> seen(static_cast<size_t>(frame.width) * frame.height, 0);
    std::vector<int> stack;
    for (int y = 0; y < frame.height; ++y) {
        for (int x = 0; x < frame.width; ++x) {
            const size_t index = static_cast<size_t>(y) * frame.width + x;
            if (seen[index] || frame.data[static_cast<size_t>(y) * frame.stride + x] <= BRIGHT_LUMA)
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
                    if (seen[next] ||
                        frame.data[static_cast<size_t>(n[1]) * frame.stride + n[0]] <= BRIGHT_LUMA)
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

bool search_label(const number_reader &reader, const luma_view &frame, text_placement &placement,
                  label_fit &found)
{
    found = label_fit{0, 0, 0};
    for (const blob &b : bright_blobs(frame)) {
        const int height = b.y1 - b.y0 + 1;
        const double scale = static_cast<double>(height) / reader.first_height;
        if (scale < MIN_SCALE || scale > MAX_SCALE)
            continue;
        // The first letter may have merged with the next one, never with one before it.
        const int width = b.x1 - b.x0 + 1;
        if (width > 4 * height)
            continue;
        text_placement p{b.x0 - scale * reader.first_x, b.y0 - scale * reader.first_y, scale};
        if (fit_label(reader, frame, p).correlation < 0.3)
            continue;
        const label_fit fit = refine_placement(reader, frame, p, 1.0, 0.03);
        if (fit.correlation > found.correlation) {
            found = fit;
            placement = p;
        }
    }
    return found.correlation >= LOCK_CORRELATION;
}

// Squared difference between the frame and one candidate in the cell at pen_u, the candidate's
// drawing shifted by shift frame pixels.
double cell_difference(const number_reader &reader, const luma_view &frame, const text_placement &p,
                       int pen_u, int candidate, double shift)
{
    text_placement shifted = p;
    shifted.x += shift;
    const pixel_box box = frame_box(frame, shifted, pen_u, reader.cell_top,
                                    pen_u + reader.cell_width, reader.cell_bottom);
    const glyph_template *glyph = candidate == BLANK ? nullptr : &reader.digits[candidate];
    const double inverse = 1.0 / p.scale;
    double total = 0;
    for (int y = box.y0; y < box.y1; ++y) {
        const uint8_t *row = frame.data + static_cast<size_t>(y) * frame.stride;
        const double v = (y + 0.5 - shifted.y) * inverse - 0.5;
        for (int x = box.x0; x < box.x1; ++x) {
            double predicted = reader.offset;
            if (glyph) {
                const double u = (x + 0.5 - shifted.x) * inverse - 0.5;
                predicted += reader.gain * sample(glyph->image, u - (pen_u + glyph->left),
                                                  v - (reader.baseline - glyph->top));
            }
            const double d = row[x] - predicted;
            total += d * d;
        }
    }
    return total;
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
        if (p.x + p.scale * (pen + reader.cell_width) > frame.width)
            break;
        double best = std::numeric_limits<double>::max();
        double second = best;
        int best_candidate = BLANK;
        double best_shift = drift;
        for (int candidate = 0; candidate <= BLANK; ++candidate) {
            double candidate_best = std::numeric_limits<double>::max();
            double candidate_shift = drift;
            for (const double shift : {drift - 0.5, drift, drift + 0.5}) {
                const double d = cell_difference(reader, frame, p, pen, candidate, shift);
                if (d < candidate_best) {
                    candidate_best = d;
                    candidate_shift = shift;
                }
                if (candidate == BLANK)
                    break;
            }
            if (candidate_best < best) {
                second = best;
                best = candidate_best;
                best_candidate = candidate;
                best_shift = candidate_shift;
            } else if (candidate_best < second) {
                second = candidate_best;
            }
        }
        confidence = std::min(confidence, second > 0 ? 1.0 - best / second : 0.0);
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
        pen += reader.digits[best_candidate].advance;
    }
    reading.confidence = confidence;
    reading.read = ended && count > 0 && confidence >= MIN_CONFIDENCE;
    reading.number = reading.read ? number : -1;
    return reading;
}

glyph_template make_template(const glyph_font &font, wide_char character)
{
    glyph_template glyph{};
    glyph.image = glyph_coverage(font, character);
    const glyph_cell *cell = cell_of(font, character);
    if (cell) {
        glyph.left = cell->left;
        glyph.top = cell->top;
        glyph.advance = cell->advance;
    }
    return glyph;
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

    reader.label.image = render_text(reader.font, LABEL_TEXT, false, false, 0.0f);
    const text_layout label = lay_out_text(reader.font, LABEL_WITH_BLANK, false);
    reader.baseline = label.baseline;
    reader.digits_pen_x = label.pen_x;
    reader.label_x0 = reader.label_y0 = std::numeric_limits<int>::max();
    reader.label_x1 = reader.label_y1 = 0;
    for (const placed_glyph &glyph : label.glyphs) {
        if (glyph.width == 0)
            continue;
        reader.label_x0 = std::min(reader.label_x0, glyph.x0);
        reader.label_y0 = std::min(reader.label_y0, glyph.y0);
        reader.label_x1 = std::max(reader.label_x1, glyph.x0 + glyph.width);
        reader.label_y1 = std::max(reader.label_y1, glyph.y0 + glyph.height);
    }

    // The solid part of the first letter: what the bright-pixel search sees of it.
    const placed_glyph &first = label.glyphs.front();
    int top = first.y0 + first.height, bottom = first.y0, left = first.x0 + first.width;
    for (int y = first.y0; y < first.y0 + first.height; ++y) {
        for (int x = first.x0; x < first.x0 + first.width; ++x) {
            if (reader.label.image.pixels[static_cast<size_t>(y) * reader.label.image.width + x] >
                0.5f) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
                left = std::min(left, x);
            }
        }
    }
    reader.first_x = left;
    reader.first_y = top;
    reader.first_height = std::max(1, bottom - top + 1);

    reader.cell_top = reader.baseline;
    reader.cell_bottom = reader.baseline;
    for (int d = 0; d < 10; ++d) {
        reader.digits[d] = make_template(reader.font, static_cast<wide_char>(U'0' + d));
        const glyph_template &glyph = reader.digits[d];
        reader.cell_top = std::min(reader.cell_top, reader.baseline - glyph.top - 1);
        reader.cell_bottom =
            std::max(reader.cell_bottom, reader.baseline - glyph.top + glyph.image.height + 1);
        reader.cell_width = std::max(reader.cell_width, glyph.advance);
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
        text_placement p = reader.placement;
        fit = refine_placement(reader, frame, p, 0.5, 0.005);
        if (fit.correlation >= LOCK_CORRELATION)
            reader.placement = p;
        else
            reader.locked = false;
    }
    if (!reader.locked) {
        searched = true;
        text_placement p{};
        if (search_label(reader, frame, p, fit)) {
            reader.locked = true;
            reader.placement = p;
        }
    }
    frame_reading reading{};
    if (reader.locked) {
        reader.gain = fit.gain;
        reader.offset = fit.offset;
        reading = read_digits(reader, frame);
        reading.confidence *= fit.correlation;
        reading.read = reading.read && reading.confidence >= MIN_CONFIDENCE;
        if (!reading.read)
            reading.number = -1;
    } else {
        reading.number = -1;
    }
    reading.searched = searched;
    return reading;
}

double label_match(number_reader &reader, const luma_view &frame)
{
    text_placement p{};
    label_fit fit{0, 0, 0};
    search_label(reader, frame, p, fit);
    return fit.correlation;
}
