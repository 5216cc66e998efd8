/*
 * Sends the operator new forms through Allocate, which while armed numbers the calls and returns
 * null for one of them. The caller's return address decides whether a call takes a number: code in
 * an exempt range does not. Ranges are registered first, then arming resets the count, and
 * disarming stops it and reads it. The state is shared by the whole process, so only one armed run
 * can be under way at a time.
 */
#include "failing_allocator.h"

#include <link.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace hx::robust {
namespace {

std::atomic<bool> armed{false};
std::atomic<long> counted{0};
std::atomic<long> failing{0};
std::atomic<bool> failed{false};

// Code ranges of the exempt libraries, written before arming.
struct Range {
    uintptr_t begin;
    uintptr_t end;
};
Range exempt[32];
std::atomic<int> exemptCount{0};

bool Exempt(uintptr_t caller) {
    const int n = exemptCount.load(std::memory_order_acquire);
    for (int i = 0; i < n; ++i)
        if (caller >= exempt[i].begin && caller < exempt[i].end) return true;
    return false;
}

// Null for the allocation chosen to fail; memory from malloc otherwise, so
// that every form of delete can give it back with free.
void* Allocate(std::size_t size, std::size_t alignment, void* caller) {
    if (armed.load(std::memory_order_relaxed) && !Exempt(reinterpret_cast<uintptr_t>(caller))) {
        // fetch_add gives the count before this call, so numbers start at 1: with failing at 3,
        // the third counted call gets 2 + 1 and matches. A failing of 0 matches none.
        const long number = counted.fetch_add(1, std::memory_order_relaxed) + 1;
        if (number == failing.load(std::memory_order_relaxed)) {
            failed.store(true);
            return nullptr;
        }
    }
    // malloc(0) may return null, which AllocateOrThrow would take for a failure.
    if (size == 0) size = 1;
    void* p = nullptr;
    // The forms without an alignment pass 0 and use malloc. Larger alignments go to
    // posix_memalign, which reports failure by its result, so p is then set to null explicitly.
    if (alignment <= alignof(std::max_align_t))
        p = std::malloc(size);
    else if (posix_memalign(&p, alignment, size) != 0)
        p = nullptr;
    // Not a tail call: malloc must see this file as its caller, not the
    // code that called operator new (failing_library_memory.h counts the
    // library's own calls by their caller).
    __asm__ volatile("" : : "r"(p) : "memory");
    return p;
}

void* AllocateOrThrow(std::size_t size, std::size_t alignment, void* caller) {
    // A real shortage of memory throws here too, but leaves failed false.
    if (void* p = Allocate(size, alignment, caller)) return p;
    throw std::bad_alloc();
}

}  // namespace

void ExemptCallersIn(const char* name) {
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* wanted) {
            // Returning 0 keeps the walk going, so each library that matches is added.
            if (!info->dlpi_name || !std::strstr(info->dlpi_name, static_cast<const char*>(wanted))) return 0;
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& segment = info->dlpi_phdr[i];
                const int n = exemptCount.load();
                // Return addresses lie in executable segments, so only those are kept; once 32
                // ranges are stored, further ones are skipped.
                if (segment.p_type != PT_LOAD || !(segment.p_flags & PF_X) || n == 32) continue;
                const uintptr_t begin = info->dlpi_addr + segment.p_vaddr;
                exempt[n] = Range{begin, begin + segment.p_memsz};
                // Pairs with the acquire load in Exempt: a thread that sees the new count also
                // sees the range written before it.
                exemptCount.store(n + 1, std::memory_order_release);
            }
            return 0;
        },
        const_cast<char*>(name));
}

void ArmAllocator(long failAt) {
    counted = 0;
    failed = false;
    failing = failAt;
    // Set last, so that counting begins with the count, flag and number already in place.
    armed = true;
}

long DisarmAllocator() {
    armed = false;
    return counted.load();
}

bool AllocationFailed() { return failed.load(); }

}  // namespace hx::robust

using hx::robust::Allocate;
using hx::robust::AllocateOrThrow;

// A macro, so that it expands inside each operator: in a helper function, level 0 would be an
// address in the operator, not in the code that called new.
#define HX_CALLER __builtin_return_address(0)

void* operator new(std::size_t size) { return AllocateOrThrow(size, 0, HX_CALLER); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size, 0, HX_CALLER); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size, 0, HX_CALLER); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size, 0, HX_CALLER); }
void* operator new(std::size_t size, std::align_val_t align) {
    return AllocateOrThrow(size, static_cast<std::size_t>(align), HX_CALLER);
}
void* operator new[](std::size_t size, std::align_val_t align) {
    return AllocateOrThrow(size, static_cast<std::size_t>(align), HX_CALLER);
}
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    return Allocate(size, static_cast<std::size_t>(align), HX_CALLER);
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    return Allocate(size, static_cast<std::size_t>(align), HX_CALLER);
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
// free also takes back posix_memalign's blocks, so the aligned forms need no path of their own.
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
