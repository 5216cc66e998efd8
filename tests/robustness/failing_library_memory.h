// The memory a loaded library takes for itself, straight from the C
// allocator and the kernel (malloc and mmap: its frame buffers, its mapped
// pictures) rather than through operator new, counted while armed and
// failed by number, as failing_allocator.h does for operator new.
#pragma once

namespace hx::robust {

// Counts only the calls made from the code of the loaded library whose file
// name contains name; everyone else's pass untouched.
void CountCallersIn(const char* name);
// Counts from 1 again and fails the call numbered failAt (0: none): malloc
// returns null, mmap MAP_FAILED, both with ENOMEM. Counts the calls of every
// thread, from now until Disarm.
void ArmLibraryMemory(long failAt);
// Stops counting; returns how many calls were counted.
long DisarmLibraryMemory();
// Whether the chosen call was reached and failed.
bool LibraryMemoryFailed();

}  // namespace hx::robust
