#include "job_thread.h"

#include <system_error>
#include <utility>

namespace hx::media {

JobThread::~JobThread() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void JobThread::Post(std::function<void()> job) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!thread_.joinable() && !unstartable_) {
        try {
            thread_ = std::thread(&JobThread::Loop, this);
        } catch (const std::system_error&) {
            unstartable_ = true;
        }
    }
    if (unstartable_) {
        lock.unlock();
        job();
        return;
    }
    changed_.wait(lock, [&] { return jobs_.size() < most_queued_; });
    jobs_.push_back(std::move(job));
    lock.unlock();
    changed_.notify_all();
}

void JobThread::Drain() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return jobs_.empty() && !running_; });
}

void JobThread::Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return !jobs_.empty() || stop_; });
        if (jobs_.empty()) return;
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        running_ = true;
        lock.unlock();
        changed_.notify_all();  // room for a waiting poster
        job();
        job = nullptr;
        lock.lock();
        running_ = false;
        changed_.notify_all();
    }
}

}  // namespace hx::media
