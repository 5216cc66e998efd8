/*
 * Stands in for pthread_create: one flag arms a single refusal, the first matching call takes it
 * and sets the other, and other calls pass through.
 */
#include "failing_thread_start.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace hx::host {
namespace {

std::atomic<bool> refuse{false};
std::atomic<bool> refused{false};

bool InLibrary(void* (*routine)(void*)) {
    Dl_info info{};
    // An address dladdr cannot place counts as outside the library.
    if (dladdr(reinterpret_cast<void*>(routine), &info) == 0 || !info.dli_fname) return false;
    return std::strstr(info.dli_fname, "libhalvix") != nullptr;
}

}  // namespace

void RefuseNextLibraryThread() {
    // Cleared before arming, or a refusal made in between would be lost.
    refused = false;
    refuse = true;
}

bool LibraryThreadRefused() { return refused; }

}  // namespace hx::host

// Seen by the library (the build hides symbols by default).
extern "C" __attribute__((visibility("default"))) int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*routine)(void*),
                              void* argument) {
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const Create next = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    // The exchange comes last, so other starts leave the refusal armed and just one of several
    // racing library starts takes it.
    if (hx::host::refuse && hx::host::InLibrary(routine) && hx::host::refuse.exchange(false)) {
        hx::host::refused = true;
        return EAGAIN;
    }
    return next(thread, attributes, routine, argument);
}
