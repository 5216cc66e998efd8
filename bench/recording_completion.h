// What a benchmark host needs to wait for a recording's callback, and to read
// its own memory figures.
#pragma once

#include <condition_variable>
#include <mutex>

namespace bench {

struct Completion {
    std::mutex lock;
    std::condition_variable done;
    bool called = false;
    bool ok = false;
};

// The recording callback; context is a Completion.
void OnFinished(void* context, const char* path);

// A "Vm..." field of /proc/self/status in KiB, or -1.
long StatusKiB(const char* field);

}  // namespace bench
