/*
 * Hands a recording's outcome from the callback to its waiter, and looks up one number in the
 * process's own status.
 */
#include "recording_completion.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace bench {

void OnFinished(void* context, const char* path) {
    auto* completion = static_cast<Completion*>(context);
    std::lock_guard<std::mutex> hold(completion->lock);
    completion->called = true;
    completion->ok = path != nullptr;
    // Notified under the lock, so the waiter cannot wake and destroy the Completion before this
    // call is done.
    completion->done.notify_all();
}

long StatusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t length = std::strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':')
            return std::atol(line.c_str() + length + 1);
    return -1;
}

}  // namespace bench
