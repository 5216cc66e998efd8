// Result codes as people read them in a report: on Windows the hexadecimal
// value its documentation lists, with a name for the common ones; elsewhere
// the name alone, the value only for a code without one.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hx {

// Writes "0x80070003 (path not found)" and "0x8000ABCD" on Windows, "path
// not found" and "error 0x8000ABCD" elsewhere, into text (always
// NUL-terminated, cut to capacity).
void DescribeResult(int32_t result, char* text, size_t capacity) noexcept;

}  // namespace hx
