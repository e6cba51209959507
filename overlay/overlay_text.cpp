// The text the overlay shows on each frame: the frame number and the wall-clock time.
#include "overlay/overlay.h"

#include <cstdio>

namespace
{

// Room for both lines with any frame number and any time "%f" can print.
constexpr size_t NARROW_TEXT_CAPACITY = 512;

} // namespace

void compose_overlay_text(frame_source *record)
{
    char narrow[NARROW_TEXT_CAPACITY];
    int length = 0;
    narrow[0] = '\0';
    if (record->show_frame)
        length += std::snprintf(narrow, sizeof(narrow), "Frame: %d\n",
                                static_cast<int>(record->frame_count));
    if (record->show_time)
        length += std::snprintf(narrow + length, sizeof(narrow) - static_cast<size_t>(length),
                                "Timestamp: %f", record->frame_time);
    if (length < 0)
        return;
    const size_t count = static_cast<size_t>(length) < sizeof(narrow) ? static_cast<size_t>(length)
                                                                      : sizeof(narrow) - 1;

    auto *wide = static_cast<wide_char *>(bmalloc(sizeof(wide_char) * (count + 1)));
    for (size_t i = 0; i < count; ++i)
        wide[i] = static_cast<unsigned char>(narrow[i]);
    wide[count] = 0;

    // The host renders a source from other threads too (a screenshot over its remote control),
    // always inside graphics; replacing the text, its glyphs and its geometry in one bracket keeps
    // such a render from seeing a freed text or a text that does not match the vertex buffer.
    obs_enter_graphics();
    bfree(record->text);
    record->text = wide;

    cache_text_glyphs(record, record->text);
    rebuild_text_geometry(record);
    obs_leave_graphics();
    publish_reported_size(record);
}
