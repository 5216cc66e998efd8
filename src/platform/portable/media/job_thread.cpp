#include "job_thread.h"

#include <utility>

namespace hx::media {

JobThread::JobThread(size_t most_queued) : worker_(most_queued + 1, [](std::function<void()>& job) { job(); }) {}

JobThread::~JobThread() { worker_.Stop(true); }

void JobThread::Post(std::function<void()> job) {
    worker_.Post(job);  // refused only once stopped, as this ends
}

void JobThread::Drain() { worker_.WaitUntilDone(); }

}  // namespace hx::media
