/*
 * Makes a luma-only picture, tells how many planes can be read, and maps a source rectangle to
 * frame pixels.
 */
#include "align/planes.h"

#include <algorithm>
#include <cmath>

picture_view grey_picture(const luma_view &luma)
{
    picture_view picture{};
    picture.luma = luma;
    return picture;
}

int plane_count(const picture_view &frame)
{
    return frame.chroma[0].data && frame.chroma[1].data ? PLANES : 1;
}

pixel_box frame_box(const luma_view &frame, const text_placement &p, double u0, double v0,
                    double u1, double v1)
{
    pixel_box box{};
    // Rounding outward keeps partly covered pixels: p.x 10, scale_x 0.5 and u 3 to 6 span 11.5 to
    // 13, so x0 is 11 and x1 is 13.
    box.x0 = std::max(0, static_cast<int>(std::floor(p.x + p.scale_x * u0)));
    box.y0 = std::max(0, static_cast<int>(std::floor(p.y + p.scale_y * v0)));
    box.x1 = std::min(frame.width, static_cast<int>(std::ceil(p.x + p.scale_x * u1)));
    box.y1 = std::min(frame.height, static_cast<int>(std::ceil(p.y + p.scale_y * v1)));
    return box;
}
