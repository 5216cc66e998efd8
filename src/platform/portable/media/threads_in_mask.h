// The threads an encoder library starts while it opens, kept to the
// processors of the thread that opened it. libx265 moves its workers onto
// every processor of their NUMA node, whatever mask the process was given.
// Only the library's threads are touched: a host thread that started
// meanwhile, and pinned itself anywhere, is left where it is.
#pragma once

#include <sched.h>

#include <cstddef>

namespace hx::media {

class ThreadsInMask {
public:
    // Runs open(context) and returns its result; what it throws is thrown
    // here. Where the calling thread may not run on every processor, open
    // runs on a short-lived thread of its own, which starts on the caller's
    // processors and carries a name no other thread has: the threads the
    // library starts there inherit it, which tells them from the host's.
    // Those that left the caller's processors are put back. Where that
    // thread cannot start, open runs on the caller's thread and no thread
    // is moved.
    int Open(int (*open)(void*), void* context);
    template <class Open_>
    int Open(Open_& open) {
        return Open([](void* f) { return (*static_cast<Open_*>(f))(); }, &open);
    }
    // Called once a picture: looks again now and then over the first
    // pictures, for threads that had not run yet when the library opened.
    void Watch();

private:
    void WaitUntilStartedRest() const;
    // Puts the library's threads, those that carry the name, back on the
    // mask; how many there are.
    size_t Restore() const;

    bool active_ = false;  // the mask leaves out some of the machine's processors
    cpu_set_t mask_;
    char name_[16] = {};  // of the opening thread, and of those started from it
    unsigned pictures_ = 0;
};

}  // namespace hx::media
