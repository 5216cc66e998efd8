#include "failing_library_memory.h"

#include <link.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

// What malloc and mmap would have been without this file: a sanitizer's
// interceptors where one is loaded, glibc's otherwise.
extern "C" void* __libc_malloc(size_t size);
extern "C" void* __interceptor_malloc(size_t size) __attribute__((weak));
extern "C" void* __interceptor_mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset)
    __attribute__((weak));

namespace hx::robust {
namespace {

// Read by every malloc of the process, some before a sanitizer's runtime
// is ready: plain values under the compiler's atomic built-ins, as the
// inline functions of std::atomic may be another file's copy, which
// carries the sanitizer's checks.
bool armed = false;
long counted = 0;
long failing = 0;
bool failed = false;

// Code ranges of the counted library, written before arming.
struct Range {
    uintptr_t begin;
    uintptr_t end;
};
Range counting[8];
int countingCount = 0;

bool Counted(uintptr_t caller) {
    const int n = __atomic_load_n(&countingCount, __ATOMIC_ACQUIRE);
    for (int i = 0; i < n; ++i)
        if (caller >= counting[i].begin && caller < counting[i].end) return true;
    return false;
}

// Whether this call is the one chosen to fail.
bool Fails(void* caller) {
    if (!__atomic_load_n(&armed, __ATOMIC_RELAXED) || !Counted(reinterpret_cast<uintptr_t>(caller))) return false;
    const long number = __atomic_add_fetch(&counted, 1, __ATOMIC_RELAXED);
    if (number != __atomic_load_n(&failing, __ATOMIC_RELAXED)) return false;
    __atomic_store_n(&failed, true, __ATOMIC_SEQ_CST);
    errno = ENOMEM;
    return true;
}

}  // namespace

void CountCallersIn(const char* name) {
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* wanted) {
            if (!info->dlpi_name || !std::strstr(info->dlpi_name, static_cast<const char*>(wanted))) return 0;
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& segment = info->dlpi_phdr[i];
                const int n = __atomic_load_n(&countingCount, __ATOMIC_RELAXED);
                if (segment.p_type != PT_LOAD || !(segment.p_flags & PF_X) || n == 8) continue;
                const uintptr_t begin = info->dlpi_addr + segment.p_vaddr;
                counting[n] = Range{begin, begin + segment.p_memsz};
                __atomic_store_n(&countingCount, n + 1, __ATOMIC_RELEASE);
            }
            return 0;
        },
        const_cast<char*>(name));
}

void ArmLibraryMemory(long failAt) {
    __atomic_store_n(&counted, 0, __ATOMIC_SEQ_CST);
    __atomic_store_n(&failed, false, __ATOMIC_SEQ_CST);
    __atomic_store_n(&failing, failAt, __ATOMIC_SEQ_CST);
    __atomic_store_n(&armed, true, __ATOMIC_SEQ_CST);
}

long DisarmLibraryMemory() {
    __atomic_store_n(&armed, false, __ATOMIC_SEQ_CST);
    return __atomic_load_n(&counted, __ATOMIC_SEQ_CST);
}

bool LibraryMemoryFailed() { return __atomic_load_n(&failed, __ATOMIC_SEQ_CST); }

}  // namespace hx::robust

// Exported, so that the library's calls find them: the build hides what it
// does not mark.
#define HX_EXPORTED __attribute__((visibility("default")))

extern "C" HX_EXPORTED void* malloc(size_t size) noexcept {
    if (hx::robust::Fails(__builtin_return_address(0))) return nullptr;
    return __interceptor_malloc ? __interceptor_malloc(size) : __libc_malloc(size);
}

extern "C" HX_EXPORTED void* mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) noexcept {
    if (hx::robust::Fails(__builtin_return_address(0))) return MAP_FAILED;
    if (__interceptor_mmap) return __interceptor_mmap(address, length, protection, flags, fd, offset);
    return reinterpret_cast<void*>(::syscall(SYS_mmap, address, length, protection, flags, fd, offset));
}
