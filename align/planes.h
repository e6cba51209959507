// The picture as the reader sees it: its 8-bit planes, where the source's pixels lie in it, and
// the walk over a box of it that pairs every luma pixel and chroma block with a drawing.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "align/glyph_text.h"

// One 8-bit plane.
struct luma_view {
    int width;
    int height;
    int stride;
    const uint8_t *data;
};

// A picture: its luma and, when data is set, its blue and red difference planes, subsampled by
// 2^chroma_shift_x across and 2^chroma_shift_y down.
struct picture_view {
    luma_view luma;
    luma_view chroma[2];
    int chroma_shift_x;
    int chroma_shift_y;
};

// Planes a picture is read in: luma and the two chroma planes.
constexpr int PLANES = 3;

// A picture of luma only.
picture_view grey_picture(const luma_view &luma);

// PLANES when the picture has both chroma planes, else 1.
int plane_count(const picture_view &frame);

// Where the source's own pixel (u, v) lies in the frame: (x + scale_x * u, y + scale_y * v).
// Averaged: a frame pixel shows the mean of the source's pixels it covers (a picture a
// transcoder made smaller), where the host's own scaling shows a bilinear sample at its middle.
struct text_placement {
    double x;
    double y;
    double scale_x;
    double scale_y;
    bool averaged = false;
};

// How many of the source's pixels a frame pixel averages each way (0: a plain sample).
inline double footprint_x(const text_placement &p)
{
    return p.averaged ? 1.0 / p.scale_x : 0.0;
}

inline double footprint_y(const text_placement &p)
{
    return p.averaged ? 1.0 / p.scale_y : 0.0;
}

// Whether the placement's scales are small enough for the two ways of sampling to differ.
inline bool footprint_matters(const text_placement &p);

struct pixel_box {
    int x0, y0, x1, y1; // inclusive-exclusive
};

// The frame pixels that cover the source's rectangle [u0, u1) x [v0, v1), clipped to the frame.
pixel_box frame_box(const luma_view &frame, const text_placement &p, double u0, double v0,
                    double u1, double v1);

// Bilinear sample at the source coordinate (u, v); 0 outside the image. Inline: every fit and
// every cell samples drawings at each pixel.
inline float sample(const coverage_image &image, double u, double v)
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

// The drawing as a frame pixel sees it where the source is shown smaller than drawn: a pixel then
// covers reach_u x reach_v of the source's pixels (the inverse scales), and the host's and a
// transcoder's downscaling average over them, where a bilinear sample at its middle would see a
// thin stroke whole or not at all. A box of bilinear samples across the footprint; a plain sample
// where a pixel covers less than FOOTPRINT_FROM source pixels each way (the bilinear sample's own
// reach of a pixel either side is enough there).
constexpr double FOOTPRINT_FROM = 1.5;
constexpr int MAX_FOOTPRINT_SAMPLES = 4;

inline bool footprint_matters(const text_placement &p)
{
    return 1.0 / p.scale_x >= FOOTPRINT_FROM || 1.0 / p.scale_y >= FOOTPRINT_FROM;
}

inline float sample_over(const coverage_image &image, double u, double v, double reach_u,
                         double reach_v)
{
    if (reach_u < FOOTPRINT_FROM && reach_v < FOOTPRINT_FROM)
        return sample(image, u, v);
    const int nu = std::min(MAX_FOOTPRINT_SAMPLES, static_cast<int>(std::ceil(reach_u)));
    const int nv = std::min(MAX_FOOTPRINT_SAMPLES, static_cast<int>(std::ceil(reach_v)));
    float total = 0.0f;
    for (int j = 0; j < nv; ++j) {
        const double sv = v + ((j + 0.5) / nv - 0.5) * reach_v;
        for (int i = 0; i < nu; ++i)
            total += sample(image, u + ((i + 0.5) / nu - 0.5) * reach_u, sv);
    }
    return total / static_cast<float>(nu * nv);
}

// Walks the luma pixels of a box block by block of the chroma planes (one pixel per block for a
// grey picture), every step-th pixel each way: on_pixel(x, y, value, ink, cover) gives the
// drawing's ink and cover there and whether the pixel counts; on_block(values, ink, cover) then
// gets the block's chroma values with the drawing averaged over the block's counted pixels, as
// the host's subsampling averages the picture.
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
