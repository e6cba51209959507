// The FreeType library that all instances share, and the lock that makes sharing it safe.
#include "module/module.h"

FT_Library font_library = nullptr;
bool font_library_ready = false;
std::mutex font_library_mutex;

bool start_font_library()
{
    std::lock_guard<std::mutex> lock(font_library_mutex);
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
    if (font_library_ready) {
        FT_Done_FreeType(font_library);
        font_library = nullptr;
        font_library_ready = false;
    }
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
    return FT_New_Face(font_library, path, face_index, face);
}

void close_font_face(FT_Face face)
{
    std::lock_guard<std::mutex> lock(font_library_mutex);
    FT_Done_Face(face);
}
