// Reports go to standard error only: a descriptor number is the host's C
// runtime's, which need not be the DLL's, so HALVIX_LOG_FD is not read here
// (src/platform/portable/report_descriptor.cpp says what it does there).
#include "reporting/report_descriptor.h"

namespace hx {

bool ReportDescriptorGiven() noexcept { return false; }

void WriteToReportDescriptor(const char*, size_t) noexcept {}

}  // namespace hx
