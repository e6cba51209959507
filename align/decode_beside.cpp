#include "align/decode_beside.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace
{

// Frames decoded ahead of the reading: enough to ride out a slow frame of either side, few
// enough that the held pictures stay in the cache's neighbourhood.
constexpr size_t FRAMES_AHEAD = 3;

struct handoff {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<decoded_frame> frames;
    bool has_info = false;
    video_info info{};
    // The reader has taken and finished every frame handed over so far.
    bool idle = true;
    bool stop = false;
    bool finished = false;
};

} // namespace

bool decode_video_beside(const std::string &path,
                         const std::function<void(const video_info &)> &on_info,
                         const std::function<bool(const decoded_frame &)> &on_frame,
                         bool &truncated, std::string &error, const key_frame_scan *scan)
{
    handoff shared;
    // Touched by the decoding thread only: the hooks below run while the reader waits.
    bool in_step = scan && scan->scanning();
    key_frame_scan stepped{};
    if (scan) {
        stepped.scanning = scan->scanning;
        stepped.on_skipped = scan->on_skipped;
        stepped.on_rewind = [&](int64_t index) {
            scan->on_rewind(index);
            in_step = false;
        };
    }
    bool decoded = false;
    bool cut = false;
    std::string failure;

    std::thread decoder([&]() {
        auto hand_info = [&](const video_info &info) {
            std::lock_guard<std::mutex> hold(shared.lock);
            shared.info = info;
            shared.has_info = true;
            shared.changed.notify_all();
        };
        auto hand_frame = [&](const decoded_frame &frame) {
            std::unique_lock<std::mutex> hold(shared.lock);
            // A frame whose planes could not be held is read before the decoder reuses them.
            const bool wait_for_it = in_step || !frame.planes_owner;
            shared.changed.wait(
                hold, [&]() { return shared.stop || shared.frames.size() < FRAMES_AHEAD; });
            if (shared.stop)
                return false;
            shared.frames.push_back(frame);
            shared.idle = false;
            shared.changed.notify_all();
            if (wait_for_it)
                shared.changed.wait(hold, [&]() { return shared.stop || shared.idle; });
            return !shared.stop;
        };
        decoded =
            decode_video(path, hand_info, hand_frame, cut, failure, scan ? &stepped : nullptr);
        std::lock_guard<std::mutex> hold(shared.lock);
        shared.finished = true;
        shared.changed.notify_all();
    });

    bool info_told = false;
    std::unique_lock<std::mutex> hold(shared.lock);
    for (;;) {
        shared.changed.wait(hold, [&]() {
            return shared.finished || !shared.frames.empty() || (shared.has_info && !info_told);
        });
        if (shared.has_info && !info_told) {
            info_told = true;
            const video_info info = shared.info;
            hold.unlock();
            on_info(info);
            hold.lock();
            continue;
        }
        if (shared.frames.empty()) {
            if (shared.finished)
                break;
            continue;
        }
        const decoded_frame frame = shared.frames.front();
        shared.frames.pop_front();
        shared.changed.notify_all();
        bool go_on = true;
        if (!shared.stop) {
            hold.unlock();
            go_on = on_frame(frame);
            hold.lock();
        }
        if (!go_on)
            shared.stop = true;
        if (shared.frames.empty())
            shared.idle = true;
        shared.changed.notify_all();
    }
    hold.unlock();
    decoder.join();
    truncated = cut;
    if (!failure.empty())
        error = failure;
    return decoded;
}
