// Room left in the process's address space, for encoders that start threads
// of their own and cannot survive one that fails to start.
#pragma once

#include <cstddef>

namespace hx::media {

// What one more thread of a library's can take: the stack a thread created
// without attributes gets, and the allocator's arena should it make one.
size_t ThreadFootprint();

// Whether bytes more of address space can be had now: a mapping of that
// size, never touched, is made and let go at once. It counts against an
// address-space limit (RLIMIT_AS) and a strict commit limit as the stacks
// of new threads do.
bool AddressSpaceAvailable(size_t bytes);

}  // namespace hx::media
