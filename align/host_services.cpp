// The host library's allocator and log, as far as the overlay's glyph code uses them, so that
// kelvane-align runs without the host installed: its code shares the plug-in's glyph atlas and
// line layout, which allocate and log through libobs.
#include <cstdarg>
#include <cstdlib>

#include <util/base.h>
#include <util/bmem.h>

namespace
{

void log_nowhere(int, const char *, va_list, void *) {}

log_handler_t log_handler = log_nowhere;
void *log_parameter = nullptr;

} // namespace

void *bmalloc(size_t size)
{
    // As the host's: never null for a size of 0.
    return std::malloc(size ? size : 1);
}

void *brealloc(void *pointer, size_t size)
{
    return std::realloc(pointer, size ? size : 1);
}

void bfree(void *pointer)
{
    std::free(pointer);
}

void base_set_log_handler(log_handler_t handler, void *parameter)
{
    log_handler = handler ? handler : log_nowhere;
    log_parameter = parameter;
}

void blog(int log_level, const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    log_handler(log_level, format, arguments, log_parameter);
    va_end(arguments);
}
