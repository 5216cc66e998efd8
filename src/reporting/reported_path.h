// A recording's wide path as the bytes its report shows. The reports declare
// the conversion here and each platform defines it, narrowing as it narrows
// the completion callback's path: UTF-8 on Windows, which reads a host's
// paths apart from the locale (src/platform/windows/reported_path.cpp), the
// locale elsewhere, a byte carried in a name coming back as itself
// (src/platform/portable/reported_path.cpp).
#pragma once

#include <cstddef>

namespace hx {

// Converts path (not null) into narrow (capacity bytes, NUL included), cut
// before the first character whose bytes do not all fit; a path the
// conversion cannot represent gives "".
void NarrowReportedPath(const wchar_t* path, char* narrow, size_t capacity) noexcept;

}  // namespace hx
