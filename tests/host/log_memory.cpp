// The host's log and allocator. Log lines are kept instead of printed; every block handed out is
// tracked by address so that leaks, double frees and foreign frees show up. The bookkeeping lives
// in the standard allocator, never in bmalloc, so that it does not count itself.
#include "host_standin.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include <util/base.h>
#include <util/bmem.h>

#include "host_internal.h"

namespace
{

// The lock covers every read and write of the lines, so threads may log while a test reads.
struct log_state {
    std::mutex lock;
    std::vector<host_log_line> lines;
};

// Built on first use, so a log call made during another file's static initialization finds it
// ready.
log_state &log_lines()
{
    static log_state state;
    return state;
}

// live_bytes stays equal to the sum of the sizes in blocks, so both change under one hold of the
// lock. The sizes are those asked for: a block of 0 bytes counts as a block but adds nothing.
struct memory_state {
    std::mutex lock;
    std::unordered_map<const void *, size_t> blocks;
    size_t live_bytes = 0;
};

memory_state &memory()
{
    static memory_state state;
    return state;
}

// Formats in two passes, the first only to learn the length. It runs on a copy because vsnprintf
// uses up the list it reads. "frame %d" with 12 measures 8, so the buffer gets 9 characters for
// the terminating zero and is cut back to 8.
std::string format_text(const char *format, va_list args)
{
    va_list measure;
    va_copy(measure, args);
    int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length < 0)
        return std::string();
    std::string text(static_cast<size_t>(length) + 1, '\0');
    std::vsnprintf(&text[0], text.size(), format, args);
    text.resize(static_cast<size_t>(length));
    return text;
}

// Never returns null: running out of memory ends the process. A request for 0 bytes is a fault but
// still gives a block that must be freed.
void *track_new_block(size_t size)
{
    if (size == 0)
        host_record_fault("bmalloc asked for 0 bytes (the host logs an error and allocates 1)");
    void *block = std::malloc(size ? size : 1);
    if (!block) {
        host_record_fault("out of memory");
        std::abort();
    }
    std::lock_guard<std::mutex> guard(memory().lock);
    memory().blocks[block] = size;
    memory().live_bytes += size;
    return block;
}

} // namespace

void blogva(int log_level, const char *format, va_list args)
{
    std::string text = format ? format_text(format, args) : std::string();
    // Seeing the plug-in's log while a test runs helps when a test hangs or crashes.
    static const bool echo = std::getenv("KELVANE_HOST_ECHO_LOG") != nullptr;
    // The variable is read once, at the first log call, so setting it later has no effect.
    if (echo)
        std::fprintf(stderr, "[host log %d] %s\n", log_level, text.c_str());
    std::lock_guard<std::mutex> guard(log_lines().lock);
    log_lines().lines.push_back(host_log_line{log_level, std::move(text)});
}

void blog(int log_level, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    blogva(log_level, format, args);
    va_end(args);
}

std::vector<host_log_line> host_log()
{
    std::lock_guard<std::mutex> guard(log_lines().lock);
    return log_lines().lines;
}

std::vector<std::string> host_log_texts()
{
    std::vector<std::string> texts;
    // The loop runs over a copy, so the lock is not held here.
    for (const host_log_line &line : host_log())
        texts.push_back(line.text);
    return texts;
}

std::vector<std::string> host_log_texts(int level)
{
    std::vector<std::string> texts;
    for (const host_log_line &line : host_log())
        if (line.level == level)
            texts.push_back(line.text);
    return texts;
}

void host_clear_log()
{
    std::lock_guard<std::mutex> guard(log_lines().lock);
    log_lines().lines.clear();
}

void reset_log_service()
{
    host_clear_log();
}

void *bmalloc(size_t size)
{
    return track_new_block(size);
}

void *brealloc(void *ptr, size_t size)
{
    if (!ptr)
        return track_new_block(size);
    if (size == 0)
        host_record_fault("brealloc asked for 0 bytes (the host logs an error and allocates 1)");
    // Held across realloc: once the old address is given up, another thread's malloc may return
    // it, and that thread must not enter it before the old entry is gone.
    std::lock_guard<std::mutex> guard(memory().lock);
    auto found = memory().blocks.find(ptr);
    if (found == memory().blocks.end()) {
        host_record_fault("brealloc of a pointer that is not a live bmalloc block");
        return nullptr;
    }
    void *moved = std::realloc(ptr, size ? size : 1);
    if (!moved) {
        host_record_fault("out of memory");
        std::abort();
    }
    // The old entry goes first because realloc may return the same address. Growing 100 bytes to
    // 160 in place takes off 100, erases, then enters 160; erasing last would drop the new entry.
    memory().live_bytes -= found->second;
    memory().blocks.erase(found);
    memory().blocks[moved] = size;
    memory().live_bytes += size;
    return moved;
}

void bfree(void *ptr)
{
    if (!ptr)
        return;
    {
        std::lock_guard<std::mutex> guard(memory().lock);
        auto found = memory().blocks.find(ptr);
        if (found != memory().blocks.end()) {
            memory().live_bytes -= found->second;
            // The entry goes before the memory, under the same lock, so a reused address cannot
            // lose its new entry.
            memory().blocks.erase(found);
            std::free(ptr);
            return;
        }
    }
    // Not freed: the pointer is not ours, and freeing it could corrupt the heap.
    host_record_fault("bfree of a pointer that is not a live bmalloc block (double or foreign "
                      "free)");
}

// A null source still gives a block of the full size, with its contents left unset.
void *bmemdup(const void *ptr, size_t size)
{
    void *copy = track_new_block(size);
    if (size && ptr)
        std::memcpy(copy, ptr, size);
    return copy;
}

long bnum_allocs(void)
{
    return static_cast<long>(host_live_blocks());
}

int base_get_alignment(void)
{
    return 32;
}

size_t host_live_blocks()
{
    std::lock_guard<std::mutex> guard(memory().lock);
    return memory().blocks.size();
}

size_t host_live_bytes()
{
    std::lock_guard<std::mutex> guard(memory().lock);
    return memory().live_bytes;
}

bool host_is_live_block(const void *p)
{
    std::lock_guard<std::mutex> guard(memory().lock);
    return memory().blocks.count(p) != 0;
}

// A live block of 0 bytes also gives 0; host_is_live_block tells the two apart.
size_t host_block_size(const void *p)
{
    std::lock_guard<std::mutex> guard(memory().lock);
    auto found = memory().blocks.find(p);
    return found == memory().blocks.end() ? 0 : found->second;
}
