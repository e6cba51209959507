// Decimal digits for the overlay's lines. The clock gives whole milliseconds (a count divided by
// 1000.0); for those, below 2^32 s, the double lies within half a unit of its last place, under
// 4.8e-7, of the exact thousandths, so "%f"'s six decimals are the three of the count and three
// zeros. Any other time is left to snprintf, which then writes it exactly as before.
#include "frame_format/line_digits.h"

#include "frame_format/text_lines.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace
{

// The fast time line writes the three decimals of the milliseconds and zeros after them.
static_assert(TIME_LINE_DECIMALS >= 3, "the time line shows at least the milliseconds");

// Below this the unit in the last place of a double is at most 2^-20 s.
constexpr double FAST_TIME_LIMIT = 4294967296.0;

// The decimal digits of value at the end of a 20-character buffer; returns where they start.
char *digits_of(uint64_t value, char *end)
{
    do {
        *--end = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    return end;
}

// Copies the line as snprintf would: as much as fits, terminated, and its full length returned.
int copy_line(char *out, size_t capacity, const char *line, size_t length)
{
    if (capacity > 0) {
        const size_t copied = length < capacity ? length : capacity - 1;
        std::memcpy(out, line, copied);
        out[copied] = '\0';
    }
    return static_cast<int>(length);
}

// Writes the label and the blank after it at the start of line; returns their length.
size_t start_line(char *line, const char *label)
{
    const size_t length = std::strlen(label);
    std::memcpy(line, label, length);
    line[length] = ' ';
    return length + 1;
}

} // namespace

int write_frame_line(char *out, size_t capacity, int32_t frame_count)
{
    char line[48];
    size_t length = start_line(line, FRAME_LINE_LABEL);
    const int64_t value = frame_count;
    if (value < 0)
        line[length++] = '-';
    char digits[20];
    char *first = digits_of(static_cast<uint64_t>(value < 0 ? -value : value), digits + 20);
    const size_t count = static_cast<size_t>(digits + 20 - first);
    std::memcpy(line + length, first, count);
    length += count;
    line[length++] = '\n';
    return copy_line(out, capacity, line, length);
}

int write_time_line(char *out, size_t capacity, double frame_time)
{
    // Negative zero prints its sign; NaN, infinities and negative times go to printf too.
    if (std::signbit(frame_time) || !(frame_time < FAST_TIME_LIMIT))
        return std::snprintf(out, capacity, "%s %.*f", TIME_LINE_LABEL, TIME_LINE_DECIMALS,
                             frame_time);
    const double thousandths = std::floor(frame_time * 1000.0 + 0.5);
    const uint64_t milliseconds = static_cast<uint64_t>(thousandths);
    if (static_cast<double>(milliseconds) / 1000.0 != frame_time)
        return std::snprintf(out, capacity, "%s %.*f", TIME_LINE_LABEL, TIME_LINE_DECIMALS,
                             frame_time);

    char line[64];
    size_t length = start_line(line, TIME_LINE_LABEL);
    char digits[20];
    char *first = digits_of(milliseconds / 1000, digits + 20);
    const size_t count = static_cast<size_t>(digits + 20 - first);
    std::memcpy(line + length, first, count);
    length += count;
    const unsigned fraction = static_cast<unsigned>(milliseconds % 1000);
    line[length++] = '.';
    line[length++] = static_cast<char>('0' + fraction / 100);
    line[length++] = static_cast<char>('0' + fraction / 10 % 10);
    line[length++] = static_cast<char>('0' + fraction % 10);
    for (int zero = 3; zero < TIME_LINE_DECIMALS; ++zero)
        line[length++] = '0';
    return copy_line(out, capacity, line, length);
}
