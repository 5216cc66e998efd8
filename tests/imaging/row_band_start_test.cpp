// Helpers for row bands that the system refuses to start: a pass is then
// worked with those that did start, or by its caller alone, and gives the
// same bytes.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <vector>

#include "kernels/row_copy.h"
#include "row_bands.h"

namespace {

// Thread starts still allowed before every later start of this program's
// own code is refused; negative: none refused. Threads of the standard
// library or the test framework are never refused.
std::atomic<int> startsAllowed{-1};
std::atomic<int> refusals{0};

bool InThisProgram(void* (*routine)(void*)) {
    Dl_info routineInfo{}, programInfo{};
    return dladdr(reinterpret_cast<void*>(routine), &routineInfo) != 0 &&
           dladdr(reinterpret_cast<void*>(&InThisProgram), &programInfo) != 0 &&
           routineInfo.dli_fbase == programInfo.dli_fbase;
}

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*routine)(void*),
                              void* argument) {
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const Create next = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    if (startsAllowed.load() >= 0 && InThisProgram(routine) && startsAllowed.fetch_sub(1) <= 0) {
        ++refusals;
        return EAGAIN;
    }
    return next(thread, attributes, routine, argument);
}

namespace {

size_t ThreadsInPass(size_t rows) {
    const size_t rowBytes = 16384;
    std::vector<uint8_t> from(rows * rowBytes), to(rows * rowBytes);
    std::mt19937 rng(7);
    for (auto& b : from) b = static_cast<uint8_t>(rng());
    std::mutex mutex;
    std::set<pthread_t> threads;
    auto band = [&](size_t first, size_t count) {
        hx::kernels::CopyRows(from.data() + first * rowBytes, rowBytes, to.data() + first * rowBytes, rowBytes,
                              rowBytes, count);
        std::lock_guard<std::mutex> lock(mutex);
        threads.insert(pthread_self());
    };
    hx::InRowBands(rows, from.size(), band);
    EXPECT_EQ(0, std::memcmp(to.data(), from.data(), to.size()));
    return threads.size();
}

TEST(RowBandStart, NoHelperStartingLeavesThePassToItsCaller) {
    startsAllowed = 0;
    EXPECT_EQ(1u, ThreadsInPass(2160));
    EXPECT_EQ(1, refusals.load());  // the first refusal ends the pass's starts
    startsAllowed = 0;
    EXPECT_EQ(1u, ThreadsInPass(2160));
    EXPECT_EQ(2, refusals.load());  // each pass asks for its own helpers
    EXPECT_EQ(0u, hx::RowBandHelpers());
}

TEST(RowBandStart, ThePassIsSharedWithTheHelpersThatStarted) {
    cpu_set_t mask;
    ASSERT_EQ(0, sched_getaffinity(0, sizeof mask, &mask));
    if (CPU_COUNT(&mask) < 3) GTEST_SKIP() << "fewer than three processors: at most one helper is wanted";
    startsAllowed = 1;
    ThreadsInPass(2160);
    EXPECT_EQ(1, refusals.load());
    EXPECT_EQ(1u, hx::RowBandHelpers());
}

}  // namespace
