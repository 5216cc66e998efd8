// Choice between the plain reference kernels and the fast ones. The fast
// versions are the default; tests force the reference path to compare them
// (testing/reference_kernels.h).
#pragma once

namespace hx::kernels {

bool ReferenceKernelsForced();
// Whether this processor runs AVX2 code (kernels built for it are chosen at
// run time; the build itself assumes no more than SSE2).
bool CpuHasAvx2();

}  // namespace hx::kernels
