/*
 * Joins the frame line and the time line in one buffer, the second starting where the first one's
 * length ends.
 */
#include "frame_format/text_lines.h"

#include "frame_format/line_digits.h"

int write_text_lines(char *text, size_t capacity, bool show_frame, bool show_time,
                     int32_t frame_count, double frame_time)
{
    int length = 0;
    if (capacity == 0)
        return 0;
    text[0] = '\0';
    if (show_frame)
        length += write_frame_line(text, capacity, frame_count);
    // A truncated frame line still reports its full length, which could make the remaining
    // capacity wrap around.
    if (show_time && length >= 0 && static_cast<size_t>(length) < capacity)
        length +=
            write_time_line(text + length, capacity - static_cast<size_t>(length), frame_time);
    return length;
}
