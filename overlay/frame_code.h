// The frame code: a QR symbol of the frame's payload (frame_format/frame_code_payload.h) drawn
// under the text. The overlay encodes and draws it; kelvane-align reads it with a QR reader.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame_format/frame_code_payload.h"

// QR version 2 and its side in modules; the quiet zone QR asks for on every side.
constexpr int FRAME_CODE_QR_VERSION = 2;
constexpr uint32_t FRAME_CODE_MODULES = 25;
constexpr uint32_t FRAME_CODE_QUIET_MODULES = 4;
constexpr uint32_t FRAME_CODE_SPAN_MODULES = FRAME_CODE_MODULES + 2 * FRAME_CODE_QUIET_MODULES;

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
