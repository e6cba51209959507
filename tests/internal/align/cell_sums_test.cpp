// The drawings' samples and sums kept from frame to frame: a cell read with what was kept from
// other pictures, placements and looks reads exactly as one read on a thread that kept nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "align/cell_reader.h"
#include "align/label_fit.h"
#include "drawn_picture.h"

namespace
{

constexpr int CANDIDATES[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, BLANK};
constexpr int CANDIDATE_COUNT = static_cast<int>(std::size(CANDIDATES));

struct kept_case {
    const char *name;
    drawing d;
    int mode;
    // Compared as a transcoder shows a smaller picture: averaged over each pixel's footprint.
    bool averaged = false;
    // A background sloping across the line (steeper than a cell's level alone explains).
    bool sloped = false;
};

void slope_luma(drawn_picture &picture)
{
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            uint8_t &level = picture.y[static_cast<size_t>(y) * picture.width + x];
            level = static_cast<uint8_t>(
                std::clamp(std::lround(level - 0.2 * x - 1.5 * (y - 30)), 0L, 255L));
        }
    }
}

// The frame line's cells, each read after the one before; with the label's background, each
// cell's gains move by its own background's difference to it.
std::vector<cell_choice> read_cells(const glyph_set &set, const picture_view &frame,
                                    const text_placement &p, int mode, bool own_background)
{
    const label_fit fit = fit_label(set, frame, p, mode);
    const line_look look{
        &set, p, mode, fit.ink_gain, fit.cover_gain, own_background ? fit.level : nullptr};
    std::vector<cell_choice> choices;
    int pen = set.digits_pen_x, previous = -1;
    double drift = 0;
    for (int k = 0; k < 8 && cell_inside(look, frame, pen, 0); ++k) {
        const cell_choice choice =
            read_cell(make_cell(look, frame, pen, 0, previous), CANDIDATES, CANDIDATE_COUNT, drift);
        choices.push_back(choice);
        if (choice.glyph == BLANK)
            break;
        previous = choice.glyph;
        drift = choice.shift;
        pen += set.advance[choice.glyph];
    }
    return choices;
}

std::vector<cell_choice> read_on_fresh_thread(const glyph_set &set, const picture_view &frame,
                                              const text_placement &p, int mode,
                                              bool own_background)
{
    std::vector<cell_choice> choices;
    std::thread([&] { choices = read_cells(set, frame, p, mode, own_background); }).join();
    return choices;
}

void expect_same(const std::vector<cell_choice> &kept, const std::vector<cell_choice> &fresh,
                 const std::string &what)
{
    ASSERT_EQ(kept.size(), fresh.size()) << what;
    for (size_t k = 0; k < kept.size(); ++k) {
        EXPECT_EQ(kept[k].glyph, fresh[k].glyph) << what << ", cell " << k;
        EXPECT_EQ(kept[k].margin, fresh[k].margin) << what << ", cell " << k;
        EXPECT_EQ(kept[k].shift, fresh[k].shift) << what << ", cell " << k;
    }
}

} // namespace

TEST(kept_cell_drawings, a_cell_reads_as_on_a_thread_that_kept_nothing)
{
    std::string error;
    glyph_set set{};
    ASSERT_TRUE(make_glyph_set(set, KELVANE_TEST_FONT, 30, error)) << error;
    const kept_case cases[] = {
        {"plain over grey", {4711, "", 20, 30, 1, 1, false, false, WHITE, MID}, 0},
        // The same pixel boxes as each other, the drawings a quarter of a pixel apart.
        {"a quarter of a pixel on", {4711, "", 20.25, 30.25, 1, 1, false, false, WHITE, MID}, 0},
        {"half a pixel across", {4711, "", 20.5, 30.25, 1, 1, false, false, WHITE, MID}, 0},
        {"half a pixel down", {4711, "", 20.5, 30.5, 1, 1, false, false, WHITE, MID}, 0},
        {"other digits, same place", {9382, "", 20, 30, 1, 1, false, false, WHITE, MID}, 0},
        {"outlined and shadowed over the photo",
         {5066, "", 20, 30, 1, 1, true, true, YELLOW, PHOTO},
         3},
        {"enlarged over noise", {12, "", 14, 22, 1.5, 1.5, false, false, WHITE, NOISY}, 0},
        {"stretched", {808, "", 20, 30, 1.3, 1, false, false, BLACK, LIGHT_SCENE}, 0},
        // The same pixels and placement sampled both ways: the drawings differ by the footprint.
        {"made smaller", {3947, "", 20, 30, 0.6, 0.6, false, false, WHITE, MID}, 0},
        {"made smaller, averaged", {3947, "", 20, 30, 0.6, 0.6, false, false, WHITE, MID}, 0, true},
        {"outlined over a slope",
         {6170, "", 20, 30, 1, 1, true, false, WHITE, PHOTO},
         1,
         false,
         true},
        {"over a slope, averaged",
         {2581, "", 20, 30, 0.7, 0.7, false, false, WHITE, MID},
         0,
         true,
         true},
    };
    // Each case twice, the second time from what all cases before it kept; with the label's
    // background and with each cell's own.
    for (int round = 0; round < 2; ++round) {
        for (const kept_case &c : cases) {
            drawn_picture picture = draw_picture(set.font, c.d, 360, 120);
            if (c.sloped)
                slope_luma(picture);
            const text_placement p{c.d.x, c.d.y, c.d.scale_x, c.d.scale_y, c.averaged};
            for (const bool own : {false, true}) {
                const std::vector<cell_choice> fresh =
                    read_on_fresh_thread(set, picture.view(), p, c.mode, own);
                expect_same(read_cells(set, picture.view(), p, c.mode, own), fresh,
                            std::string(c.name) + (own ? ", own background" : "") + " round " +
                                std::to_string(round));
                EXPECT_GE(fresh.size(), 2u) << c.name;
            }
        }
    }
    // A grey picture walks its cells without chroma blocks.
    const drawn_picture picture = draw_picture(set.font, cases[0].d, 360, 120);
    const picture_view grey = grey_picture(picture.view().luma);
    const text_placement p{20, 30, 1, 1};
    for (const bool own : {false, true})
        expect_same(read_cells(set, grey, p, 0, own), read_on_fresh_thread(set, grey, p, 0, own),
                    "grey");
    close_glyph_font(set.font);
}
