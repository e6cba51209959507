// The two lines the overlay burns into the video, as the overlay writes them and as kelvane-align
// reads them back: "Frame: <frame number>" and, below it, "Timestamp: <seconds>" with six
// decimals (as "%f" prints them), drawn in Roboto Black at a size the property sheet offers.
#pragma once

#include <cstddef>
#include <cstdint>

// The labels before the values; one blank separates a label from its value.
constexpr const char *FRAME_LINE_LABEL = "Frame:";
constexpr const char *TIME_LINE_LABEL = "Timestamp:";
// The decimals of the time line's seconds.
constexpr int TIME_LINE_DECIMALS = 6;

// Room for both lines with any frame number and any time "%f" can print.
constexpr size_t TEXT_LINES_CAPACITY = 512;

// The font's file name, in the plug-in's data folder and beside a system's fonts.
constexpr const char *FONT_FILE_NAME = "Roboto-Black.ttf";
// The range of the property sheet's "Font size" field; the overlay holds other values to it.
constexpr int FONT_SIZE_MIN = 1;
constexpr int FONT_SIZE_MAX = 100;

// Writes the lines shown, the frame line first and each but the last ended by a line feed, into
// text (capacity bytes, NUL-terminated); the length as snprintf counts it, negative when it
// failed.
int write_text_lines(char *text, size_t capacity, bool show_frame, bool show_time,
                     int32_t frame_count, double frame_time);
