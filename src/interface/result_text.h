// Result codes as people read them in a report: the hexadecimal value the
// platform's documentation lists, with a name for the common ones.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hx {

// Writes "0x80070003 (path not found)" or "0x8000ABCD" into text (always
// NUL-terminated, cut to capacity).
void DescribeResult(int32_t result, char* text, size_t capacity) noexcept;

}  // namespace hx
