// The frame code's payload: fixed-width decimal fields and their check.
#include "frame_format/frame_code_payload.h"

#include <cmath>

namespace
{

// With the format digit these widths fill the checked part, 1 + 10 + 13 + 13 = 37, and the check
// brings the payload to 47, so a changed width must change the header's lengths too.
constexpr size_t FRAME_NUMBER_DIGITS = 10;
constexpr size_t MILLISECOND_DIGITS = 13;
// The largest 32-bit check, 4294967295, has ten digits.
constexpr size_t CHECK_DIGITS = 10;

// Writes value as exactly digits decimal digits, keeping the lowest ones if it has more.
char *write_digits(char *out, int64_t value, size_t digits)
{
    uint64_t rest = value < 0 ? 0 : static_cast<uint64_t>(value);
    // Filling from the right pads with leading zeros: 42 in ten digits becomes 0000000042.
    for (size_t i = digits; i > 0; --i) {
        out[i - 1] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    }
    return out + digits;
}

// Leaves *value alone on failure; the widths used here, at most 13 digits, cannot overflow
// int64_t.
bool read_digits(const char *text, size_t digits, int64_t *value)
{
    int64_t result = 0;
    for (size_t i = 0; i < digits; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        result = result * 10 + (text[i] - '0');
    }
    *value = result;
    return true;
}

struct crc_table {
    uint32_t entries[256];
};

// Each entry is the remainder of one byte after eight shifts, so the checksum loop takes a whole
// byte per step. The subtraction gives an all-ones mask when the low bit is set, else zero.
constexpr crc_table make_crc_table()
{
    crc_table table{};
    for (uint32_t byte = 0; byte < 256; ++byte) {
        uint32_t crc = byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        table.entries[byte] = crc;
    }
    return table;
}

constexpr crc_table CRC_TABLE = make_crc_table();

} // namespace

int64_t frame_time_milliseconds(double frame_time)
{
    // frame_time was made as whole milliseconds divided by 1000.0; rounding undoes the division.
    if (!(frame_time > 0.0))
        return 0;
    // Truncating instead would lose a millisecond whenever the product lands just below the whole
    // number.
    return static_cast<int64_t>(std::llround(frame_time * 1000.0));
}

uint32_t frame_code_crc32(const char *data, size_t length)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i)
        crc = (crc >> 8) ^ CRC_TABLE.entries[(crc ^ static_cast<unsigned char>(data[i])) & 0xFFu];
    return ~crc;
}

void write_frame_code_payload(char *text, int64_t frame_number, int64_t run_id,
                              int64_t frame_time_ms)
{
    char *out = text;
    *out++ = FRAME_CODE_FORMAT;
    out = write_digits(out, frame_number, FRAME_NUMBER_DIGITS);
    out = write_digits(out, run_id, MILLISECOND_DIGITS);
    out = write_digits(out, frame_time_ms, MILLISECOND_DIGITS);
    // The checksum reads text from its start, so the 37 characters before it must already be
    // written.
    out = write_digits(out, frame_code_crc32(text, FRAME_CODE_CHECKED_LENGTH), CHECK_DIGITS);
    *out = '\0';
}

bool parse_frame_code_payload(const char *text, size_t length, frame_code_reading *reading)
{
    if (!text || length != FRAME_CODE_PAYLOAD_LENGTH || text[0] != FRAME_CODE_FORMAT)
        return false;
    int64_t check = 0;
    if (!read_digits(text + FRAME_CODE_CHECKED_LENGTH, CHECK_DIGITS, &check) ||
        check != static_cast<int64_t>(frame_code_crc32(text, FRAME_CODE_CHECKED_LENGTH)))
        return false;
    // Parsed into a local first, so a bad digit leaves the caller's *reading unchanged.
    frame_code_reading fields{};
    const char *field = text + 1;
    if (!read_digits(field, FRAME_NUMBER_DIGITS, &fields.frame_number) ||
        !read_digits(field + FRAME_NUMBER_DIGITS, MILLISECOND_DIGITS, &fields.run_id) ||
        !read_digits(field + FRAME_NUMBER_DIGITS + MILLISECOND_DIGITS, MILLISECOND_DIGITS,
                     &fields.frame_time_ms))
        return false;
    *reading = fields;
    return true;
}
