#include "align/line_search.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>

#include "align/size_search.h"

namespace
{

// Guesses settled per plane test of a search: the rest fit worse at first sight.
constexpr size_t MAX_SETTLED_GUESSES = 6;
// Guesses settled in one search over the picture in all, which bounds what a picture without
// the line costs.
constexpr size_t MAX_SETTLED_PER_SEARCH = 16;
// A guess whose first climb explains less than this of the label's pixels is dropped.
constexpr double ROUGH_FIT = 0.3;
// A drawing mode with more parts is taken only when it explains clearly more.
constexpr double MODE_PREFERENCE = 0.01;
// Sizes tried first when the size is to be found; between them the scales cover the rest.
constexpr int PROBE_SIZES[] = {FIRST_PROBE_SIZE, 12, 14, 17, 20, 24, 30, 36, 44, 54, 66, 80, 100};
// Probes for a line shown at its size, twice and three times enlarged.
constexpr int PROBE_MAGNIFICATIONS = 3;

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
    // A line drawn much smaller than its size: scaled by the host (a bilinear sample per pixel)
    // or by a transcoder (each pixel the mean of what it covers).
    if (footprint_matters(p)) {
        text_placement other = p;
        other.averaged = !p.averaged;
        if (fit_label(set, frame, other, mode).fit > fit_label(set, frame, p, mode).fit)
            p = other;
    }
    refine_placement(set, frame, p, mode, 0.5, 0.01);
    // Once more from where that ended, as a stretch is reached in small steps.
    found.fit = refine_placement(set, frame, p, mode, 0.5, 0.02);
    found.placement = p;
    return found;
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

// One search over the picture: the sets it probes with, its budget of settled guesses and the
// best label found so far.
struct search_state {
    glyph_sets &sets;
    glyph_set *current;
    bool probing;
    found_label found;
    size_t budget;
    std::vector<uint8_t> seen;
    std::vector<int> stack;
};

// The probe sizes a blob of this height may be the first letter of: the one that needs the scale
// closest to 1, then those for a line shown enlarged (an enlarged small size looks unlike a
// larger size's own drawing). False when no probe can be made.
bool probes_for(search_state &s, double height, int magnifications,
                glyph_set *(&sets)[PROBE_MAGNIFICATIONS], int &set_count)
{
    // The first letter's height is nearly in proportion to the size.
    const glyph_set *first = set_of_size(s.sets, PROBE_SIZES[0]);
    if (!first)
        return false;
    const double letter_per_size = static_cast<double>(first->first_height) / first->font.font_size;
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
        glyph_set *probe = best < 0.25 ? set_of_size(s.sets, chosen) : nullptr;
        if (probe && std::find(sets, sets + set_count, probe) == sets + set_count)
            sets[set_count++] = probe;
    }
    return true;
}

void search_blobs(search_state &s, const picture_view &frame, const search_pass &pass,
                  int magnifications)
{
    const luma_view &plane = pass.plane == 0 ? frame.luma : frame.chroma[pass.plane - 1];
    const double unit_x = pass.plane == 0 ? 1.0 : (1 << frame.chroma_shift_x);
    const double unit_y = pass.plane == 0 ? 1.0 : (1 << frame.chroma_shift_y);
    // Dark text merges with a black outline or shadow.
    const bool merged_outline = pass.plane == 0 && !pass.above;
    std::vector<label_guess> guesses;
    for (const blob &b : find_blobs(plane, pass, s.seen, s.stack)) {
        const double height = (b.y1 - b.y0 + 1) * unit_y;
        glyph_set *sets[PROBE_MAGNIFICATIONS] = {s.current};
        int set_count = 1;
        if (s.probing && !probes_for(s, height, magnifications, sets, set_count))
            return;
        for (int k = 0; k < set_count; ++k) {
            if (sets[k])
                guess_at_blob(frame, b, *sets[k], unit_x, unit_y, merged_outline, guesses);
        }
    }
    settle_guesses(frame, guesses, s.found, s.budget);
}

} // namespace

bool search_label(glyph_sets &sets, glyph_set *current, bool probing, const picture_view &frame,
                  std::vector<found_label> &options)
{
    search_state s{sets, current, probing, found_label{}, MAX_SETTLED_PER_SEARCH, {}, {}};
    options.clear();
    const int planes = plane_count(frame);
    // Probes for a line at its size first; those for an enlarged line only when that finds none.
    for (const int magnifications : {1, PROBE_MAGNIFICATIONS}) {
        if (label_found(s.found.fit) || (magnifications > 1 && !probing))
            break;
        for (const search_pass &pass : SEARCH_PASSES) {
            if (pass.plane >= planes)
                continue;
            search_blobs(s, frame, pass, magnifications);
            // A later pass may still see the line more clearly than a fair match found so far.
            if (label_found(s.found.fit) && s.found.fit.fit >= CLEAR_FIT)
                break;
        }
    }
    if (!label_found(s.found.fit))
        return false;
    if (probing)
        options = choose_size(sets, frame, s.found);
    else
        options = {s.found};
    while (!options.empty() && !label_found(options.back().fit))
        options.pop_back();
    return !options.empty();
}
