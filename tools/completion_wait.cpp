#include "completion_wait.h"

namespace halvix_record {

void CompletionWait::Callback(void* context, const char* path) {
    auto* self = static_cast<CompletionWait*>(context);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->done_ = true;
    self->ok_ = path != nullptr;
    try {
        if (path) self->path_ = path;  // library storage, valid only during the call
    } catch (...) {
        // No exception may cross back into the library; the path is only shown.
    }
    self->arrived_.notify_all();
}

bool CompletionWait::Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    arrived_.wait(lock, [this] { return done_; });
    return ok_;
}

std::string CompletionWait::path() {
    std::lock_guard<std::mutex> lock(mutex_);
    return path_;
}

}  // namespace halvix_record
