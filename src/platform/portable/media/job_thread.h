// A thread of the writer's own that runs the jobs posted to it one at a
// time, in order. Its queue is bounded: Post waits while it is full, so a
// slow job holds the poster back instead of piling up work.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace hx::media {

class JobThread {
public:
    explicit JobThread(size_t most_queued) : most_queued_(most_queued) {}
    // Runs what is still queued, then ends the thread.
    ~JobThread();
    JobThread(const JobThread&) = delete;
    JobThread& operator=(const JobThread&) = delete;

    // The thread starts with the first job. Where it cannot be started, or
    // there is no memory to queue the job, the job runs on the caller's
    // thread instead, after those queued before it: slower, not wrong.
    // Jobs must not throw.
    void Post(std::function<void()> job);
    // Waits until every job posted so far has run. What those jobs wrote
    // is then visible to the caller.
    void Drain();

private:
    void Loop();

    const size_t most_queued_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> jobs_;
    bool running_ = false;  // a job is off the queue and under way
    bool stop_ = false;
    bool unstartable_ = false;
    std::thread thread_;
};

}  // namespace hx::media
