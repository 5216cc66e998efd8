#include "failing_library_memory.h"

#include <link.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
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

std::atomic<bool> armed{false};
std::atomic<long> counted{0};
std::atomic<long> failing{0};
std::atomic<bool> failed{false};

// Code ranges of the counted library, written before arming.
struct Range {
    uintptr_t begin;
    uintptr_t end;
};
Range counting[8];
std::atomic<int> countingCount{0};

bool Counted(uintptr_t caller) {
    const int n = countingCount.load(std::memory_order_acquire);
    for (int i = 0; i < n; ++i)
        if (caller >= counting[i].begin && caller < counting[i].end) return true;
    return false;
}

// Whether this call is the one chosen to fail.
bool Fails(void* caller) {
    if (!armed.load(std::memory_order_relaxed) || !Counted(reinterpret_cast<uintptr_t>(caller))) return false;
    const long number = counted.fetch_add(1, std::memory_order_relaxed) + 1;
    if (number != failing.load(std::memory_order_relaxed)) return false;
    failed.store(true);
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
                const int n = countingCount.load();
                if (segment.p_type != PT_LOAD || !(segment.p_flags & PF_X) || n == 8) continue;
                const uintptr_t begin = info->dlpi_addr + segment.p_vaddr;
                counting[n] = Range{begin, begin + segment.p_memsz};
                countingCount.store(n + 1, std::memory_order_release);
            }
            return 0;
        },
        const_cast<char*>(name));
}

void ArmLibraryMemory(long failAt) {
    counted = 0;
    failed = false;
    failing = failAt;
    armed = true;
}

long DisarmLibraryMemory() {
    armed = false;
    return counted.load();
}

bool LibraryMemoryFailed() { return failed.load(); }

}  // namespace hx::robust

extern "C" void* malloc(size_t size) noexcept {
    if (hx::robust::Fails(__builtin_return_address(0))) return nullptr;
    return __interceptor_malloc ? __interceptor_malloc(size) : __libc_malloc(size);
}

extern "C" void* mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) noexcept {
    if (hx::robust::Fails(__builtin_return_address(0))) return MAP_FAILED;
    if (__interceptor_mmap) return __interceptor_mmap(address, length, protection, flags, fd, offset);
    return reinterpret_cast<void*>(::syscall(SYS_mmap, address, length, protection, flags, fd, offset));
}
