#include "freed_memory.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace hx {
namespace {

#if defined(__GLIBC__)
// The host's own tuning wins.
bool TunedByEnvironment() {
    for (const char* name : {"MALLOC_MMAP_THRESHOLD_", "MALLOC_TRIM_THRESHOLD_", "MALLOC_TOP_PAD_"})
        if (std::getenv(name)) return true;
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    return tunables && (std::strstr(tunables, "malloc.mmap_threshold") ||
                        std::strstr(tunables, "malloc.trim_threshold") || std::strstr(tunables, "malloc.top_pad"));
}
#endif

}  // namespace

void KeepArenaTopsSmall() {
#if defined(__GLIBC__)
    static std::once_flag once;
    std::call_once(once, [] {
        if (TunedByEnvironment()) return;
        // Blocks this large are few (frames, which the buffer pool keeps, and
        // the encoders' set-up), so mapping them separately costs nothing per
        // frame; the top threshold is twice that, as glibc's own rule sets it.
        mallopt(M_MMAP_THRESHOLD, 1 << 20);
        mallopt(M_TRIM_THRESHOLD, 2 << 20);
    });
#endif
}

void TrimArenas() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace hx
