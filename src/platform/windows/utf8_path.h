// UTF-8 paths on Windows: msvcrt's locales cannot be UTF-8, so a host's
// UTF-8 path is read by the system's own conversion rather than the locale.
#pragma once

#include <cstddef>

namespace hx {

// When path is valid UTF-8, converts it into wide (capacity units, NUL
// included), cut after whole characters, and returns true; otherwise leaves
// wide empty and returns false.
bool WidenUtf8Path(const char* path, wchar_t* wide, size_t capacity);

// Converts path into UTF-8 in narrow (capacity bytes, NUL included), cut
// before the first character whose bytes do not all fit; a path with a lone
// surrogate gives "".
void NarrowUtf8Path(const wchar_t* path, char* narrow, size_t capacity);

}  // namespace hx
