// The one layout loop: the overlay writes its vertices from it, kelvane-align its drawings.
#include "frame_format/text_layout.h"

text_pen start_text_pen(const wide_char *text, bool outline, uint32_t line_height)
{
    text_pen pen{};
    pen.next = text;
    pen.margin = outline ? static_cast<int32_t>(OUTLINE_INDENT) : 0;
    pen.line_height = static_cast<int32_t>(line_height);
    pen.x = pen.margin;
    pen.baseline = pen.line_height;
    return pen;
}

// The pen carries all state between calls, so a caller loops with the same pen until false, which
// leaves glyph untouched.
bool place_next_glyph(glyph_atlas *atlas, text_pen &pen, placed_glyph &glyph)
{
    if (!pen.next)
        return false;
    for (; *pen.next; ++pen.next) {
        const wide_char character = *pen.next;
        if (character == LINE_FEED) {
            pen.baseline += pen.line_height + static_cast<int32_t>(LINE_GAP);
            pen.x = pen.margin;
            continue;
        }
        if (character == CARRIAGE_RETURN)
            continue;
        // This only looks the cell up and never rasterises, so cache_text_glyphs must have run
        // over the text first; a skipped glyph does not move the pen.
        const glyph_cell *cell = glyph_cell_of(atlas, character);
        if (!cell)
            continue;
        glyph.character = character;
        glyph.cell = cell;
        glyph.pen_x = pen.x;
        glyph.baseline = pen.baseline;
        glyph.x0 = pen.x + cell->left;
        // Rows count downward while top counts up from the baseline: baseline 20 and top 15 give
        // y0 5.
        glyph.y0 = pen.baseline - cell->top;
        glyph.width = cell->width;
        glyph.height = cell->height;
        pen.x += cell->advance;
        // The return bypasses the loop's own increment; without this step the next call would
        // place the same glyph again.
        ++pen.next;
        return true;
    }
    return false;
}

uint32_t measure_text_width(glyph_atlas *atlas, const wide_char *text)
{
    uint32_t width = 0;
    uint32_t line = 0;
    for (const wide_char *element = text; element && *element; ++element) {
        if (*element == LINE_FEED) {
            line = 0;
            continue;
        }
        // Advances come with the glyphs, so glyphs that found no room in the atlas still count.
        line += static_cast<uint32_t>(glyph_advance_of(atlas, glyph_index_of(atlas, *element)));
        // Compared after each glyph, so a last line without a line feed counts too.
        if (line > width)
            width = line;
    }
    return width;
}
