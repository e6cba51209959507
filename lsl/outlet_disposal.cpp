// The outlet disposal thread: a queue of outlets that one worker destroys in order.
#include "lsl/outlet_disposal.h"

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
    // Set from the module's unload until its next load: no thread is started then, outlets are
    // destroyed on the caller's thread.
    bool stopping = false;
    std::thread worker;
};

disposal_state &disposal()
{
    // Never destroyed: a destructor at process exit would run liblsl's shutdown of outlets after
    // liblsl's own static objects may be gone, and a joinable thread there ends the process. The
    // host unloads the module before it exits, which joins the thread.
    static disposal_state &state = *new disposal_state;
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
        if (!state.worker.joinable() && !state.stopping) {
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

void start_outlet_disposal()
{
    disposal_state &state = disposal();
    std::lock_guard<std::mutex> guard(state.lock);
    state.stopping = false;
}

void stop_outlet_disposal()
{
    disposal_state &state = disposal();
    std::thread worker;
    {
        std::lock_guard<std::mutex> guard(state.lock);
        state.stopping = true;
        if (!state.worker.joinable())
            return;
        state.wake.notify_one();
        worker = std::move(state.worker);
    }
    // The worker empties the queue before it ends.
    worker.join();
}
