// The FreeType calls that create and release the library and the faces, wrapped at link time
// (--wrap) so that a test can tell whether and how often the plug-in made them.
#include "unit_fixture.h"

#include <thread>

namespace
{

freetype_call_counts counts;
bool init_fails = false;

// The host calls instances from several threads, so each of these calls must hold the module's
// FreeType lock. Another thread can tell: it cannot take the lock while the caller holds it.
void note_whether_locked()
{
    bool taken = false;
    std::thread probe([&taken] {
        taken = font_library_mutex.try_lock();
        if (taken)
            font_library_mutex.unlock();
    });
    probe.join();
    if (taken)
        counts.calls_without_lock++;
}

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
    note_whether_locked();
    if (init_fails) {
        *library = nullptr;
        return FT_Err_Out_Of_Memory;
    }
    return __real_FT_Init_FreeType(library);
}

FT_Error __wrap_FT_Done_FreeType(FT_Library library)
{
    counts.library_releases++;
    note_whether_locked();
    counts.last_released_library = library;
    return __real_FT_Done_FreeType(library);
}

FT_Error __wrap_FT_New_Face(FT_Library library, const char *path, FT_Long face_index, FT_Face *face)
{
    note_whether_locked();
    const FT_Error error = __real_FT_New_Face(library, path, face_index, face);
    if (!error && *face)
        counts.faces_opened++;
    return error;
}

FT_Error __wrap_FT_Done_Face(FT_Face face)
{
    note_whether_locked();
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
