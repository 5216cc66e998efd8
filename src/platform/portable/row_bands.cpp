#include "row_bands.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace hx {
namespace {

// Past two helpers the copies are bound by memory, not by threads.
constexpr size_t kMostHelpers = 2;
// Bands a thread's share is cut into, so that a helper slow to start leaves
// little for the others to wait on.
constexpr size_t kBandsPerThread = 3;
// The bands' kernels need little stack; a host's large default would be
// mapped for every helper.
constexpr size_t kHelperStack = size_t{256} << 10;
// A name of their own tells the helpers from the host's threads in a
// debugger or in top.
constexpr char kHelperName[] = "hx-row-bands";

struct Pass {
    std::mutex mutex;
    void (*band)(void*, size_t, size_t) = nullptr;
    void* context = nullptr;
    size_t rows = 0;
    size_t bands = 0;
    size_t next = 0;  // the first band not yet taken
};

// Works bands of the pass until none is left.
void WorkBands(Pass& p) {
    for (;;) {
        size_t first, count;
        {
            std::lock_guard<std::mutex> lock(p.mutex);
            if (p.next >= p.bands) return;
            const size_t b = p.next++;
            first = p.rows * b / p.bands;
            count = p.rows * (b + 1) / p.bands - first;
        }
        if (count) p.band(p.context, first, count);
    }
}

void* RunHelper(void* pass) {
    pthread_setname_np(pthread_self(), kHelperName);
    WorkBands(*static_cast<Pass*>(pass));
    return nullptr;
}

size_t HelpersWanted() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
    const size_t cpus = static_cast<size_t>(CPU_COUNT(&set));
    return cpus > 1 ? std::min(kMostHelpers, cpus - 1) : 0;
}

std::atomic<size_t> lastHelpers{0};

}  // namespace

void InRowBands(size_t rows, size_t bytes, void (*band)(void*, size_t, size_t), void* context) {
    if (rows == 0) return;
    const size_t wanted = bytes >= kBandedBytes && rows > 1 ? HelpersWanted() : 0;
    if (wanted == 0) {
        band(context, 0, rows);
        return;
    }
    Pass pass;
    pass.band = band;
    pass.context = context;
    pass.rows = rows;
    pass.bands = std::min(rows, (wanted + 1) * kBandsPerThread);
    // The helpers live for this pass only, so none is left once the call
    // returns; they are born with the calling thread's processors and
    // scheduling, and nothing of the caller's is changed.
    pthread_attr_t attributes;
    const bool sized = pthread_attr_init(&attributes) == 0;
    if (sized) pthread_attr_setstacksize(&attributes, kHelperStack);
    pthread_t helpers[kMostHelpers];
    size_t started = 0;
    while (started < wanted &&
           pthread_create(&helpers[started], sized ? &attributes : nullptr, RunHelper, &pass) == 0)
        ++started;
    if (sized) pthread_attr_destroy(&attributes);
    lastHelpers.store(started);
    WorkBands(pass);
    for (size_t i = 0; i < started; ++i) pthread_join(helpers[i], nullptr);
}

size_t RowBandHelpers() { return lastHelpers.load(); }

}  // namespace hx
