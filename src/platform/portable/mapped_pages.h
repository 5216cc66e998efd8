// Memory taken from the kernel page by page, beside the allocator. glibc
// raises its threshold for mapping a block on its own to the size of the
// largest such block freed, and keeps up to twice that free at the top of
// each thread's arena, where malloc_trim does not reach; blocks of frame
// size mapped here never move those thresholds, never land in an arena,
// and leave the process the moment they are unmapped.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hx {

// At least bytes of zeroed memory on an alignment boundary (a power of two;
// the page size or less for none beyond it), or null when none is left.
uint8_t* MapPages(size_t bytes, size_t alignment);
// Gives back memory of MapPages with the same byte count.
void UnmapPages(uint8_t* pages, size_t bytes);

}  // namespace hx
