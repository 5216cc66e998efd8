// The global allocator of a test binary, replaced so that it can count the
// allocations made through operator new and new[] (every form) while it is
// armed, and fail the one with a chosen number.
#pragma once

namespace hx::robust {

// Leaves the allocations called from the loaded library whose file name
// contains name out of the count, never failing them.
void ExemptCallersIn(const char* name);
// Counts from 1 again and fails the allocation numbered failAt (0: none):
// operator new throws std::bad_alloc for it, the nothrow forms return null.
// Counts the allocations of every thread, from now until Disarm.
void ArmAllocator(long failAt);
// Stops counting; returns how many allocations were counted.
long DisarmAllocator();
// Whether the chosen allocation was reached and failed.
bool AllocationFailed();

}  // namespace hx::robust
