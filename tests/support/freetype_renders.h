// How often the plug-in (or a test) asked FreeType to render a glyph: the overlay tests' executable
// wraps FT_Render_Glyph at link time and forwards every call to the real library.
#pragma once

#include <cstddef>

size_t freetype_renders();
