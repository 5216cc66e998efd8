// File names of the portable platform: the wide paths of the interfaces
// become the narrow names of the file system.
#pragma once

#include <string>

namespace hx {

// Converts a wide path by the rules of wcstombs_s (crt.h), at any length.
// Returns false for a null or empty path or one the locale cannot represent.
bool NarrowFileName(const wchar_t* path, std::string* name);

}  // namespace hx
