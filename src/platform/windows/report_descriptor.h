// Reports go to standard error only: a descriptor number is the host's C
// runtime's, which need not be the DLL's, so HALVIX_LOG_FD is not read here
// (the portable platform's report_descriptor.h says what it does there).
#pragma once

#include <cstddef>

namespace hx {

inline bool ReportDescriptorGiven() noexcept { return false; }
inline void WriteToReportDescriptor(const char*, size_t) noexcept {}

}  // namespace hx
