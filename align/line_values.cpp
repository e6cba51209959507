/*
 * Reads the frame number and the seconds that follow the two labels, one character cell at a time,
 * from a label placement already found. Each cell's choice moves the pen by that character's
 * advance and hands its shift and glyph on to the next cell. The weakest margin along the way
 * decides whether the value counts as read, and a value must end in a blank. line_fit goes the
 * other way: it draws the whole line for a given number and scores it against the picture.
 */
#include "align/line_values.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <string>

#include "align/label_fit.h"
#include "frame_format/text_lines.h"

namespace
{

// Ten digits and even an eleventh fit easily in the int64_t they are gathered in.
constexpr int MAX_DIGITS = 10;
constexpr int MAX_TIME_DIGITS = 12;
// As the overlay writes them.
constexpr int TIME_DECIMALS = TIME_LINE_DECIMALS;

// The entries 0 to 9 are both glyph indices and digit values, so a chosen glyph can be added to
// the number directly.
constexpr int NUMBER_CANDIDATES[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, BLANK};
constexpr int WHOLE_CANDIDATES[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, DECIMAL_POINT};
constexpr int DECIMAL_CANDIDATES[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
constexpr int END_CANDIDATES[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, BLANK};

// The seconds of the time line as its cells are read.
struct time_parse {
    // Both parts are gathered as whole numbers: after "12.34" whole is 12, fraction 34,
    // integer_digits 2 and decimals 2.
    double whole = 0;
    double fraction = 0;
    int integer_digits = 0;
    // -1 before the decimal point.
    int decimals = -1;
};

// The candidates of the next cell of the time line.
const int *time_candidates(const time_parse &t, int &count)
{
    // No blank is offered before the decimals are complete, as the line cannot end there.
    if (t.decimals < 0) {
        count = static_cast<int>(std::size(WHOLE_CANDIDATES));
        return WHOLE_CANDIDATES;
    }
    if (t.decimals < TIME_DECIMALS) {
        count = static_cast<int>(std::size(DECIMAL_CANDIDATES));
        return DECIMAL_CANDIDATES;
    }
    // Digits stay on offer beside the blank, so that one decimal too many is recognised and
    // refused by take_time_glyph instead of being forced into a blank.
    count = static_cast<int>(std::size(END_CANDIDATES));
    return END_CANDIDATES;
}

// Takes one character of the seconds; false where the line cannot be "%f" of a time.
bool take_time_glyph(time_parse &t, int glyph)
{
    if (glyph == DECIMAL_POINT) {
        if (t.decimals >= 0 || t.integer_digits == 0)
            return false;
        // Going from -1 to 0 sends the digits that follow into the fraction.
        t.decimals = 0;
    } else if (t.decimals < 0) {
        if (++t.integer_digits > MAX_TIME_DIGITS)
            return false;
        t.whole = t.whole * 10 + glyph;
    } else {
        if (++t.decimals > TIME_DECIMALS)
            return false;
        t.fraction = t.fraction * 10 + glyph;
    }
    return true;
}

// One cell of the time line; a decimal point is judged again over its own width, without the
// next digit's pixels that no candidate of this cell explains. False when that undoes it.
bool read_time_cell(const line_look &look, const picture_view &frame, const time_parse &t, int pen,
                    int previous, double drift, cell_choice &choice)
{
    int count = 0;
    const int *candidates = time_candidates(t, count);
    cell_context cell = make_cell(look, frame, pen, look.set->line_offset, previous);
    choice = read_cell(cell, candidates, count, drift);
    if (choice.glyph != DECIMAL_POINT)
        return true;
    cell.width = look.set->advance[DECIMAL_POINT];
    // The second reading starts from the same drift, and its margin and shift replace the first
    // ones, so the next cell builds on the narrow result.
    const cell_choice narrow = read_cell(cell, candidates, count, drift);
    if (narrow.glyph != DECIMAL_POINT)
        return false;
    choice = narrow;
    return true;
}

} // namespace

number_value read_number(const line_look &look, const picture_view &frame)
{
    const glyph_set &set = *look.set;
    int pen = set.digits_pen_x;
    double drift = 0;
    double margin = std::numeric_limits<double>::max();
    int64_t number = 0;
    int count = 0;
    bool ended = false;
    bool leading_zero = false;
    int previous = -1;
    // One cell more than MAX_DIGITS leaves room for the closing blank; eleven digits use up the
    // loop without one and are not read.
    for (int k = 0; k <= MAX_DIGITS; ++k) {
        // A number cut off by the picture's edge leaves ended false, so its first digits are not
        // taken for the whole.
        if (!cell_inside(look, frame, pen, 0))
            break;
        const cell_choice choice =
            read_cell(make_cell(look, frame, pen, 0, previous), NUMBER_CANDIDATES,
                      static_cast<int>(std::size(NUMBER_CANDIDATES)), drift);
        margin = std::min(margin, choice.margin);
        if (choice.glyph == BLANK) {
            ended = true;
            break;
        }
        // A number has no leading zero, except zero itself.
        if (count > 0 && number == 0)
            leading_zero = true;
        number = number * 10 + choice.glyph;
        ++count;
        previous = choice.glyph;
        drift = choice.shift;
        pen += set.advance[choice.glyph];
    }
    number_value value{};
    // A lone "0" passes, while "07" sets leading_zero at the 7 and is refused.
    const bool whole = ended && count > 0 && !leading_zero;
    value.confidence = whole ? std::min(1.0, std::max(0.0, margin / FULL_MARGIN)) : 0.0;
    value.read = whole && value.confidence >= MIN_CONFIDENCE;
    // The confidence is kept even when it is too low to accept the number, which is then -1.
    value.number = value.read ? number : -1;
    return value;
}

time_value read_time(const line_look &look, const picture_view &frame)
{
    time_value value{};
    const glyph_set &set = *look.set;
    const label_fit label =
        fit_drawing(set, frame, look.placement, set.time_label[look.mode], set.time_box_x0,
                    set.time_box_y0, set.time_box_x1, set.time_box_y1, look.mode != 0, true);
    if (!label_found(label))
        return value;
    // Set before the cells are read, so a later return still tells the caller that the line is
    // there though its value was not read.
    value.label_seen = true;
    int pen = set.time_pen_x;
    double drift = 0;
    double margin = std::numeric_limits<double>::max();
    time_parse t;
    bool ended = false;
    int previous = -1;
    // Room for 12 whole digits, the point, the decimals and the closing blank: 20 cells with six
    // decimals.
    for (int k = 0; k <= MAX_TIME_DIGITS + TIME_DECIMALS + 1; ++k) {
        cell_choice choice{};
        if (!cell_inside(look, frame, pen, set.line_offset) ||
            !read_time_cell(look, frame, t, pen, previous, drift, choice))
            return value;
        margin = std::min(margin, choice.margin);
        if (choice.glyph == BLANK) {
            ended = true;
            break;
        }
        if (!take_time_glyph(t, choice.glyph))
            return value;
        previous = choice.glyph;
        drift = choice.shift;
        pen += set.advance[choice.glyph];
    }
    if (!ended || t.decimals != TIME_DECIMALS || margin / FULL_MARGIN < MIN_CONFIDENCE)
        return value;
    value.read = true;
    // Six decimals make the fraction a count of millionths: 12 and 345678 give 12.345678.
    value.seconds = t.whole + t.fraction / 1e6;
    return value;
}

// Expects a number that is not negative: beside the labels' own characters make_glyph_set checks
// for digits and the point, not for a minus sign.
double line_fit(const line_look &look, const picture_view &frame, int64_t number)
{
    std::u32string text = LABEL_WITH_BLANK;
    for (const char c : std::to_string(number))
        text += static_cast<char32_t>(c);
    const glyph_set &set = *look.set;
    // Drawn anew on each call, with its own drawn_id, as the text changes with the number.
    const text_template drawing = make_template(set.font, text, look.mode);
    const text_layout layout = lay_out_text(set.font, text, false);
    int x0, y0, x1, y1;
    glyph_box(layout, x0, y0, x1, y1);
    // The box reaches past the last digit but stops at the label box's lower edge, which keeps the
    // second line out of the score.
    return fit_drawing(set, frame, look.placement, drawing, x0, y0, x1, std::min(y1, set.box_y1),
                       look.mode != 0, true)
        .fit;
}
