#include "align/size_search.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace
{

// How far a probe's settled height may fall short of the line's (a little over a probe step).
constexpr double PROBE_HEIGHT_SLACK = 1.25;
// Lines shorter than this (in frame pixels, the probe's size times its scale) are small.
constexpr double SMALL_LINE_HEIGHT = 24.0;
// Sizes refined in full after a first look at each.
constexpr size_t SIZE_FINALISTS = 12;
// Sizes are first tried this far apart (from a size up), then all around the best few.
constexpr double COARSE_SIZE_STEP = 1.1;
constexpr size_t COARSE_LEADERS = 4;
// A line of the size its height gives, unscaled, is taken when its label fits this well.
constexpr double UNSCALED_FIT = 0.95;
// Sizes whose fits of the label are this close are told apart by how clearly their digits read.
constexpr double SIZE_TIE = 0.08;

struct size_candidate {
    double fit;
    glyph_set *set;
    text_placement placement;
};

// The sizes tried so far for one label seen, and where the probe saw it.
struct size_trials {
    glyph_sets &sets;
    const picture_view &frame;
    const found_label &seen;
    double top_x, top_y;
    double effective_x, effective_y;
    int smallest, largest, reach;
    std::vector<uint8_t> tried;
    std::vector<size_candidate> candidates;
};

size_trials start_trials(glyph_sets &sets, const picture_view &frame, const found_label &seen)
{
    const glyph_set &probe = *seen.set;
    size_trials t{sets, frame, seen, 0, 0, 0, 0, 0, 0, 0, {}, {}};
    t.top_x = seen.placement.x + seen.placement.scale_x * probe.first_x;
    t.top_y = seen.placement.y + seen.placement.scale_y * probe.first_y;
    t.effective_x = probe.font.font_size * seen.placement.scale_x;
    t.effective_y = probe.font.font_size * seen.placement.scale_y;
    t.smallest = std::max(MIN_READ_FONT_SIZE, static_cast<int>(t.effective_y / MAX_SIZE_SCALE));
    // The probe's settled height is a first guess, easily a probe step short on a small line over
    // a busy scene: larger sizes are also tried, for a line that much taller.
    t.reach = static_cast<int>(std::ceil(t.effective_y / MIN_SIZE_SCALE));
    t.largest =
        std::min(MAX_READ_FONT_SIZE,
                 static_cast<int>(std::ceil(t.effective_y * PROBE_HEIGHT_SLACK / MIN_SIZE_SCALE)));
    t.tried.assign(static_cast<size_t>(t.largest) + 1, 0);
    return t;
}

void try_size(size_trials &t, int size)
{
    if (size < t.smallest || size > t.largest || t.tried[static_cast<size_t>(size)])
        return;
    t.tried[static_cast<size_t>(size)] = 1;
    glyph_set *set = set_of_size(t.sets, size);
    if (!set)
        return;
    // With the probe's stretch, and unstretched: a size's advances differ a little from the
    // probe's scaled ones, so the probe's width is the less certain of its two scales. A size
    // beyond the smallest scale of the probe's height is started from the taller line.
    const double height = size > t.reach ? t.effective_y * PROBE_HEIGHT_SLACK : t.effective_y;
    // A small line's probe height is the least sure: every size is also started from the
    // taller line, for the climb to reach a scale the probe fell short of.
    const bool small = t.effective_y < SMALL_LINE_HEIGHT && size <= t.reach;
    for (int start = 0; start < (small ? 4 : 2); ++start) {
        const double ratio = start % 2 == 0 ? t.effective_x / t.effective_y : 1.0;
        const double from = start < 2 ? height : height * PROBE_HEIGHT_SLACK;
        text_placement p{};
        p.averaged = t.seen.placement.averaged;
        p.scale_y = from / size;
        p.scale_x = p.scale_y * ratio;
        p.x = t.top_x - p.scale_x * set->first_x;
        p.y = t.top_y - p.scale_y * set->first_y;
        const label_fit fit = refine_placement(*set, t.frame, p, t.seen.mode, 0.5, 0.03);
        t.candidates.push_back({fit.fit, set, p});
    }
}

void sort_by_fit(std::vector<size_candidate> &candidates)
{
    std::sort(candidates.begin(), candidates.end(),
              [](const size_candidate &a, const size_candidate &b) { return a.fit > b.fit; });
}

// Most lines are shown unscaled: the size the line's height gives, when it fits at once.
bool try_unscaled(size_trials &t)
{
    const int unscaled = static_cast<int>(std::lround(t.effective_y));
    for (int size = unscaled - 1; size <= unscaled + 1; ++size)
        try_size(t, size);
    sort_by_fit(t.candidates);
    const std::vector<size_candidate> &c = t.candidates;
    return !c.empty() && c.front().fit >= UNSCALED_FIT &&
           std::fabs(c.front().placement.scale_x - 1) < 0.03 &&
           std::fabs(c.front().placement.scale_y - 1) < 0.03;
}

// Every size where sizes are far apart in shape, every few percent above; then every size
// around the best of those.
void try_scaled(size_trials &t)
{
    for (int size = t.smallest; size <= t.largest;
         size = std::max(size + 1, static_cast<int>(size * COARSE_SIZE_STEP)))
        try_size(t, size);
    sort_by_fit(t.candidates);
    std::vector<int> leaders;
    for (size_t i = 0; i < t.candidates.size() && leaders.size() < COARSE_LEADERS; ++i) {
        const int size = t.candidates[i].set->font.font_size;
        if (std::find(leaders.begin(), leaders.end(), size) == leaders.end())
            leaders.push_back(size);
    }
    for (const int leader : leaders) {
        for (int size = static_cast<int>(leader / COARSE_SIZE_STEP);
             size <= static_cast<int>(std::ceil(leader * COARSE_SIZE_STEP)); ++size)
            try_size(t, size);
    }
}

// The best placement of each of the best sizes, refined in full.
std::vector<found_label> refine_finalists(size_trials &t)
{
    sort_by_fit(t.candidates);
    std::vector<found_label> finalists;
    std::vector<int> sizes;
    for (size_t i = 0; i < t.candidates.size() && finalists.size() < SIZE_FINALISTS; ++i) {
        const int size = t.candidates[i].set->font.font_size;
        if (std::find(sizes.begin(), sizes.end(), size) != sizes.end())
            continue;
        sizes.push_back(size);
        found_label option = t.seen;
        option.set = t.candidates[i].set;
        option.placement = t.candidates[i].placement;
        option.fit =
            refine_placement(*option.set, t.frame, option.placement, t.seen.mode, 0.25, 0.005);
        // Drawn this much smaller, the host's own scaling and a transcoder's differ: each size
        // is judged by the one that explains it better.
        if (footprint_matters(option.placement)) {
            text_placement other = t.candidates[i].placement;
            other.averaged = !other.averaged;
            const label_fit fit =
                refine_placement(*option.set, t.frame, other, t.seen.mode, 0.25, 0.005);
            if (fit.fit > option.fit.fit) {
                option.fit = fit;
                option.placement = other;
            }
        }
        finalists.push_back(option);
    }
    std::sort(finalists.begin(), finalists.end(),
              [](const found_label &a, const found_label &b) { return a.fit.fit > b.fit.fit; });
    return finalists;
}

} // namespace

std::vector<found_label> choose_size(glyph_sets &sets, const picture_view &frame,
                                     const found_label &seen)
{
    size_trials trials = start_trials(sets, frame, seen);
    if (!try_unscaled(trials))
        try_scaled(trials);
    std::vector<found_label> finalists = refine_finalists(trials);
    if (finalists.empty() || finalists.front().fit.fit < seen.fit.fit - 0.02)
        return {seen};
    // Sizes that explain the label almost equally well are told apart by their digits.
    while (finalists.size() > 1 && finalists.back().fit.fit < finalists.front().fit.fit - SIZE_TIE)
        finalists.pop_back();
    return finalists;
}
