// The two conversions a path goes through: the host's narrow path to the
// recorder's wide one at creation, and back at completion.
#pragma once

#include <cstddef>

namespace hx {

// Both buffers hold 1024 units: at most 1023 characters and a NUL.
constexpr size_t kPathCapacity = 1024;

// Converts path (null: empty) into wide, cut after 1023 wide characters;
// after an invalid sequence wide holds an empty string.
void WidenPath(const char* path, wchar_t (&wide)[kPathCapacity]);

// Converts path into narrow, cut before the first character whose bytes do
// not all fit in 1023; a path the locale cannot represent gives "".
void NarrowPath(const wchar_t* path, char (&narrow)[kPathCapacity]);

}  // namespace hx
