// The threads an encoder library starts while it opens, kept to the
// processors of the thread that opened it. libx265 moves its workers onto
// every processor of their NUMA node, whatever mask the process was given.
#pragma once

#include <sched.h>
#include <sys/types.h>

#include <cstddef>

namespace hx::media {

class ThreadsInMask {
public:
    // Notes the process's threads and the calling thread's processors,
    // before the library opens.
    void Before();
    // Takes the threads started since Before as the library's, and puts
    // any that left the processors back.
    void After();
    // Called once a picture: looks again now and then over the first
    // pictures, for threads that had not run yet when the library opened.
    void Watch();

    size_t started() const { return started_count_; }

private:
    void Restore();

    static constexpr size_t kMostThreads = 512;
    bool active_ = false;  // the mask leaves out some of the machine's processors
    cpu_set_t mask_;
    pid_t before_[kMostThreads];
    size_t before_count_ = 0;
    pid_t started_[kMostThreads];
    size_t started_count_ = 0;
    unsigned pictures_ = 0;
};

}  // namespace hx::media
