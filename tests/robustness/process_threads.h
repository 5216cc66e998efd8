// The threads of the host's own process, for hosts that check what is left
// running when the library calls them back.
#pragma once

#include <dirent.h>

#include <chrono>
#include <thread>

namespace hx::robust {

// The threads of this process now, as /proc lists them; -1 when it cannot
// be read.
inline int ThreadsOfProcess() {
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return -1;
    int count = 0;
    while (const dirent* entry = readdir(tasks))
        if (entry->d_name[0] != '.') ++count;
    closedir(tasks);
    return count;
}

// The threads of the host before it records: counted once a thread has
// been started and joined, as run-time libraries such as ThreadSanitizer's
// start a helper thread of their own with the first one.
inline int ThreadsBeforeRecording() {
    std::thread([] {}).join();
    return ThreadsOfProcess();
}

// Waits up to limit for the process to have at most most threads, and
// returns the count last seen: a thread that has just been joined can still
// be listed for a moment.
inline int ThreadsSettledTo(int most, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    int count = ThreadsOfProcess();
    while (count > most && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        count = ThreadsOfProcess();
    }
    return count;
}

}  // namespace hx::robust
