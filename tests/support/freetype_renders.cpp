#include "freetype_renders.h"

#include <atomic>

#include <ft2build.h>
#include FT_FREETYPE_H

namespace
{

std::atomic<size_t> render_count{0};

} // namespace

size_t freetype_renders()
{
    return render_count.load();
}

// The linker sends every call of FT_Render_Glyph here and names the library's own __real_.
extern "C" FT_Error __real_FT_Render_Glyph(FT_GlyphSlot slot, FT_Render_Mode render_mode);

extern "C" FT_Error __wrap_FT_Render_Glyph(FT_GlyphSlot slot, FT_Render_Mode render_mode)
{
    ++render_count;
    return __real_FT_Render_Glyph(slot, render_mode);
}
