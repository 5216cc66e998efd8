// Choice between the plain reference kernels and the fast ones. The fast
// versions are the default; tests force the reference path to compare them.
#pragma once

namespace hx::kernels {

void UseReferenceKernels(bool on);
bool ReferenceKernelsForced();

}  // namespace hx::kernels
