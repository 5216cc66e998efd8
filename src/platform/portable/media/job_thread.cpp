#include "job_thread.h"

#include <new>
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
        } catch (const std::bad_alloc&) {
            unstartable_ = true;
        }
    }
    if (!unstartable_) {
        changed_.wait(lock, [&] { return jobs_.size() < most_queued_; });
        try {
            jobs_.push_back(std::move(job));
            lock.unlock();
            changed_.notify_all();
            return;
        } catch (const std::bad_alloc&) {
            // No room to queue it: it runs here, once every job before it
            // has run, so that the order still holds.
            changed_.wait(lock, [&] { return jobs_.empty() && !running_; });
        }
    }
    lock.unlock();
    job();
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
