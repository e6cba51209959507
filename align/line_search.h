// Finds the frame line's label anywhere in a picture: letter-sized regions that stand out in one
// of its planes (brighter or darker than a level) are taken for the label's first letter (or,
// near the left edge, a later one), the likeliest placements settled by the fit, and, when the
// size is still to be found, the size chosen that explains the label best.
#pragma once

#include <vector>

#include "align/label_fit.h"
#include "align/line_drawings.h"
#include "align/planes.h"

// The first of the sizes a search probes with when the size is to be found.
constexpr int FIRST_PROBE_SIZE = 10;

// Looks for the label at the size of current (probing false) or at any size (probing true,
// current ignored). True with the options found, best first: more than one when sizes explain
// the label almost equally well.
bool search_label(glyph_sets &sets, glyph_set *current, bool probing, const picture_view &frame,
                  std::vector<found_label> &options);
