/*
 * Maps whole pages and trims the surplus an alignment beyond the page size needs, so what stays
 * mapped is the length UnmapPages works out again from the same byte count.
 */
#include "mapped_pages.h"

#include <sys/mman.h>
#include <unistd.h>

namespace hx {
namespace {

size_t PageSize() {
    static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return page;
}

size_t WholePages(size_t bytes) {
    const size_t page = PageSize();
    // Zero stands for overflow; with 4096-byte pages, 5000 gives 8192.
    return bytes > SIZE_MAX - page ? 0 : (bytes + page - 1) / page * page;
}

}  // namespace

uint8_t* MapPages(size_t bytes, size_t alignment) {
    const size_t length = WholePages(bytes == 0 ? 1 : bytes);
    if (length == 0) return nullptr;
    const size_t extra = alignment > PageSize() ? alignment : 0;
    if (length > SIZE_MAX - extra) return nullptr;
    void* mapped = mmap(nullptr, length + extra, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    auto* start = static_cast<uint8_t*>(mapped);
    if (extra == 0) return start;
    // The pages before the boundary and those past the block go back.
    const uintptr_t at = reinterpret_cast<uintptr_t>(start);
    // For example, start 0x11000 with alignment 0x10000 gives 0x20000: 0xF000 bytes go in front
    // and 0x1000 behind the block.
    auto* aligned = reinterpret_cast<uint8_t*>((at + alignment - 1) & ~(uintptr_t{alignment} - 1));
    if (aligned > start) munmap(start, static_cast<size_t>(aligned - start));
    const size_t tail = extra - static_cast<size_t>(aligned - start);
    if (tail > 0) munmap(aligned + length, tail);
    return aligned;
}

void UnmapPages(uint8_t* pages, size_t bytes) {
    if (pages) munmap(pages, WholePages(bytes == 0 ? 1 : bytes));
}

}  // namespace hx
