// The FreeType library that all instances share, and the lock that makes sharing it safe.
#include "module/module.h"

FT_Library font_library = nullptr;
bool font_library_ready = false;
std::mutex font_library_mutex;

namespace
{

// Faces opened on font_library and not yet closed: each one still points into the library.
long live_faces = 0;
// The module has unloaded while faces were open; the last face to close releases the library.
bool release_pending = false;

// Called with font_library_mutex held.
void release_library()
{
    FT_Done_FreeType(font_library);
    font_library = nullptr;
    font_library_ready = false;
    release_pending = false;
}

} // namespace

bool start_font_library()
{
    std::lock_guard<std::mutex> lock(font_library_mutex);
    // A library kept alive for the faces of a previous load serves the new load as well.
    release_pending = false;
    if (!font_library_ready) {
        // The error code is not needed: a library that did not come up stays null.
        FT_Init_FreeType(&font_library);
        if (font_library)
            font_library_ready = true;
    }
    return font_library_ready;
}

void stop_font_library()
{
    std::lock_guard<std::mutex> lock(font_library_mutex);
    if (!font_library_ready)
        return;
    // Some hosts destroy the sources left in a scene after unloading the modules (libobs 32 at
    // shutdown); their faces are closed later and must find their library still there.
    if (live_faces > 0)
        release_pending = true;
    else
        release_library();
}

bool font_library_available()
{
    std::lock_guard<std::mutex> lock(font_library_mutex);
    return font_library != nullptr;
}

FT_Error open_font_face(const char *path, FT_Long face_index, FT_Face *face)
{
    std::lock_guard<std::mutex> lock(font_library_mutex);
    if (!font_library) {
        *face = nullptr;
        return FT_Err_Invalid_Library_Handle;
    }
    const FT_Error error = FT_New_Face(font_library, path, face_index, face);
    if (!error && *face)
        live_faces++;
    return error;
}

void close_font_face(FT_Face face)
{
    std::lock_guard<std::mutex> lock(font_library_mutex);
    if (!face)
        return;
    FT_Done_Face(face);
    live_faces--;
    if (live_faces == 0 && release_pending)
        release_library();
}
