/*
 * Asks the processor about AVX2 once and keeps the answer; other architectures report false.
 */
#include "kernels/kernel_dispatch.h"

namespace hx::kernels {

bool CpuHasAvx2() {
#if defined(__x86_64__) || defined(__i386__)
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
#else
    return false;
#endif
}

}  // namespace hx::kernels
