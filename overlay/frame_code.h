// The frame code: a QR symbol drawn beside the text that carries the frame number, the run it
// belongs to and the frame's time, for kelvane-align to read exactly where the glyphs cannot be
// read. Shared by the overlay (which encodes and draws it) and kelvane-align (which parses it).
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
// QR version 2 and its side in modules; the quiet zone QR asks for on every side.
constexpr int FRAME_CODE_QR_VERSION = 2;
constexpr uint32_t FRAME_CODE_MODULES = 25;
constexpr uint32_t FRAME_CODE_QUIET_MODULES = 4;
constexpr uint32_t FRAME_CODE_SPAN_MODULES = FRAME_CODE_MODULES + 2 * FRAME_CODE_QUIET_MODULES;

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

// The mask every frame's symbol uses: decoders read the mask from the symbol, and one fixed mask
// spares the tick the scoring of all eight.
constexpr int FRAME_CODE_MASK = 4;
// The QR modules of a payload of at most 48 digits, row by row, 1 for dark; false for a payload
// that is not such digits.
bool encode_frame_code(const char *payload, uint8_t *modules);
bool encode_frame_code_with_mask(const char *payload, int mask, uint8_t *modules);
// The same symbol of the fixed mask as FRAME_CODE_MODULES rows of bits, bit c of a row for column
// c, 1 for dark: the form the overlay draws its runs of dark modules from.
bool encode_frame_code_rows(const char *payload, uint32_t *rows);
