#include "kernels/kernel_dispatch.h"

#include <atomic>

namespace hx::kernels {

namespace {
std::atomic<bool> g_referenceForced{false};
}

void UseReferenceKernels(bool on) { g_referenceForced.store(on, std::memory_order_relaxed); }

bool ReferenceKernelsForced() { return g_referenceForced.load(std::memory_order_relaxed); }

bool CpuHasAvx2() {
#if defined(__x86_64__) || defined(__i386__)
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
#else
    return false;
#endif
}

}  // namespace hx::kernels
