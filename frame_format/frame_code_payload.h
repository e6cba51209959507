// The frame code's payload: what the QR symbol drawn under the text carries, so that
// kelvane-align reads the frame number, the run it belongs to and the frame's time exactly where
// the glyphs cannot be read. The overlay writes it, kelvane-align parses it.
//
// The payload is 47 decimal digits, which QR's numeric mode packs into version 2 (25 x 25
// modules) at error correction level Q (about 25 % of the symbol can be lost):
//
//   digit  0       payload format, FRAME_CODE_FORMAT
//   digits 1-10    frame number
//   digits 11-23   run id: the frame_time of frame 1 of the run in whole milliseconds
//   digits 24-36   frame_time of this frame in whole milliseconds
//   digits 37-46   CRC-32 of digits 0-36 (as ASCII), in decimal
//
// The run id is frame 1's own time, which every stream sample of frame 1 carries, so a recording
// of the stream knows each run's id without a field of its own.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr char FRAME_CODE_FORMAT = '1';
constexpr size_t FRAME_CODE_PAYLOAD_LENGTH = 47;
constexpr size_t FRAME_CODE_CHECKED_LENGTH = 37;

struct frame_code_reading {
    int64_t frame_number;
    int64_t run_id;
    int64_t frame_time_ms;
};

// A frame_time in seconds as the whole milliseconds it was made from (0 for a negative time).
int64_t frame_time_milliseconds(double frame_time);
// Writes the payload and a terminating NUL into text (FRAME_CODE_PAYLOAD_LENGTH + 1 bytes);
// negative fields are written as 0.
void write_frame_code_payload(char *text, int64_t frame_number, int64_t run_id,
                              int64_t frame_time_ms);
// True, with the fields, only for a payload of this format whose check matches.
bool parse_frame_code_payload(const char *text, size_t length, frame_code_reading *reading);
// CRC-32 (the IEEE polynomial, reflected, as zlib computes it).
uint32_t frame_code_crc32(const char *data, size_t length);
