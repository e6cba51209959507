// The picture's planes as the reader walks them: the bilinear sample of a drawing, the frame box
// of a placement, and the walk that pairs luma pixels with the chroma block they were averaged
// into.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "align/planes.h"

namespace
{

TEST(planes, a_drawing_is_sampled_bilinearly_and_fades_to_nothing_past_its_edge)
{
    // Two by two pixels whose first pixel lies at the source coordinate (10, 20).
    const coverage_image image{10, 20, 2, 2, {0.0f, 1.0f, 0.5f, 0.25f}};
    struct sample_case {
        double u, v;
        float expected;
    };
    const sample_case cases[] = {
        {10, 20, 0.0f},
        {11, 20, 1.0f},
        {10, 21, 0.5f},
        {11, 21, 0.25f},
        {10.5, 20, 0.5f},
        {10.5, 20.5, 0.4375f},
        {10, 20.5, 0.25f},
        // Half a pixel out, half the edge pixel; a whole pixel out, nothing.
        {9.5, 20, 0.0f},
        {11.5, 20, 0.5f},
        {11, 19.5, 0.5f},
        {12, 20, 0.0f},
        {11, 22, 0.0f},
        {8.9, 20, 0.0f},
        {11, 18.9, 0.0f},
    };
    for (const sample_case &c : cases)
        EXPECT_FLOAT_EQ(sample(image, c.u, c.v), c.expected) << c.u << ", " << c.v;
}

// A source shown smaller than drawn: a frame pixel averages the source pixels it covers, so a
// one-pixel stroke under a pixel that covers three shows a third of its ink wherever it lies in
// that footprint, where a bilinear sample at the middle sees all of it or none.
TEST(planes, a_drawing_shown_smaller_is_averaged_over_each_pixels_footprint)
{
    // A vertical stroke one source pixel wide at u = 4, nine pixels wide in all.
    coverage_image stroke{0, 0, 9, 9, std::vector<float>(81, 0.0f)};
    for (int v = 0; v < 9; ++v)
        stroke.pixels[static_cast<size_t>(v) * 9 + 4] = 1.0f;
    for (const double u : {3.2, 4.0, 4.8})
        EXPECT_NEAR(sample_over(stroke, u, 4, 3, 3), 1.0 / 3, 0.01) << u;
    EXPECT_NEAR(sample_over(stroke, 4, 4, 2, 2), 0.5, 0.01);
    // Far from the stroke, nothing; at or under a footprint of 1.5 pixels, the plain sample.
    EXPECT_EQ(sample_over(stroke, 1, 4, 3, 3), 0.0f);
    for (const double u : {3.5, 4.0, 4.25})
        EXPECT_EQ(sample_over(stroke, u, 4, 1.4, 1.4), sample(stroke, u, 4)) << u;
}

TEST(planes, a_placement_covers_the_frame_pixels_it_reaches_clipped_to_the_frame)
{
    const luma_view frame{100, 50, 100, nullptr};
    struct box_case {
        text_placement p;
        double u0, v0, u1, v1;
        pixel_box expected;
    };
    const box_case cases[] = {
        {{0, 0, 1, 1}, 0, 0, 10, 5, {0, 0, 10, 5}},
        {{10.5, 3.2, 2, 1}, 0, 0, 10, 5, {10, 3, 31, 9}},
        {{-20, -4, 1, 1}, 0, 0, 30, 10, {0, 0, 10, 6}},
        {{90, 45, 1, 1}, 0, 0, 30, 10, {90, 45, 100, 50}},
    };
    for (const box_case &c : cases) {
        const pixel_box box = frame_box(frame, c.p, c.u0, c.v0, c.u1, c.v1);
        EXPECT_EQ(box.x0, c.expected.x0);
        EXPECT_EQ(box.y0, c.expected.y0);
        EXPECT_EQ(box.x1, c.expected.x1);
        EXPECT_EQ(box.y1, c.expected.y1);
    }
}

// A 4:2:0 picture whose luma is x + 10 y and whose chroma blocks are numbered.
struct numbered_picture {
    static constexpr int WIDTH = 8, HEIGHT = 6;
    std::vector<uint8_t> y, u, v;

    numbered_picture() : y(WIDTH * HEIGHT), u(WIDTH * HEIGHT / 4), v(WIDTH * HEIGHT / 4)
    {
        for (int row = 0; row < HEIGHT; ++row)
            for (int column = 0; column < WIDTH; ++column)
                y[static_cast<size_t>(row) * WIDTH + column] =
                    static_cast<uint8_t>(column + 10 * row);
        for (size_t k = 0; k < u.size(); ++k) {
            u[k] = static_cast<uint8_t>(100 + k);
            v[k] = static_cast<uint8_t>(200 + k);
        }
    }

    picture_view view() const
    {
        picture_view p{};
        p.luma = {WIDTH, HEIGHT, WIDTH, y.data()};
        p.chroma[0] = {WIDTH / 2, HEIGHT / 2, WIDTH / 2, u.data()};
        p.chroma[1] = {WIDTH / 2, HEIGHT / 2, WIDTH / 2, v.data()};
        p.chroma_shift_x = 1;
        p.chroma_shift_y = 1;
        return p;
    }
};

TEST(planes, the_walk_pairs_each_chroma_block_with_the_drawing_averaged_over_its_counted_pixels)
{
    const numbered_picture picture;
    // A box that starts and ends inside chroma blocks.
    const pixel_box box{1, 1, 6, 4};
    std::vector<std::pair<int, int>> pixels;
    std::vector<std::vector<double>> blocks;
    walk_blocks(
        picture.view(), PLANES, box, 1,
        [&](int x, int y, double value, double &ink, double &cover) {
            EXPECT_EQ(value, x + 10 * y);
            pixels.push_back({x, y});
            // The drawing is the pixel's own column; cover only on odd rows.
            ink = x;
            cover = y % 2;
            return true;
        },
        [&](const double *values, double ink, double cover) {
            blocks.push_back({values[0], values[1], ink, cover});
        });
    EXPECT_EQ(pixels.size(), 15u);
    // Blocks 2 by 2 from (0, 0): the box reaches blocks 0..2 across and 0..1 down.
    const std::vector<std::vector<double>> expected = {
        {100, 200, 1, 1},   {101, 201, 2.5, 1},   {102, 202, 4.5, 1},
        {104, 204, 1, 0.5}, {105, 205, 2.5, 0.5}, {106, 206, 4.5, 0.5},
    };
    EXPECT_EQ(blocks, expected);
}

TEST(planes, a_step_takes_every_other_pixel_from_the_box_corner_and_grey_pictures_have_no_blocks)
{
    const numbered_picture picture;
    const pixel_box box{1, 1, 6, 5};
    std::map<std::pair<int, int>, int> seen;
    int blocks = 0;
    walk_blocks(
        grey_picture(picture.view().luma), plane_count(grey_picture(picture.view().luma)), box, 2,
        [&](int x, int y, double, double &, double &) {
            ++seen[{x, y}];
            return true;
        },
        [&](const double *, double, double) { ++blocks; });
    const std::map<std::pair<int, int>, int> expected = {{{1, 1}, 1}, {{3, 1}, 1}, {{5, 1}, 1},
                                                         {{1, 3}, 1}, {{3, 3}, 1}, {{5, 3}, 1}};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(blocks, 0);
    EXPECT_EQ(plane_count(picture.view()), PLANES);
}

TEST(planes, pixels_the_drawing_does_not_count_leave_a_block_out)
{
    const numbered_picture picture;
    int blocks = 0;
    walk_blocks(
        picture.view(), PLANES, pixel_box{0, 0, 8, 6}, 1,
        [&](int x, int, double, double &, double &) { return x < 2; },
        [&](const double *, double, double) { ++blocks; });
    // Only the first column of blocks has counted pixels.
    EXPECT_EQ(blocks, 3);
}

} // namespace
