// One thread that works through jobs in the order they were posted,
// holding at most `capacity` of them (the one being worked on included): a
// post waits only while that many are outstanding. Where the thread cannot
// start, the jobs are worked by whoever posts them. The thread starts with
// the first post.
#pragma once

#include <pthread.h>
#include <sched.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace hx {

template <class Job>
class BoundedWorker {
public:
    // work runs on the worker thread, one job at a time; it must not throw.
    BoundedWorker(size_t capacity, std::function<void(Job&)> work)
        : capacity_(capacity ? capacity : 1), work_(std::move(work)) {}
    // For jobs that are calls (std::function<void()>): each is called.
    explicit BoundedWorker(size_t capacity) : BoundedWorker(capacity, [](Job& job) { job(); }) {}
    // Whatever is still queued is dropped: an owner that wants it worked
    // stops the worker with finish first.
    ~BoundedWorker() { Stop(false); }
    BoundedWorker(const BoundedWorker&) = delete;
    BoundedWorker& operator=(const BoundedWorker&) = delete;

    // Posts a job, waiting while the worker holds capacity jobs. Where the
    // thread cannot be started, or there is no memory to queue the job, the
    // job is worked here instead, on the caller's thread, once every job
    // posted before it is done: slower, not wrong. False when the worker has
    // stopped; the job is then left with the caller.
    bool Post(Job&& job) { return Post(job); }
    bool Post(Job& job) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (stopping_) return false;
        if (!thread_.joinable() && !unstartable_) {
            try {
                thread_ = std::thread([this] { Run(); });
            } catch (const std::system_error&) {
                unstartable_ = true;
            } catch (const std::bad_alloc&) {
                unstartable_ = true;
            }
        }
        if (!unstartable_) {
            changed_.wait(lock, [this] { return outstanding_ < capacity_; });
            try {
                jobs_.push_back(std::move(job));
                ++outstanding_;
                changed_.notify_all();
                return true;
            } catch (const std::bad_alloc&) {
                changed_.wait(lock, [this] { return outstanding_ == 0; });
            }
        }
        lock.unlock();
        work_(job);
        job = Job();
        return true;
    }

    // Has the thread, once started, run as batch work: the scheduler then
    // never lets it take the processor from the thread that woke it, such
    // as a host's thread that posted to it in the middle of its frame. Only
    // the worker's own thread is changed, never a caller working a job
    // itself. Before the first post.
    void RunAsBatch() { batch_ = true; }

    // Waits until a post would not wait.
    void WaitForRoom() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return outstanding_ < capacity_; });
    }
    // Waits until every job posted is done.
    void WaitUntilDone() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return outstanding_ == 0; });
    }

    // Ends the worker: with finish, after every job posted is done;
    // otherwise after the one under way, the rest dropped unworked. Later
    // posts are refused.
    void Stop(bool finish) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
            if (!finish) dropping_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) thread_.join();
        jobs_.clear();  // left by a worker that never started
    }

private:
    void Run() {
#if defined(SCHED_BATCH)
        if (batch_) {
            sched_param normal{};
            pthread_setschedparam(pthread_self(), SCHED_BATCH, &normal);  // advice: without it the work is the same
        }
#endif
        for (;;) {
            Job job;
            bool drop;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
                if (jobs_.empty()) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
                drop = dropping_;
            }
            if (!drop) work_(job);
            job = Job();  // what the job holds goes before the next one is taken
            {
                std::lock_guard<std::mutex> lock(mutex_);
                --outstanding_;
            }
            changed_.notify_all();
        }
    }

    const size_t capacity_;
    std::function<void(Job&)> work_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Job> jobs_;
    size_t outstanding_ = 0;  // posted and not yet done
    bool stopping_ = false;
    bool dropping_ = false;  // jobs still queued are let go unworked
    bool unstartable_ = false;  // the thread could not be started: jobs are worked by the caller
    bool batch_ = false;
    std::thread thread_;
};

}  // namespace hx
