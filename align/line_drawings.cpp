/*
 * Draws the overlay's two labels and its value characters at one font size in the four drawing
 * modes, and measures where they lie. make_glyph_set drives this: it opens the font, checks the
 * characters, sets the line offset, draws the templates and only then derives boxes, letter parts
 * and cell rows, since those steps read earlier results. All positions share the first line's
 * layout coordinates, with the second line moved down by line_offset. The by_size table owns the
 * finished sets, which set_of_size makes on demand and close_glyph_sets ends together with their
 * fonts.
 */
#include "align/line_drawings.h"

#include <algorithm>
#include <atomic>
#include <limits>

#include "frame_format/text_lines.h"

const std::u32string LABEL_TEXT = widened(FRAME_LINE_LABEL);
const std::u32string LABEL_WITH_BLANK = LABEL_TEXT + U" ";
const std::u32string TIME_LABEL_TEXT = widened(TIME_LINE_LABEL);
const std::u32string TIME_LABEL_WITH_BLANK = TIME_LABEL_TEXT + U" ";

namespace
{

// How far around the drawing's cover the label is judged, in the source's pixels.
constexpr int NEAR_REACH = 2;
constexpr int AROUND_REACH = 5;

// 1 where the image has any cover within reach pixels, else 0.
coverage_image dilate(const coverage_image &cover, int reach)
{
    // The copy takes over size and origin, so the spread stops at the cover image's own edge.
    coverage_image out = cover;
    std::vector<float> rows(cover.pixels.size(), 0.0f);
    for (int y = 0; y < cover.height; ++y)
        for (int x = 0; x < cover.width; ++x) {
            float value = 0;
            for (int dx = -reach; dx <= reach && value == 0; ++dx) {
                const int sx = x + dx;
                if (sx >= 0 && sx < cover.width &&
                    cover.pixels[static_cast<size_t>(y) * cover.width + sx] > 0.02f)
                    value = 1;
            }
            rows[static_cast<size_t>(y) * cover.width + x] = value;
        }
    // Spreading the row result down the columns gives a full square: with reach 2 one covered
    // pixel marks 5 by 5 pixels, at the cost of two short scans per pixel.
    for (int y = 0; y < cover.height; ++y)
        for (int x = 0; x < cover.width; ++x) {
            float value = 0;
            for (int dy = -reach; dy <= reach && value == 0; ++dy) {
                const int sy = y + dy;
                if (sy >= 0 && sy < cover.height && rows[static_cast<size_t>(sy) * cover.width + x])
                    value = 1;
            }
            out.pixels[static_cast<size_t>(y) * cover.width + x] = value;
        }
    return out;
}

// Needs line_offset to be set already, as the second line's images are moved by it.
void draw_templates(glyph_set &set)
{
    for (int mode = 0; mode < DRAW_MODES; ++mode) {
        set.label[mode] = make_template(set.font, LABEL_TEXT, mode);
        set.time_label[mode] = make_template(set.font, TIME_LABEL_TEXT, mode);
        // Only the origins move, not the pixels; the four images must move together to stay
        // aligned with each other.
        set.time_label[mode].ink.origin_y += set.line_offset;
        set.time_label[mode].cover.origin_y += set.line_offset;
        set.time_label[mode].near.origin_y += set.line_offset;
        set.time_label[mode].around.origin_y += set.line_offset;
        for (int d = 0; d < VALUE_GLYPHS; ++d) {
            const char32_t c = d == DECIMAL_POINT ? U'.' : static_cast<char32_t>(U'0' + d);
            // Value characters get no near or around image and no line offset: one drawing serves
            // both lines, and the reader supplies the line's offset for each cell.
            set.glyphs[mode][d] = make_template(set.font, std::u32string(1, c), mode, false);
        }
    }
}

// The solid part of each letter: what the search over the picture sees of it.
void find_letter_parts(glyph_set &set, const text_layout &label)
{
    // Mode 0 has neither outline nor shadow, so this ink is the bare letters.
    const coverage_image &ink = set.label[0].ink;
    set.letter_count = 0;
    for (const placed_glyph &glyph : label.glyphs) {
        if (glyph.width == 0 || glyph.character == U':' || glyph.character == U' ' ||
            set.letter_count >= 8)
            continue;
        // The bounds start inside out, so the first solid pixel sets all four sides.
        int top = glyph.y0 + glyph.height, bottom = glyph.y0, left = glyph.x0 + glyph.width,
            right = glyph.x0;
        for (int y = glyph.y0; y < glyph.y0 + glyph.height; ++y) {
            for (int x = glyph.x0; x < glyph.x0 + glyph.width; ++x) {
                // Glyph positions are in layout coordinates; taking off the image's origin turns
                // them into a pixel index.
                const size_t at =
                    static_cast<size_t>(y - ink.origin_y) * ink.width + (x - ink.origin_x);
                if (ink.pixels[at] > 0.5f) {
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
            }
        }
        const int k = set.letter_count++;
        set.letter_x[k] = left;
        set.letter_y[k] = top;
        // A glyph without a solid pixel keeps its inverted bounds: at width 6 this gives 1 - 6 =
        // -5, raised to 1 so that later divisions by the size hold.
        set.letter_width[k] = std::max(1, right - left + 1);
        set.letter_height[k] = std::max(1, bottom - top + 1);
    }
    set.first_x = set.letter_x[0];
    set.first_y = set.letter_y[0];
    set.first_width = set.letter_width[0];
    set.first_height = set.letter_height[0];
}

// The rows every value character's cell spans, and the widest advance.
void measure_cells(glyph_set &set, int baseline)
{
    set.cell_top = baseline;
    set.cell_bottom = baseline;
    set.cell_width = 0;
    for (int d = 0; d < VALUE_GLYPHS; ++d) {
        const wide_char c = d == DECIMAL_POINT ? U'.' : static_cast<wide_char>(U'0' + d);
        // Used without a null check because make_glyph_set has already found a cell for every
        // digit and the point.
        const glyph_cell *cell = cell_of(set.font, c);
        set.advance[d] = cell->advance;
        // One spare row is kept on each side: with baseline 20, top 9 and height 9 the glyph fills
        // rows 11 to 19, and the cell runs from 10 to 21.
        set.cell_top = std::min(set.cell_top, baseline - cell->top - 1);
        set.cell_bottom = std::max(set.cell_bottom, baseline - cell->top + cell->height + 1);
        set.cell_width = std::max(set.cell_width, cell->advance);
    }
}

} // namespace

text_template make_template(const glyph_font &font, const std::u32string &text, int mode,
                            bool with_surroundings)
{
    // Drawn over black the image is the ink, and the difference to the drawing over white is
    // what shows through.
    static std::atomic<uint64_t> drawings_made{0};
    text_template drawn{};
    // The counter is atomic, so drawings made on several threads still get different ids; the
    // first is 1, which leaves 0 for a template that was never drawn.
    drawn.drawn_id = ++drawings_made;
    drawn.ink = draw_text(font, text, has_outline(mode), has_shadow(mode), 0.0f);
    drawn.cover = draw_text(font, text, has_outline(mode), has_shadow(mode), 1.0f);
    // A pixel of 0.3 over black and 0.8 over white lets 0.5 through, so its cover is 0.5. A black
    // shadow has no ink but still gets cover this way.
    for (size_t i = 0; i < drawn.cover.pixels.size(); ++i)
        drawn.cover.pixels[i] = 1.0f - (drawn.cover.pixels[i] - drawn.ink.pixels[i]);
    if (with_surroundings) {
        drawn.near = dilate(drawn.cover, NEAR_REACH);
        drawn.around = dilate(drawn.cover, AROUND_REACH);
    }
    return drawn;
}

void glyph_box(const text_layout &layout, int &x0, int &y0, int &x1, int &y1)
{
    // Without any glyph of some width the box stays inverted, and the room added below moves the
    // limits inwards, so nothing overflows.
    x0 = std::numeric_limits<int>::max();
    y0 = x0;
    x1 = std::numeric_limits<int>::min();
    y1 = x1;
    for (const placed_glyph &glyph : layout.glyphs) {
        if (glyph.width == 0)
            continue;
        x0 = std::min(x0, glyph.x0);
        y0 = std::min(y0, glyph.y0);
        x1 = std::max(x1, glyph.x0 + glyph.width);
        y1 = std::max(y1, glyph.y0 + glyph.height);
    }
    x0 -= BOX_BEFORE;
    y0 -= BOX_BEFORE;
    x1 += BOX_AFTER;
    y1 += BOX_AFTER;
}

bool make_glyph_set(glyph_set &set, const std::string &font_path, int font_size, std::string &error)
{
    if (!open_glyph_font(set.font, font_path, font_size, error))
        return false;
    // Checked before anything is drawn, because measure_cells relies on these cells. On failure
    // the font is closed here, so the caller has nothing to close.
    for (wide_char c : LABEL_WITH_BLANK + TIME_LABEL_WITH_BLANK + U"0123456789.") {
        if (!cell_of(set.font, c)) {
            error = "the font has no glyph for a character of the overlay's lines";
            close_glyph_font(set.font);
            return false;
        }
    }
    // Laid out with the blank, so that the pen ends where the value's first character starts; the
    // templates are drawn without it.
    const text_layout label = lay_out_text(set.font, LABEL_WITH_BLANK, false);
    const text_layout time_label = lay_out_text(set.font, TIME_LABEL_WITH_BLANK, false);
    // Each part is cut to whole pixels before adding: 18.6 and 2.6 would give 20, not 21.
    set.line_offset = static_cast<int>(set.font.line_height) + static_cast<int>(LINE_GAP);
    draw_templates(set);
    set.digits_pen_x = label.pen_x;
    set.time_pen_x = time_label.pen_x;
    glyph_box(label, set.box_x0, set.box_y0, set.box_x1, set.box_y1);
    glyph_box(time_label, set.time_box_x0, set.time_box_y0, set.time_box_x1, set.time_box_y1);
    set.time_box_y0 += set.line_offset;
    set.time_box_y1 += set.line_offset;
    // The room for outline and shadow stops where the value and the other line begin: what is
    // drawn there is not the label's.
    set.box_x1 = std::min(set.box_x1, set.digits_pen_x);
    set.time_box_x1 = std::min(set.time_box_x1, set.time_pen_x);
    // Adding BOX_BEFORE takes back the room above the second line, so the first box ends where
    // that line's glyphs begin.
    set.box_y1 = std::min(set.box_y1, set.time_box_y0 + BOX_BEFORE);
    find_letter_parts(set, label);
    measure_cells(set, label.baseline);
    return true;
}

glyph_set *set_of_size(glyph_sets &sets, int size)
{
    if (size < MIN_READ_FONT_SIZE || size > MAX_READ_FONT_SIZE)
        return nullptr;
    if (sets.by_size.size() <= static_cast<size_t>(size))
        sets.by_size.resize(static_cast<size_t>(size) + 1);
    // Taken after the resize, which would leave an earlier reference dangling. The sets themselves
    // stay in place when the table grows, so pointers handed out remain valid.
    std::unique_ptr<glyph_set> &slot = sets.by_size[static_cast<size_t>(size)];
    if (!slot) {
        auto set = std::make_unique<glyph_set>();
        std::string error;
        // A failure leaves the slot empty, so the next call for this size tries again; the message
        // is dropped.
        if (!make_glyph_set(*set, sets.font_path, size, error))
            return nullptr;
        slot = std::move(set);
    }
    return slot.get();
}

glyph_set *keep_set(glyph_sets &sets, std::unique_ptr<glyph_set> set)
{
    // Read before the set is moved from. A set already kept for this size is destroyed by the move
    // below, and pointers to it end with it.
    const size_t size = static_cast<size_t>(set->font.font_size);
    if (sets.by_size.size() <= size)
        sets.by_size.resize(size + 1);
    sets.by_size[size] = std::move(set);
    return sets.by_size[size].get();
}

// Pointers from set_of_size and keep_set are invalid afterwards. The font path stays, so sets can
// be made again.
void close_glyph_sets(glyph_sets &sets)
{
    for (std::unique_ptr<glyph_set> &set : sets.by_size) {
        if (set)
            close_glyph_font(set->font);
    }
    sets.by_size.clear();
}
