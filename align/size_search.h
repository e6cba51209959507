// The font size of a label found with a probe size: the sizes around the probe's effective
// size, each placed where the probe's first letter lies and refined, the best kept.
#pragma once

#include <vector>

#include "align/label_fit.h"
#include "align/line_drawings.h"
#include "align/planes.h"

// Scales a found size is looked for between (a little beyond what the host is asked to do).
constexpr double MIN_SIZE_SCALE = 0.36;
constexpr double MAX_SIZE_SCALE = 3.3;

// The sizes whose drawings explain the label seen about equally best, best first (those within
// a tie, for their digits to tell apart); the label as seen when no size explains it as well.
std::vector<found_label> choose_size(glyph_sets &sets, const picture_view &frame,
                                     const found_label &seen);
