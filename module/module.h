// Module-wide state: the one FreeType library that every instance of the source shares.
#pragma once

#include <mutex>

#include <ft2build.h>
#include FT_FREETYPE_H

// Null until the first instance initialises it.
extern FT_Library font_library;
// Set once font_library was initialised; only then is it released at unload.
extern bool font_library_ready;
// The host creates, updates and destroys instances on different threads (its remote-control or
// UI thread, its graphics thread, its destruction thread). FreeType lets threads share one
// library only while starting and releasing it and opening and closing faces are serialised;
// every such call holds this lock.
extern std::mutex font_library_mutex;

// Initialises font_library unless it is ready; false when FreeType gave no library.
bool start_font_library();
// Releases font_library if it was ever initialised, at once when no face is open, else when the
// last open face is closed: the library outlives every face made from it.
void stop_font_library();
// Whether there is a library to open faces with.
bool font_library_available();
// FT_New_Face on the shared library; an error when there is no library.
FT_Error open_font_face(const char *path, FT_Long face_index, FT_Face *face);
// FT_Done_Face of a face opened with open_font_face; closing the last face after
// stop_font_library releases the library.
void close_font_face(FT_Face face);

// The host API version the module was designed for: 27.2.4.
constexpr unsigned int KELVANE_API_VERSION = (27u << 24) | (2u << 16) | 4u;
