// A stand-in for liblsl's lsl_push_sample_dtp that faults, preloaded into the real host by the
// crash-report test only: the plug-in's tick calls it on the first frame with an outlet, so the
// host dies with the plug-in on the crashing thread's stack, as a fault of ours would.
#include <cstdint>

extern "C" __attribute__((visibility("default"))) std::int32_t
lsl_push_sample_dtp(void *, const double *, double, std::int32_t)
{
    // A read from the first page, which is never mapped: a real SIGSEGV, not a raised one.
    auto *page_zero = reinterpret_cast<volatile std::int32_t *>(static_cast<std::uintptr_t>(16));
    return *page_zero;
}
