// The frame code's vertices: a lattice made once per module size and place, and per frame only
// the indices of the quads that draw this frame's symbol. The tick writes the indices
// (overlay/frame_code.cpp), the render makes the lattice and uploads them
// (overlay/frame_code_drawing.cpp).
//
// Vertices 0 to 3 are the corners of the quiet zone's light square (top left, top right, bottom
// left, bottom right); then every corner of the symbol's modules, row by row, 26 to a row, dark.
// A run of dark modules in a row, carried down the rows below that have the same run, is one quad
// between four of those corners.
#pragma once

#include <cstdint>

#include "overlay/frame_code.h"

constexpr uint32_t FRAME_CODE_LATTICE_SIDE = FRAME_CODE_MODULES + 1;
constexpr uint32_t FRAME_CODE_LATTICE_FIRST_CORNER = 4;
constexpr uint32_t FRAME_CODE_LATTICE_VERTICES =
    FRAME_CODE_LATTICE_FIRST_CORNER + FRAME_CODE_LATTICE_SIDE * FRAME_CODE_LATTICE_SIDE;
static_assert(FRAME_CODE_LATTICE_VERTICES <= 0x10000, "16-bit indices reach every vertex");

// The lattice vertex at the top left corner of the module at row and column (either up to 25).
constexpr uint16_t frame_code_corner(uint32_t row, uint32_t column)
{
    return static_cast<uint16_t>(FRAME_CODE_LATTICE_FIRST_CORNER + row * FRAME_CODE_LATTICE_SIDE +
                                 column);
}

// The six indices of the quad between corners: two triangles, top left, top right, bottom left,
// then bottom left, top right, bottom right.
inline void write_frame_code_quad(uint16_t *indices, uint16_t top_left, uint16_t top_right,
                                  uint16_t bottom_left, uint16_t bottom_right)
{
    indices[0] = top_left;
    indices[1] = top_right;
    indices[2] = bottom_left;
    indices[3] = bottom_left;
    indices[4] = top_right;
    indices[5] = bottom_right;
}
