// The FreeType calls that create and release the library and the faces, wrapped at link time
// (--wrap) so that a test can tell whether and how often the plug-in made them.
#include "unit_fixture.h"

namespace
{

freetype_call_counts counts;
bool init_fails = false;

} // namespace

extern "C" {

FT_Error __real_FT_Init_FreeType(FT_Library *library);
FT_Error __real_FT_Done_FreeType(FT_Library library);
FT_Error __real_FT_New_Face(FT_Library library, const char *path, FT_Long face_index,
                            FT_Face *face);
FT_Error __real_FT_Done_Face(FT_Face face);

FT_Error __wrap_FT_Init_FreeType(FT_Library *library)
{
    counts.library_inits++;
    if (init_fails) {
        *library = nullptr;
        return FT_Err_Out_Of_Memory;
    }
    return __real_FT_Init_FreeType(library);
}

FT_Error __wrap_FT_Done_FreeType(FT_Library library)
{
    counts.library_releases++;
    counts.last_released_library = library;
    return __real_FT_Done_FreeType(library);
}

FT_Error __wrap_FT_New_Face(FT_Library library, const char *path, FT_Long face_index, FT_Face *face)
{
    const FT_Error error = __real_FT_New_Face(library, path, face_index, face);
    if (!error && *face)
        counts.faces_opened++;
    return error;
}

FT_Error __wrap_FT_Done_Face(FT_Face face)
{
    if (face)
        counts.faces_released++;
    return __real_FT_Done_Face(face);
}

} // extern "C"

freetype_call_counts freetype_calls()
{
    return counts;
}

void reset_freetype_calls()
{
    counts = freetype_call_counts();
}

void fail_freetype_init(bool fail)
{
    init_fails = fail;
}
