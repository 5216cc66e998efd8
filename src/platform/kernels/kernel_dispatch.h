// Which processor the fast kernels may rely on. Each kernel has a plain
// reference version beside it (the _ref functions), which the tests hold
// the fast one to; the library runs the fast ones only.
#pragma once

namespace hx::kernels {

// Whether this processor runs AVX2 code (kernels built for it are chosen at
// run time; the build itself assumes no more than SSE2).
bool CpuHasAvx2();

}  // namespace hx::kernels
