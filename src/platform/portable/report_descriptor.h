// A file the host hands the library for its failure reports, besides
// standard error: HALVIX_LOG_FD=FD:DEVICE:INODE, read once as the library is
// loaded (the Python package's way of receiving the lines of its own
// recordings without printing them). Lines go to descriptor FD only while it
// is an open regular file with that device and inode number, so a malformed
// value, or a number inherited by a process where it stands for another file
// (a pipe, a terminal, someone's output), is never written to.
#pragma once

#include <cstddef>

namespace hx {

// True when HALVIX_LOG_FD named such a file as the library was loaded.
bool ReportDescriptorGiven() noexcept;

// Appends the line to that file in one write when it is still the file
// named; does nothing otherwise. Never raises a signal.
void WriteToReportDescriptor(const char* line, size_t length) noexcept;

}  // namespace hx
