// The few host services the overlay's glyph cache calls, for a program that runs without the host:
// memory from the C heap, log lines to stderr, and a graphics layer that has nothing to upload to.
// The cache's atlas pixels stay in memory, which is all the reader needs.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include <obs-module.h>

extern "C" {

void *bmalloc(size_t size)
{
    return std::malloc(size ? size : 1);
}

void bfree(void *ptr)
{
    std::free(ptr);
}

void blog(int log_level, const char *format, ...)
{
    if (log_level > LOG_WARNING)
        return;
    std::va_list arguments;
    va_start(arguments, format);
    std::fputs("kelvane-align: ", stderr);
    std::vfprintf(stderr, format, arguments);
    std::fputc('\n', stderr);
    va_end(arguments);
}

void obs_enter_graphics(void) {}

void obs_leave_graphics(void) {}

// A non-null handle that is never dereferenced: the cache only checks and replaces it.
gs_texture_t *gs_texture_create(uint32_t, uint32_t, enum gs_color_format, uint32_t,
                                const uint8_t **, uint32_t)
{
    static char handle;
    return reinterpret_cast<gs_texture_t *>(&handle);
}

void gs_texture_destroy(gs_texture_t *) {}
}
