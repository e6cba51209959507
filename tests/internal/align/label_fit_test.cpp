// The fit of a drawing to a picture: the least-squares gains of text colour and of outline or
// shadow black, a plane the text does not show in, and the climb to the placement that explains
// the label best.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "align/label_fit.h"
#include "drawn_picture.h"

namespace
{

TEST(label_fit, the_gains_of_ink_and_cover_are_recovered_from_pixels_they_explain)
{
    // frame = 40 + 150 ink - 30 cover, over ink and cover that vary apart.
    fit_sums luma, chroma;
    for (int k = 0; k < 200; ++k) {
        const double ink = (k % 7) / 6.0;
        const double cover = std::min(1.0, ink + (k % 3) / 3.0);
        const double value = 40 + 150 * ink - 30 * cover;
        luma.add(ink, cover, &value, 1);
    }
    const label_fit two = solve_fit(luma, chroma, 1, true);
    EXPECT_NEAR(two.fit, 1.0, 1e-9);
    EXPECT_NEAR(two.ink_gain[0], 150, 1e-6);
    EXPECT_NEAR(two.cover_gain[0], -30, 1e-6);
    EXPECT_NEAR(two.contrast, 150, 1e-6);
    // Without the cover the ink alone explains less.
    const label_fit one = solve_fit(luma, chroma, 1, false);
    EXPECT_LT(one.fit, 0.99);
    EXPECT_EQ(one.cover_gain[0], 0);
    EXPECT_TRUE(label_found(two));
}

TEST(label_fit, a_plane_the_text_does_not_show_in_neither_helps_nor_hurts)
{
    // White text over a colourful scene: luma follows the ink, chroma only the scene.
    fit_sums luma, chroma;
    unsigned state = 7;
    for (int k = 0; k < 400; ++k) {
        const double ink = (k % 5) / 4.0;
        const double value = 30 + 200 * ink;
        luma.add(ink, ink, &value, 1);
        state = state * 1103515245u + 12345u;
        const double colour[2] = {100.0 + (state >> 16) % 50, 150.0 - (state >> 20) % 40};
        chroma.add(ink, ink, colour, 2);
    }
    const label_fit fit = solve_fit(luma, chroma, PLANES, false);
    EXPECT_GT(fit.fit, 0.99);
    EXPECT_NEAR(fit.ink_gain[0], 200, 1e-6);
    // Too little contrast is no label, however well it fits.
    label_fit faint = fit;
    faint.contrast = MIN_GAIN - 1;
    EXPECT_FALSE(label_found(faint));
}

TEST(label_fit, no_pixels_or_no_drawing_is_no_fit)
{
    fit_sums none, flat;
    const double value = 100;
    for (int k = 0; k < 20; ++k)
        flat.add(0.5, 0.5, &value, 1);
    EXPECT_EQ(solve_fit(none, none, 1, true).fit, 0);
    EXPECT_EQ(solve_fit(flat, none, 1, true).fit, 0);
}

class label_placement : public testing::Test
{
  protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(make_glyph_set(set, KELVANE_TEST_FONT, 30, error)) << error;
    }
    void TearDown() override
    {
        close_glyph_font(set.font);
    }
    glyph_set set{};
};

TEST_F(label_placement, the_climb_reaches_the_drawn_placement_from_a_guess_off_in_place_and_scale)
{
    const drawing d{5, "", 40, 50, 1.2, 1.2, false, false, WHITE, MID};
    const drawn_picture picture = draw_picture(set.font, d, 320, 200);
    const text_placement start{43.0, 47.5, 1.14, 1.26};
    EXPECT_FALSE(label_found(fit_label(set, picture.view(), start, 0)));
    text_placement p = start;
    const label_fit fit = refine_placement(set, picture.view(), p, 0, 1.0, 0.03);
    EXPECT_TRUE(label_found(fit));
    EXPECT_GT(fit.fit, 0.95);
    EXPECT_NEAR(p.x, 40, 0.3);
    EXPECT_NEAR(p.y, 50, 0.3);
    EXPECT_NEAR(p.scale_x, 1.2, 0.02);
    EXPECT_NEAR(p.scale_y, 1.2, 0.02);
}

TEST_F(label_placement, a_label_cut_by_an_edge_counts_only_on_the_left_and_while_enough_shows)
{
    const drawn_picture picture = blank_picture(200, 100);
    const double width = set.box_x1 - set.box_x0 - BOX_BEFORE - BOX_AFTER;
    struct edge_case {
        const char *what;
        text_placement p;
        bool plausible;
    };
    // Over a blank picture the fit is 0 either way; what matters is whether the drawing is even
    // compared, which a scale outside the host's shows as well.
    const edge_case cases[] = {
        {"inside", {10, 10, 1, 1}, true},
        {"scale too small", {10, 10, 0.2, 0.2}, false},
        {"stretched too far", {10, 10, 2, 1}, false},
    };
    for (const edge_case &c : cases)
        EXPECT_EQ(placement_plausible(c.p), c.plausible) << c.what;
    // Drawn text: whole, cut by the left edge by a third, by more than half, cut at the bottom.
    const drawing shown{5, "", 10, 10, 1, 1, false, false, WHITE, DARK};
    const drawn_picture whole = draw_picture(set.font, shown, 200, 100);
    EXPECT_TRUE(label_found(fit_label(set, whole.view(), {10, 10, 1, 1}, 0)));
    drawing left_third = shown;
    left_third.x = -set.box_x0 - BOX_BEFORE - width / 3;
    const drawn_picture third = draw_picture(set.font, left_third, 200, 100);
    EXPECT_TRUE(label_found(fit_label(set, third.view(), {left_third.x, 10, 1, 1}, 0)));
    drawing left_most = shown;
    left_most.x = -set.box_x0 - BOX_BEFORE - width * 0.7;
    const drawn_picture most = draw_picture(set.font, left_most, 200, 100);
    EXPECT_FALSE(label_found(fit_label(set, most.view(), {left_most.x, 10, 1, 1}, 0)));
    drawing low = shown;
    low.y = 100 - set.box_y1 + BOX_AFTER + 4;
    const drawn_picture bottom = draw_picture(set.font, low, 200, 100);
    EXPECT_FALSE(label_found(fit_label(set, bottom.view(), {10, low.y, 1, 1}, 0)));
    EXPECT_EQ(fit_label(set, picture.view(), {10, 10, 1, 1}, 0).fit, 0);
}

} // namespace
