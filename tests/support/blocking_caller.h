// A call made on a thread of its own, for tests of queues and workers that
// must tell a call that waits from one that returns.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include "process_threads.h"

namespace hx::test {

// Waits up to 10 s for the condition; whether it came.
template <class Condition>
bool Eventually(Condition condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Runs a call on a thread of its own, and tells when it returned or is
// blocked in it: the thread does nothing else that could wait.
class Caller {
public:
    template <class Call>
    explicit Caller(Call call)
        : thread_([this, call] {
              tid_ = ThisThread();
              call();
              returned_ = true;
          }) {}
    ~Caller() { thread_.join(); }
    bool returned() const { return returned_; }
    // Waits until the call has returned or blocks; whether it blocks.
    bool Blocks() const {
        bool asleep = false;
        Eventually([&] {
            if (returned_) return true;
            asleep = tid_ != 0 && ThreadAsleep(tid_);
            return asleep;
        });
        return asleep;
    }
    // Waits until the call has returned; whether it did.
    bool Returns() const {
        return Eventually([&] { return returned_.load(); });
    }

private:
    std::atomic<pid_t> tid_{0};
    std::atomic<bool> returned_{false};
    std::thread thread_;
};

}  // namespace hx::test
