#include "x265_params.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "address_space.h"

namespace hx::media {
namespace {

// Threads of the writer's own that start beside the encoder's: its worker,
// the sound encoder's and the colour converter's.
constexpr size_t kWriterThreads = 3;
// What libx265 keeps per 4:2:0 picture it holds (samples, analysis,
// reconstruction, lookahead), and pictures enough for its frame threads,
// lookahead and references, with room to spare.
constexpr size_t kHeldPictures = 96;

std::mutex choosing;  // a promise is weighed against all the others
size_t promised = 0;  // to the encoders open now

// Whether so many more threads can start now: they are started, kept until
// all have, and ended (a process at its limit of tasks starts none).
bool ThreadsCanStart(int count) {
    std::mutex mutex;
    std::condition_variable all_started;
    bool go = false;
    std::vector<std::thread> started;
    bool all = true;
    try {
        started.reserve(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i)
            started.emplace_back([&] {
                std::unique_lock<std::mutex> lock(mutex);
                all_started.wait(lock, [&] { return go; });
            });
    } catch (const std::system_error&) {
        all = false;
    } catch (const std::bad_alloc&) {
        all = false;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        go = true;
    }
    all_started.notify_all();
    for (std::thread& t : started) t.join();
    return all;
}

}  // namespace

X265Params::~X265Params() {
    std::lock_guard<std::mutex> lock(choosing);
    promised -= promised_;
}

bool X265Params::Choose(int width, int height, int pool, int frame_threads) {
    // Its lookahead's cutree pass writes past its own buffers for pictures
    // narrower than 64 samples.
    const char* cutree = width < 64 ? ":cutree=0" : "";
    const size_t pictures =
        kHeldPictures * static_cast<size_t>(width) * static_cast<size_t>(height) * 3 / 2;
    const size_t thread = ThreadFootprint();
    auto room = [&](int threads) { return pictures + thread * (static_cast<size_t>(threads) + kWriterThreads); };

    std::lock_guard<std::mutex> lock(choosing);
    size_t needed = room(pool + frame_threads);
    int threads = pool + frame_threads;
    if (AddressSpaceAvailable(promised + needed)) {
        std::snprintf(text_, sizeof text_, "log-level=error:pools=%d:frame-threads=%d%s", pool, frame_threads,
                      cutree);
    } else {
        // Without a pool libx265 never reaches the NUMA helper.
        int fitting = frame_threads;
        while (fitting > 0 && !AddressSpaceAvailable(promised + room(fitting))) --fitting;
        if (fitting == 0) return false;
        needed = room(fitting);
        threads = fitting;
        std::snprintf(text_, sizeof text_, "log-level=error:pools=none:frame-threads=%d%s", fitting, cutree);
    }
    // Its lookahead's thread too.
    if (!ThreadsCanStart(threads + 1)) return false;
    promised_ = needed;
    promised += needed;
    return true;
}

}  // namespace hx::media
