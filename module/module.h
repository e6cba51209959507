// Module-wide state: the one FreeType library that every instance of the source shares.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H

// Null until the first instance initialises it.
extern FT_Library font_library;
// Set once font_library was initialised; only then is it released at unload.
extern bool font_library_ready;

// The host API version the module was designed for: 27.2.4.
constexpr unsigned int KELVANE_API_VERSION = (27u << 24) | (2u << 16) | 4u;
