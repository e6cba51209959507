// The two text lines written without printf: the text is the same as "Frame: %d\n" and
// "Timestamp: %f" give, at a fraction of their cost on every frame of every instance.
#pragma once

#include <cstddef>
#include <cstdint>

// Write the line into out (capacity bytes, always terminated when capacity > 0) and return its
// length, as snprintf does, truncating the same way when it does not fit.
int write_frame_line(char *out, size_t capacity, int32_t frame_count);
int write_time_line(char *out, size_t capacity, double frame_time);
