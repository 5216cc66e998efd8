// UTF-8 paths apart from the locale: not on POSIX systems, where the C
// runtime's locale already reads file names (as UTF-8 under the default
// locale) and a host's own locale is kept as it is.
#pragma once

#include <cstddef>

namespace hx {

// Never reads a path: every path follows the locale.
inline bool WidenUtf8Path(const char*, wchar_t* wide, size_t) {
    wide[0] = L'\0';
    return false;
}

// Never called here, since no path was read as UTF-8; gives "".
inline void NarrowUtf8Path(const wchar_t*, char* narrow, size_t) { narrow[0] = '\0'; }

}  // namespace hx
