#include "row_bands.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>

namespace hx {
namespace {

// Past two helpers the copies are bound by memory, not by threads.
constexpr size_t kMostHelpers = 2;
// Bands a thread's share is cut into, so that a helper slow to wake leaves
// little for the others to wait on.
constexpr size_t kBandsPerThread = 3;
// A name of their own tells the helpers from the host's threads in a
// debugger or in top.
constexpr char kHelperName[] = "hx-row-bands";

struct Pass {
    void (*band)(void*, size_t, size_t);
    void* context;
    size_t rows;
    size_t bands;
    size_t next = 0;  // the first band not yet taken
};

struct Pool {
    std::mutex mutex;
    std::condition_variable posted;  // helpers wait here for a pass
    std::condition_variable left;    // the caller waits here for its helpers
    Pass* pass = nullptr;            // open for helpers to join
    unsigned long generation = 0;    // passes posted so far
    size_t inside = 0;               // helpers working on the open pass
    bool started = false;            // the helpers were started (or tried)
    bool stopping = false;
    pthread_t helpers[kMostHelpers];
    size_t helperCount = 0;
};

// Never destroyed: the exit handler joins the helpers from it.
Pool& State() {
    alignas(Pool) static unsigned char storage[sizeof(Pool)];
    static Pool* pool = new (storage) Pool();
    return *pool;
}

// Takes the next band of the pass, under the lock; false when none is left.
bool TakeBand(Pass& p, size_t* first, size_t* count) {
    if (p.next >= p.bands) return false;
    const size_t b = p.next++;
    *first = p.rows * b / p.bands;
    *count = p.rows * (b + 1) / p.bands - *first;
    return true;
}

// Works bands of the pass until none is left. Called with the lock held;
// each band is worked without it.
void WorkBands(Pass& p, std::unique_lock<std::mutex>& lock) {
    size_t first = 0, count = 0;
    while (TakeBand(p, &first, &count)) {
        lock.unlock();
        if (count) p.band(p.context, first, count);
        lock.lock();
    }
}

void* RunHelper(void*) {
    pthread_setname_np(pthread_self(), kHelperName);
    Pool& pool = State();
    std::unique_lock<std::mutex> lock(pool.mutex);
    // Started before the first pass was posted: that one is theirs too.
    unsigned long seen = 0;
    for (;;) {
        pool.posted.wait(lock, [&] { return pool.stopping || (pool.pass && pool.generation != seen); });
        if (pool.stopping) return nullptr;
        seen = pool.generation;
        Pass& p = *pool.pass;
        ++pool.inside;
        WorkBands(p, lock);
        --pool.inside;
        pool.left.notify_all();
    }
}

// At exit, or when the library is unloaded: the helpers end before the code
// they run goes. A pass still under way is finished by its caller.
void StopHelpers() {
    Pool& pool = State();
    size_t count;
    {
        std::lock_guard<std::mutex> lock(pool.mutex);
        pool.stopping = true;
        count = pool.helperCount;
        pool.helperCount = 0;
    }
    pool.posted.notify_all();
    for (size_t i = 0; i < count; ++i) pthread_join(pool.helpers[i], nullptr);
}

// A child of fork has none of the helpers: its passes are worked by their
// callers. The lock is held across the fork so that the child's copy is
// consistent.
void BeforeFork() { State().mutex.lock(); }
void AfterForkInParent() { State().mutex.unlock(); }
void AfterForkInChild() {
    Pool& pool = State();
    pool.helperCount = 0;
    pool.inside = 0;
    pool.pass = nullptr;
    pool.mutex.unlock();
}

size_t HelpersWanted() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
    const size_t cpus = static_cast<size_t>(CPU_COUNT(&set));
    return cpus > 1 ? std::min(kMostHelpers, cpus - 1) : 0;
}

// Under the lock, once: starts the helpers the processors allow. They are
// born with the calling thread's processors and scheduling, and nothing of
// the caller's is changed.
void StartHelpers(Pool& pool) {
    pool.started = true;
    const size_t wanted = HelpersWanted();
    for (size_t i = 0; i < wanted; ++i) {
        if (pthread_create(&pool.helpers[pool.helperCount], nullptr, RunHelper, nullptr) != 0) break;
        ++pool.helperCount;
    }
    if (pool.helperCount == 0) return;
    std::atexit(StopHelpers);
    pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild);
}

}  // namespace

void InRowBands(size_t rows, size_t bytes, void (*band)(void*, size_t, size_t), void* context) {
    if (rows == 0) return;
    Pool& pool = State();
    std::unique_lock<std::mutex> lock(pool.mutex, std::defer_lock);
    const bool large = bytes >= kBandedBytes && rows > 1;
    if (large) {
        lock.lock();
        if (!pool.started && !pool.stopping) StartHelpers(pool);
    }
    // Another thread's pass holds the helpers, or there are none: this pass
    // is worked here whole.
    if (!large || pool.helperCount == 0 || pool.pass || pool.stopping) {
        if (lock.owns_lock()) lock.unlock();
        band(context, 0, rows);
        return;
    }
    Pass pass{band, context, rows, std::min(rows, (pool.helperCount + 1) * kBandsPerThread)};
    pool.pass = &pass;
    ++pool.generation;
    pool.posted.notify_all();
    WorkBands(pass, lock);
    // No helper joins once the pass is closed; those inside finish the
    // bands they took.
    pool.pass = nullptr;
    pool.left.wait(lock, [&] { return pool.inside == 0; });
}

size_t RowBandHelpers() {
    Pool& pool = State();
    std::lock_guard<std::mutex> lock(pool.mutex);
    return pool.helperCount;
}

}  // namespace hx
