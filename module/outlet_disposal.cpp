// The outlet disposal thread: a queue of outlets that one worker destroys in order.
#include "module/outlet_disposal.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include <obs-module.h>

namespace
{

struct disposal_state {
    std::mutex lock;
    std::condition_variable wake;
    std::condition_variable drained;
    std::deque<lsl_outlet> queue;
    // Outlets taken off the queue and not yet destroyed.
    int in_hand = 0;
    bool stopping = false;
    // Set from the module's unload to its next load: a host that destroys sources after unloading
    // the module (libobs 32 at shutdown, with a scene left in its canvas) would otherwise start a
    // thread that nobody joins before the process ends.
    bool closed = false;
    std::thread worker;

    ~disposal_state()
    {
        // Normally joined at unload already; a process that never unloads the module (a test
        // executable) must not end with a joinable thread.
        stop_outlet_disposal();
    }
};

disposal_state &disposal()
{
    static disposal_state state;
    return state;
}

void destroy_now(lsl_outlet outlet)
{
    lsl_destroy_outlet(outlet);
    blog(LOG_INFO, "LSL outlet destroyed");
}

void run_disposal()
{
    disposal_state &state = disposal();
    std::unique_lock<std::mutex> guard(state.lock);
    for (;;) {
        state.wake.wait(guard, [&state] { return state.stopping || !state.queue.empty(); });
        if (state.queue.empty())
            return;
        lsl_outlet outlet = state.queue.front();
        state.queue.pop_front();
        state.in_hand++;
        guard.unlock();
        destroy_now(outlet);
        guard.lock();
        state.in_hand--;
        if (state.queue.empty() && state.in_hand == 0)
            state.drained.notify_all();
    }
}

} // namespace

void dispose_outlet(lsl_outlet outlet)
{
    if (!outlet)
        return;
    disposal_state &state = disposal();
    {
        std::lock_guard<std::mutex> guard(state.lock);
        if (!state.worker.joinable() && !state.stopping && !state.closed) {
            try {
                state.worker = std::thread(run_disposal);
            } catch (const std::system_error &) {
                // Falls through to the caller's thread below.
            }
        }
        if (state.worker.joinable() && !state.stopping) {
            state.queue.push_back(outlet);
            state.wake.notify_one();
            return;
        }
    }
    destroy_now(outlet);
}

void finish_outlet_disposal()
{
    disposal_state &state = disposal();
    std::unique_lock<std::mutex> guard(state.lock);
    state.drained.wait(guard, [&state] { return state.queue.empty() && state.in_hand == 0; });
}

void open_outlet_disposal()
{
    disposal_state &state = disposal();
    std::lock_guard<std::mutex> guard(state.lock);
    state.closed = false;
}

void close_outlet_disposal()
{
    stop_outlet_disposal();
    disposal_state &state = disposal();
    std::lock_guard<std::mutex> guard(state.lock);
    state.closed = true;
}

void stop_outlet_disposal()
{
    disposal_state &state = disposal();
    std::thread worker;
    {
        std::lock_guard<std::mutex> guard(state.lock);
        if (!state.worker.joinable())
            return;
        state.stopping = true;
        state.wake.notify_one();
        worker = std::move(state.worker);
    }
    // The worker empties the queue before it ends.
    worker.join();
    std::lock_guard<std::mutex> guard(state.lock);
    state.stopping = false;
}
