// The host's monotonic clock (os_gettime_ns). A test moves it on by hand, so that what the plug-in
// does after some seconds of host time can be shown without waiting for them.
#include "host_standin.h"

#include <atomic>

#include <util/platform.h>

#include "host_internal.h"

namespace
{

// Starts well above zero, as a host's clock that has run since boot does.
constexpr uint64_t CLOCK_START_NS = 1000000000000ull;

std::atomic<uint64_t> clock_ns{CLOCK_START_NS};

} // namespace

uint64_t os_gettime_ns(void)
{
    return clock_ns.load();
}

void host_advance_clock(uint64_t nanoseconds)
{
    clock_ns += nanoseconds;
}

void reset_clock_service()
{
    clock_ns = CLOCK_START_NS;
}
