// Collects completion callbacks so a test can wait for them, with a time
// limit, instead of hanging when one is lost.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace hx::test {

struct Completion {
    bool hadPath = false;
    std::string path;
    std::thread::id thread;
};

class RecordingWaiter {
public:
    // Pass as the RecordingCallback with the waiter as context.
    static void Callback(void* context, const char* path);

    // Waits until count callbacks arrived; false on time-out.
    bool WaitFor(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(60));
    std::vector<Completion> completions();

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Completion> completions_;
};

}  // namespace hx::test
