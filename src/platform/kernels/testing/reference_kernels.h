// For tests only: the library itself always runs the fast kernels.
#pragma once

namespace hx::kernels {

// Makes every kernel run its plain reference version while on, so that the
// two can be compared through the same calls.
void UseReferenceKernels(bool on);

}  // namespace hx::kernels
