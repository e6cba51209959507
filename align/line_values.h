// The values of the two lines, cell by cell from the pen after each label: the frame number
// (digits up to a blank cell, no leading zero) and the "Timestamp:" line's seconds (whole
// seconds, the decimal point, six decimals, the line's end, as "%f" prints them).
#pragma once

#include <cstdint>

#include "align/cell_reader.h"
#include "align/planes.h"

struct number_value {
    bool read;
    // -1 when not read.
    int64_t number;
    // 0 to 1: the weakest cell's margin divided by FULL_MARGIN; 0 for a number not whole.
    double confidence;
};

struct time_value {
    // Whether the "Timestamp:" label was seen (its value may still be unreadable).
    bool label_seen;
    bool read;
    double seconds;
};

number_value read_number(const line_look &look, const picture_view &frame);
time_value read_time(const line_look &look, const picture_view &frame);

// How well the whole frame line, label and number, drawn at the look's placement, explains the
// pixels near it.
double line_fit(const line_look &look, const picture_view &frame, int64_t number);
