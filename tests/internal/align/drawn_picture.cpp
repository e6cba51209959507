/*
 * Builds test pictures as separate luma and chroma planes with text at a known placement, so a
 * reader's answers can be compared with what was drawn. The main path renders the text lines once,
 * maps each picture pixel back into text coordinates, blends ink over a generated scene in
 * floating-point RGB, and converts to bytes last. The other functions start from a plain black
 * picture, paint unscaled text into it, or disturb the luma of a finished one. Both noise
 * generators run from a seed given by the caller, so a picture can be reproduced.
 */
#include "drawn_picture.h"

#include <algorithm>
#include <cmath>

// Widens each char on its own without decoding UTF-8, so the text has to be plain ASCII.
std::u32string wide(const std::string &text)
{
    std::u32string out;
    for (const char c : text)
        out += static_cast<char32_t>(c);
    return out;
}

// The overlay's lines drawn with its glyph code, resampled with a linear filter as the host draws
// a scaled source (a 3 by 3 grid of such samples per picture pixel where it is made smaller, as
// the host's smoother scale filters do), then blended over the scene: drawn over black and over
// white, the text shows how much of the scene shines through.
drawn_picture draw_picture(const glyph_font &font, const drawing &d, int width, int height)
{
    // Until the subtraction below, through holds the line as drawn over white. The offset is the
    // line's distance down in unscaled text pixels.
    struct line_image {
        coverage_image ink;
        coverage_image through;
        int offset;
    };
    std::vector<line_image> lines;
    // A non-empty value replaces the number, which allows text that to_string would not give, such
    // as leading zeros.
    const std::u32string frame_line =
        wide("Frame: " + (d.value.empty() ? std::to_string(d.number) : d.value));
    lines.push_back({render_text(font, frame_line, d.outline, d.shadow, 0.0f),
                     render_text(font, frame_line, d.outline, d.shadow, 1.0f), 0});
    if (!d.time.empty()) {
        const std::u32string time_line = wide("Timestamp: " + d.time);
        lines.push_back({render_text(font, time_line, d.outline, d.shadow, 0.0f),
                         render_text(font, time_line, d.outline, d.shadow, 1.0f),
                         static_cast<int>(font.line_height) + 4});
    }
    // Over white, a pixel is its ink plus the white that gets past it, so the difference is the
    // scene's share. A half-covered white pixel gives 0.5 over black and 1.0 over white, hence 0.5
    // through; an opaque black outline gives 0 and 0.
    for (line_image &line : lines)
        for (size_t i = 0; i < line.through.pixels.size(); ++i)
            line.through.pixels[i] -= line.ink.pixels[i];

    drawn_picture picture{width, height, {}, {}, {}};
    std::vector<rgb> pixels(static_cast<size_t>(width) * height);
    unsigned state = d.seed;
    const double angle = d.rotation * 3.14159265358979 / 180;
    const double cosine = std::cos(angle), sine = std::sin(angle);
    // One axis below 1 is enough to use the finer grid on both.
    const int grid = std::min(d.scale_x, d.scale_y) < 1 ? 3 : 1;
    for (int py = 0; py < height; ++py) {
        for (int px = 0; px < width; ++px) {
            rgb back = d.behind.colour;
            double pattern = 0;
            if (d.behind.noise) {
                // One step per picture pixel in row order; the unsigned wrap-around is well
                // defined. The remainder 0 to 1000 becomes a pattern from -1 to 1.
                state = state * 1103515245u + 12345u;
                pattern = ((state >> 16) % 1001) / 500.0 - 1.0;
            } else if (d.behind.busy > 0) {
                pattern = std::sin(px * 0.13 + std::sin(py * 0.05) * 3) * std::cos(py * 0.09);
            }
            back = {std::min(1.0, std::max(0.0, back.r + d.behind.busy * pattern)),
                    std::min(1.0, std::max(0.0, back.g + d.behind.busy * pattern * 0.8)),
                    std::min(1.0, std::max(0.0, back.b + d.behind.busy * pattern * 0.6))};
            double ink = 0, through = 0;
            for (int sy = 0; sy < grid; ++sy) {
                for (int sx = 0; sx < grid; ++sx) {
                    // Samples sit at the centres of the sub-cells: px + 0.5 for a grid of 1, px +
                    // 1/6, 1/2 and 5/6 for 3. The position is then rotated back and divided by the
                    // scale, so neither scale may be zero.
                    const double fx = px + (sx + 0.5) / grid - d.x;
                    const double fy = py + (sy + 0.5) / grid - d.y;
                    const double u = (cosine * fx + sine * fy) / d.scale_x;
                    const double v = (-sine * fx + cosine * fy) / d.scale_y;
                    double sample_ink = 0, sample_through = 1;
                    for (const line_image &line : lines) {
                        // The host's linear filter, at each of the sub-samples.
                        const double lu = u - 0.5 - line.ink.origin_x;
                        const double lv = v - 0.5 - line.offset - line.ink.origin_y;
                        // floor, not a plain cast, which would round -0.5 to 0 and lose the left
                        // neighbour at -1.
                        const int iu = static_cast<int>(std::floor(lu));
                        const int iv = static_cast<int>(std::floor(lv));
                        // An index of -1 stays in, because its right or lower neighbour is the
                        // image's first column or row.
                        if (iu < -1 || iv < -1 || iu >= line.ink.width || iv >= line.ink.height)
                            continue;
                        double line_ink = 0, line_through = 0;
                        // The low bit of k picks the column, the high bit the row. At lu = 2.25,
                        // columns 2 and 3 weigh 0.75 and 0.25.
                        for (int k = 0; k < 4; ++k) {
                            const int cu = iu + k % 2, cv = iv + k / 2;
                            const double weight = (k % 2 ? lu - iu : 1 - (lu - iu)) *
                                                  (k / 2 ? lv - iv : 1 - (lv - iv));
                            // Outside the image counts as fully clear, so the weights still add up
                            // to 1 and the edge fades into the scene.
                            if (cu < 0 || cv < 0 || cu >= line.ink.width || cv >= line.ink.height) {
                                line_through += weight;
                                continue;
                            }
                            const size_t at = static_cast<size_t>(cv) * line.ink.width + cu;
                            line_ink += weight * line.ink.pixels[at];
                            line_through += weight * line.through.pixels[at];
                        }
                        // The lines' images overlap only where both are clear.
                        if (line_through < sample_through) {
                            sample_ink = line_ink;
                            sample_through = line_through;
                        }
                    }
                    ink += sample_ink / (grid * grid);
                    through += sample_through / (grid * grid);
                }
            }
            // The ink already carries its coverage, so only the background is multiplied by a
            // share.
            pixels[static_cast<size_t>(py) * width + px] = {d.text.r * ink + back.r * through,
                                                            d.text.g * ink + back.g * through,
                                                            d.text.b * ink + back.b * through};
        }
    }
    auto byte = [](double value) {
        return static_cast<uint8_t>(std::lround(std::min(255.0, std::max(0.0, value))));
    };
    picture.y.resize(pixels.size());
    // One chroma sample per 2 by 2 block; width and height must be even for this size to match the
    // loops below.
    picture.u.resize(pixels.size() / 4);
    picture.v.resize(pixels.size() / 4);
    for (size_t i = 0; i < pixels.size(); ++i) {
        const rgb &c = pixels[i];
        // Video-range luma: black gives 16, and white 16 + 219 = 235.
        picture.y[i] = byte(16 + 65.481 * c.r + 128.553 * c.g + 24.966 * c.b);
    }
    for (int cy = 0; cy < height / 2; ++cy) {
        for (int cx = 0; cx < width / 2; ++cx) {
            rgb c{0, 0, 0};
            for (int k = 0; k < 4; ++k) {
                const rgb &p = pixels[static_cast<size_t>(2 * cy + k / 2) * width + 2 * cx + k % 2];
                c = {c.r + p.r / 4, c.g + p.g / 4, c.b + p.b / 4};
            }
            const size_t at = static_cast<size_t>(cy) * (width / 2) + cx;
            // Each row of chroma weights sums to zero, so any grey lands on 128.
            picture.u[at] = byte(128 - 37.797 * c.r - 74.203 * c.g + 112 * c.b);
            picture.v[at] = byte(128 + 112 * c.r - 93.786 * c.g - 18.214 * c.b);
        }
    }
    return picture;
}

drawn_picture blank_picture(int width, int height)
{
    return drawn_picture{width, height,
                         std::vector<uint8_t>(static_cast<size_t>(width) * height, 16),
                         std::vector<uint8_t>(static_cast<size_t>(width) * height / 4, 128),
                         std::vector<uint8_t>(static_cast<size_t>(width) * height / 4, 128)};
}

// Places the rendered image's top left corner at x, y without its origin, clips it at the
// picture's edges and leaves chroma alone. Half ink over luma 16 gives 8 + 117.5, rounded to 126.
void paint_text(drawn_picture &picture, const glyph_font &font, const std::string &text, int x,
                int y)
{
    const coverage_image drawn = render_text(font, wide(text), false, false, 0.0f);
    for (int row = 0; row < drawn.height; ++row) {
        for (int column = 0; column < drawn.width; ++column) {
            const int px = x + column, py = y + row;
            if (px < 0 || py < 0 || px >= picture.width || py >= picture.height)
                continue;
            const float ink = drawn.pixels[static_cast<size_t>(row) * drawn.width + column];
            uint8_t &luma = picture.y[static_cast<size_t>(py) * picture.width + px];
            luma = static_cast<uint8_t>(std::lround(luma * (1 - ink) + 235 * ink));
        }
    }
}

void add_luma_noise(drawn_picture &picture, double deviation, unsigned seed)
{
    unsigned state = seed;
    auto uniform = [&state]() {
        state = state * 1103515245u + 12345u;
        // The added half keeps the result above zero, where the logarithm below would be infinite.
        return ((state >> 8) % 1000000 + 0.5) / 1000000.0;
    };
    for (uint8_t &luma : picture.y) {
        // Box-Muller: a normal deviate from two uniform ones.
        const double normal =
            std::sqrt(-2 * std::log(uniform())) * std::cos(2 * 3.14159265358979 * uniform());
        // Clamped before the cast so that noise saturates instead of wrapping; near black or white
        // the actual spread is therefore smaller than the deviation asked for.
        luma = static_cast<uint8_t>(
            std::lround(std::min(255.0, std::max(0.0, luma + deviation * normal))));
    }
}
