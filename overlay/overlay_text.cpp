// The text the overlay shows on each frame: the frame number and the wall-clock time.
#include "overlay/overlay.h"

#include "overlay/line_digits.h"

namespace
{

// Room for both lines with any frame number and any time "%f" can print.
constexpr size_t NARROW_TEXT_CAPACITY = 512;

} // namespace

void compose_overlay_text(overlay_state *overlay, int32_t frame_count, double frame_time)
{
    spin_guard guard(overlay->lock);
    // The run is followed whatever is shown, so that a code switched on mid-run knows its run.
    track_frame_code_run(overlay, frame_count, frame_time);
    if (!overlay->show_frame && !overlay->show_time)
        return;

    char narrow[NARROW_TEXT_CAPACITY];
    int length = 0;
    narrow[0] = '\0';
    if (overlay->show_frame)
        length += write_frame_line(narrow, sizeof(narrow), frame_count);
    if (overlay->show_time)
        length += write_time_line(narrow + length, sizeof(narrow) - static_cast<size_t>(length),
                                  frame_time);
    if (length < 0)
        return;
    const size_t count = static_cast<size_t>(length) < sizeof(narrow) ? static_cast<size_t>(length)
                                                                      : sizeof(narrow) - 1;

    // A text of the same length is written over in place; the render reads it under the lock.
    if (wide_text_length(overlay->text) != count) {
        bfree(overlay->text);
        overlay->text = static_cast<wide_char *>(bmalloc(sizeof(wide_char) * (count + 1)));
    }
    for (size_t i = 0; i < count; ++i)
        overlay->text[i] = static_cast<unsigned char>(narrow[i]);
    overlay->text[count] = 0;

    if (overlay->atlas) {
        spin_guard atlas_guard(overlay->atlas->lock);
        cache_text_glyphs(overlay->atlas, overlay->text, &overlay->line_height);
        rebuild_text_geometry(overlay);
    }
    compose_frame_code(overlay, frame_count, frame_time);
    publish_reported_size(overlay);
}
