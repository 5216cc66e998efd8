/*
 * Finds out whether count threads can exist at once by starting them, holding them all on a
 * condition variable, then releasing and joining them; a count of zero or less gives true.
 */
#include "thread_room.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace hx::media {

bool ThreadsCanStart(int count) {
    std::mutex mutex;
    std::condition_variable all_started;
    bool go = false;
    std::vector<std::thread> started;
    bool all = true;
    try {
        started.reserve(static_cast<size_t>(count > 0 ? count : 0));
        for (int i = 0; i < count; ++i)
            started.emplace_back([&] {
                std::unique_lock<std::mutex> lock(mutex);
                // A thread that ended early would make room for the next and spoil the result.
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
    // Needed after a failure too: destroying a joinable std::thread terminates the process.
    for (std::thread& t : started) t.join();
    return all;
}

}  // namespace hx::media
