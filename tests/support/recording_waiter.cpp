/*
 * Callback stores a completion under the mutex and wakes the waiters, which recheck the count
 * under the same mutex.
 */
#include "recording_waiter.h"

namespace hx::test {

void RecordingWaiter::Callback(void* context, const char* path) {
    auto* self = static_cast<RecordingWaiter*>(context);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->completions_.push_back({path != nullptr, path ? path : "", std::this_thread::get_id()});
    self->arrived_.notify_all();
}

bool RecordingWaiter::WaitFor(size_t count, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The count covers completions since construction, so waiting for a second one takes 2, not 1.
    return arrived_.wait_for(lock, limit, [&] { return completions_.size() >= count; });
}

std::vector<Completion> RecordingWaiter::completions() {
    std::lock_guard<std::mutex> lock(mutex_);
    return completions_;
}

}  // namespace hx::test
