#include "frame_format/text_lines.h"

#include <cstdio>

int write_text_lines(char *text, size_t capacity, bool show_frame, bool show_time,
                     int32_t frame_count, double frame_time)
{
    int length = 0;
    if (capacity == 0)
        return 0;
    text[0] = '\0';
    if (show_frame)
        length += std::snprintf(text, capacity, "%s %d\n", FRAME_LINE_LABEL,
                                static_cast<int>(frame_count));
    if (show_time && length >= 0 && static_cast<size_t>(length) < capacity)
        length += std::snprintf(text + length, capacity - static_cast<size_t>(length), "%s %.*f",
                                TIME_LINE_LABEL, TIME_LINE_DECIMALS, frame_time);
    return length;
}
