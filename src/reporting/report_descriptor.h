// A file the host may hand the library for its failure reports, besides
// standard error. The reports declare what they need of it here and each
// platform defines it: the portable one reads HALVIX_LOG_FD
// (src/platform/portable/report_descriptor.cpp), Windows takes no such file.
#pragma once

#include <cstddef>

namespace hx {

// True when the host named such a file as the library was loaded.
bool ReportDescriptorGiven() noexcept;

// Appends the line to that file in one write when it is still the file
// named; does nothing otherwise. Never raises a signal.
void WriteToReportDescriptor(const char* line, size_t length) noexcept;

}  // namespace hx
