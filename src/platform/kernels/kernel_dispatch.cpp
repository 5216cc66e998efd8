#include "kernels/kernel_dispatch.h"

#include <atomic>

namespace hx::kernels {

namespace {
std::atomic<bool> g_referenceForced{false};
}

void UseReferenceKernels(bool on) { g_referenceForced.store(on, std::memory_order_relaxed); }

bool ReferenceKernelsForced() { return g_referenceForced.load(std::memory_order_relaxed); }

}  // namespace hx::kernels
