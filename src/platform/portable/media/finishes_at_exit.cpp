#include "finishes_at_exit.h"

#include <pthread.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>

namespace hx::media {
namespace {

struct Pending {
    std::mutex mutex;
    std::condition_variable done;
    long count = 0;
    bool registered = false;
};

// Never destroyed: workers report into it while the process exits. Built in
// static storage, so that counting a finish can never fail for memory.
Pending& State() {
    alignas(Pending) static unsigned char storage[sizeof(Pending)];
    static Pending* pending = new (storage) Pending();
    return *pending;
}

// Set while this thread completes a finish: exit from its callback must not
// wait for that finish, which cannot end until the callback returns.
thread_local bool completing_here = false;

void WaitForPending() {
    Pending& p = State();
    std::unique_lock<std::mutex> lock(p.mutex);
    const long own = completing_here ? 1 : 0;
    p.done.wait_for(lock, FinishesAtExit::kLongestWait, [&] { return p.count <= own; });
}

// A child of fork has none of the workers, so nothing of theirs to wait for.
// The lock is held across the fork so that the child's copy is consistent.
void BeforeFork() { State().mutex.lock(); }
void AfterForkInParent() { State().mutex.unlock(); }
void AfterForkInChild() {
    State().count = 0;
    State().mutex.unlock();
}

}  // namespace

void FinishesAtExit::Expect() {
    Pending& p = State();
    std::lock_guard<std::mutex> lock(p.mutex);
    ++p.count;
    if (p.registered) return;
    p.registered = true;
    // Registered at the first finish, after the host's own start-up: exit
    // runs handlers in reverse order, so the wait comes before the host's
    // earlier handlers and static objects go, and callbacks still find them.
    // Registered from a shared library, the wait also runs when the library
    // is unloaded (its code must outlive the workers), and the fork
    // handlers are dropped then.
    std::atexit(WaitForPending);
    pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild);
}

FinishesAtExit::Completing::Completing() { completing_here = true; }

FinishesAtExit::Completing::~Completing() {
    Pending& p = State();
    {
        std::lock_guard<std::mutex> lock(p.mutex);
        if (p.count > 0) --p.count;  // a child of fork starts from none
        completing_here = false;
    }
    p.done.notify_all();
}

}  // namespace hx::media
