#include "address_space.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

namespace hx::media {
namespace {

// A glibc arena keeps its largest heap's size of address space: 64 MB on
// 64-bit systems, 1 MB on 32-bit ones.
constexpr size_t kArenaReservation = sizeof(void*) >= 8 ? size_t{64} << 20 : size_t{1} << 20;
constexpr size_t kFallbackStack = size_t{8} * 1024 * 1024;

}  // namespace

size_t ThreadFootprint() {
    size_t stack = 0;
    pthread_attr_t attributes;
    if (pthread_getattr_default_np(&attributes) == 0) {
        if (pthread_attr_getstacksize(&attributes, &stack) != 0) stack = 0;
        pthread_attr_destroy(&attributes);
    }
    if (stack == 0) stack = kFallbackStack;
    const long page = sysconf(_SC_PAGESIZE);
    return stack + static_cast<size_t>(page > 0 ? page : 4096) + kArenaReservation;
}

bool AddressSpaceAvailable(size_t bytes) {
    if (bytes == 0) return true;
    // Writable and private, as a stack is; never touched, so it costs no
    // memory, only the room.
    void* probe = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (probe == MAP_FAILED) return false;
    munmap(probe, bytes);
    return true;
}

}  // namespace hx::media
