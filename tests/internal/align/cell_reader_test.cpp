// Character cells: each digit is told from its rivals in its own cell, a blank ends the number,
// and the margin is measured in units of the picture's noise.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "align/cell_reader.h"
#include "align/label_fit.h"
#include "drawn_picture.h"

namespace
{

constexpr int CANDIDATES[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, BLANK};
constexpr int CANDIDATE_COUNT = static_cast<int>(std::size(CANDIDATES));

class cells : public testing::Test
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

    // The line's look at its drawn placement, lit as its label's fit says.
    line_look look_at(const picture_view &frame, const text_placement &p)
    {
        fit = fit_label(set, frame, p, 0);
        return line_look{&set, p, 0, fit.ink_gain, fit.cover_gain};
    }

    // The cells of the frame line's value from the pen, each read after the one before.
    std::vector<cell_choice> read_cells(const picture_view &frame, const line_look &look, int cells)
    {
        std::vector<cell_choice> choices;
        int pen = set.digits_pen_x, previous = -1;
        double drift = 0;
        for (int k = 0; k < cells; ++k) {
            const cell_choice choice = read_cell(make_cell(look, frame, pen, 0, previous),
                                                 CANDIDATES, CANDIDATE_COUNT, drift);
            choices.push_back(choice);
            if (choice.glyph == BLANK)
                break;
            previous = choice.glyph;
            drift = choice.shift;
            pen += set.advance[choice.glyph];
        }
        return choices;
    }

    glyph_set set{};
    label_fit fit{};
};

TEST_F(cells, every_digit_is_told_from_its_rivals_and_a_blank_ends_the_number)
{
    const drawing d{1234567890, "", 20, 30, 1, 1, false, false, WHITE, MID};
    const drawn_picture picture = draw_picture(set.font, d, 480, 120);
    const line_look look = look_at(picture.view(), {20, 30, 1, 1});
    const std::vector<cell_choice> choices = read_cells(picture.view(), look, 12);
    ASSERT_EQ(choices.size(), 11u);
    const std::string digits = "1234567890";
    for (size_t k = 0; k < digits.size(); ++k) {
        EXPECT_EQ(choices[k].glyph, digits[k] - '0') << "cell " << k;
        EXPECT_GT(choices[k].margin, FULL_MARGIN) << "cell " << k;
    }
    EXPECT_EQ(choices.back().glyph, BLANK);
    EXPECT_GT(choices.back().margin, FULL_MARGIN);
}

// A busy scene is rarely flat under a digit: a steep gradient across the line (here some 45
// levels down the line's height) is the cell's background, not noise against its digits.
TEST_F(cells, a_gradient_behind_the_digits_leaves_their_margins)
{
    const drawing d{9081726354, "", 20, 30, 1, 1, false, false, WHITE, MID};
    const drawn_picture flat = draw_picture(set.font, d, 480, 120);
    drawn_picture ramp = flat;
    for (int y = 0; y < ramp.height; ++y) {
        for (int x = 0; x < ramp.width; ++x) {
            uint8_t &level = ramp.y[static_cast<size_t>(y) * ramp.width + x];
            level = static_cast<uint8_t>(
                std::clamp(std::lround(level - 0.2 * x - 1.5 * (y - 30)), 0L, 255L));
        }
    }
    const std::vector<cell_choice> on_flat =
        read_cells(flat.view(), look_at(flat.view(), {20, 30, 1, 1}), 12);
    const std::vector<cell_choice> on_ramp =
        read_cells(ramp.view(), look_at(ramp.view(), {20, 30, 1, 1}), 12);
    ASSERT_EQ(on_ramp.size(), 11u);
    const std::string digits = "9081726354";
    for (size_t k = 0; k < digits.size(); ++k) {
        EXPECT_EQ(on_ramp[k].glyph, digits[k] - '0') << "cell " << k;
        EXPECT_GT(on_ramp[k].margin, 0.5 * on_flat[k].margin) << "cell " << k;
    }
    EXPECT_EQ(on_ramp.back().glyph, BLANK);
}

// White text over a scene that is grey under the label and dark under the digits: the text's
// colour stays, so its gain against the cell's own background is larger than the label's.
TEST_F(cells, digits_over_another_background_than_the_label_are_lit_by_the_texts_colour)
{
    const drawing over_grey{86420, "", 20, 30, 1, 1, false, false, WHITE, LIGHT_SCENE};
    drawing over_dark = over_grey;
    over_dark.behind = DARK;
    const drawn_picture grey = draw_picture(set.font, over_grey, 480, 120);
    const drawn_picture dark = draw_picture(set.font, over_dark, 480, 120);
    // The label over grey, the value over dark, from halfway between them.
    drawn_picture mixed = grey;
    const int split = 20 + (set.box_x1 + set.digits_pen_x) / 2;
    for (int y = 0; y < mixed.height; ++y) {
        for (int x = split; x < mixed.width; ++x)
            mixed.y[static_cast<size_t>(y) * mixed.width + x] =
                dark.y[static_cast<size_t>(y) * dark.width + x];
    }
    for (int y = 0; y < mixed.height / 2; ++y) {
        for (int x = split / 2; x < mixed.width / 2; ++x) {
            const size_t at = static_cast<size_t>(y) * (mixed.width / 2) + x;
            mixed.u[at] = dark.u[at];
            mixed.v[at] = dark.v[at];
        }
    }
    line_look look = look_at(mixed.view(), {20, 30, 1, 1});
    const std::vector<cell_choice> as_label = read_cells(mixed.view(), look, 7);
    look.background = fit.level;
    const std::vector<cell_choice> own = read_cells(mixed.view(), look, 7);
    ASSERT_EQ(own.size(), 6u);
    const std::string digits = "86420";
    for (size_t k = 0; k < digits.size(); ++k) {
        EXPECT_EQ(own[k].glyph, digits[k] - '0') << "cell " << k;
        if (k < as_label.size()) {
            EXPECT_GT(own[k].margin, 1.5 * as_label[k].margin) << "cell " << k;
        }
    }
    EXPECT_EQ(own.back().glyph, BLANK);
}

TEST_F(cells, a_single_candidate_has_no_margin)
{
    const drawing d{7, "", 20, 30, 1, 1, false, false, WHITE, MID};
    const drawn_picture picture = draw_picture(set.font, d, 320, 120);
    const line_look look = look_at(picture.view(), {20, 30, 1, 1});
    const int only[] = {7};
    const cell_choice choice =
        read_cell(make_cell(look, picture.view(), set.digits_pen_x, 0, -1), only, 1, 0);
    EXPECT_EQ(choice.glyph, 7);
    EXPECT_EQ(choice.margin, 0);
}

TEST_F(cells, a_cell_past_the_picture_edge_is_not_inside)
{
    const drawing d{7, "", 20, 30, 1, 1, false, false, WHITE, MID};
    const drawn_picture picture = draw_picture(set.font, d, 320, 120);
    const line_look look = look_at(picture.view(), {20, 30, 1, 1});
    EXPECT_TRUE(cell_inside(look, picture.view(), set.digits_pen_x, 0));
    EXPECT_FALSE(cell_inside(look, picture.view(), 320, 0));
    EXPECT_FALSE(cell_inside(look, picture.view(), set.digits_pen_x, 200));
}

// The margin is a distance in noise deviations: as the picture's noise grows, the weakest cell's
// margin falls in proportion, and the digits stay right while it is clear of zero.
TEST_F(cells, the_margin_falls_in_proportion_to_the_noise)
{
    const drawing d{3858, "", 20, 30, 1, 1, false, false, WHITE, MID};
    const double deviations[] = {4, 8, 16, 32};
    double scaled[std::size(deviations)];
    for (size_t n = 0; n < std::size(deviations); ++n) {
        drawn_picture picture = draw_picture(set.font, d, 320, 120);
        const line_look clean = look_at(picture.view(), {20, 30, 1, 1});
        const label_fit lit = fit;
        add_luma_noise(picture, deviations[n], 11);
        const line_look look{&set, clean.placement, 0, lit.ink_gain, lit.cover_gain};
        const std::vector<cell_choice> choices = read_cells(picture.view(), look, 6);
        double weakest = 1e9;
        for (const cell_choice &c : choices)
            weakest = std::min(weakest, c.margin);
        std::printf("noise %4.0f: weakest margin %6.2f\n", deviations[n], weakest);
        scaled[n] = weakest * deviations[n];
        if (weakest > 2) {
            ASSERT_EQ(choices.size(), 5u);
            EXPECT_EQ(choices[0].glyph, 3);
            EXPECT_EQ(choices[1].glyph, 8);
            EXPECT_EQ(choices[2].glyph, 5);
            EXPECT_EQ(choices[3].glyph, 8);
        }
    }
    for (size_t n = 1; n < std::size(deviations); ++n) {
        EXPECT_GT(scaled[n], scaled[0] / 1.6) << deviations[n];
        EXPECT_LT(scaled[n], scaled[0] * 1.6) << deviations[n];
    }
}

} // namespace
