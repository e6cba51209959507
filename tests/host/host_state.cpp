// The stand-in as a whole: the fault list, the reset and the fixture every unit test derives from.
#include "host_standin.h"

#include <mutex>

#include "host_internal.h"

namespace
{

struct fault_state {
    std::mutex lock;
    std::vector<std::string> faults;
};

fault_state &faults()
{
    static fault_state state;
    return state;
}

} // namespace

// liblsl keeps allocations of its own until the process ends, which LeakSanitizer would report at
// the exit of every test that made an outlet; the plug-in's memory is checked by host_fixture.
// LeakSanitizer looks this hook up by name; without a sanitizer nothing calls it.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:liblsl.so\n";
}

// liblsl is not built with ThreadSanitizer, so the hand-over between its own threads (a sample
// queued by the caller, sent by its network thread) is invisible to it and would be reported as a
// race; reports whose stacks pass through liblsl are left out. ThreadSanitizer looks this hook up
// by name.
extern "C" const char *__tsan_default_suppressions()
{
    return "race:liblsl.so\n";
}

void host_record_fault(const std::string &text)
{
    std::lock_guard<std::mutex> guard(faults().lock);
    faults().faults.push_back(text);
}

std::vector<std::string> host_faults()
{
    std::lock_guard<std::mutex> guard(faults().lock);
    return faults().faults;
}

void reset_fault_service()
{
    std::lock_guard<std::mutex> guard(faults().lock);
    faults().faults.clear();
}

void host_reset()
{
    // Graphics first: destroying leftover buffers frees their data, which is memory bookkeeping.
    reset_graphics_service();
    reset_properties_service();
    reset_settings_service();
    reset_registration_service();
    reset_video_service();
    reset_frontend_service();
    reset_recording_output_service();
    reset_clock_service();
    reset_module_files_service();
    reset_websocket_service();
    reset_locale_service();
    reset_log_service();
    reset_fault_service();
}

void host_fixture::SetUp()
{
    host_reset();
    live_blocks_at_start = host_live_blocks();
}

void host_fixture::TearDown()
{
    EXPECT_EQ(host_live_blocks(), live_blocks_at_start)
        << "memory blocks from bmalloc were not freed with bfree";
    EXPECT_EQ(host_unreleased_outputs(), 0) << "outputs from the front end were not released";
    for (const std::string &fault : host_faults())
        ADD_FAILURE() << "host misuse: " << fault;
    for (const std::string &leftover : graphics_leftovers())
        ADD_FAILURE() << "graphics: " << leftover;
}
