// A thread of the writer's own that runs the jobs posted to it one at a
// time, in order. Its queue is bounded: Post waits while it is full, so a
// slow job holds the poster back instead of piling up work.
#pragma once

#include <cstddef>
#include <functional>

#include "bounded_worker.h"

namespace hx::media {

class JobThread {
public:
    // most_queued jobs may wait besides the one under way.
    explicit JobThread(size_t most_queued);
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
    BoundedWorker<std::function<void()>> worker_;
};

}  // namespace hx::media
