#include "interrupted_writes.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>

namespace hx::media::test {
namespace {

thread_local bool stopping = false;
thread_local size_t writesLeft = 0;

}  // namespace

WritesStoppingAfter::WritesStoppingAfter(size_t writes) {
    stopping = true;
    writesLeft = writes;
}

WritesStoppingAfter::~WritesStoppingAfter() { stopping = false; }

// Whether the calling thread's next write is let through.
static bool NextWriteGoesOut() {
    if (!stopping) return true;
    if (writesLeft == 0) return false;
    --writesLeft;
    return true;
}

}  // namespace hx::media::test

// Seen by the library's code linked into the test (the build hides symbols
// by default).
extern "C" __attribute__((visibility("default"))) ssize_t pwrite(int fd, const void* data, size_t count,
                                                                 off_t offset) {
    using Write = ssize_t (*)(int, const void*, size_t, off_t);
    static const Write next = reinterpret_cast<Write>(dlsym(RTLD_NEXT, "pwrite"));
    if (!hx::media::test::NextWriteGoesOut()) {
        errno = ECANCELED;
        return -1;
    }
    return next(fd, data, count, offset);
}
