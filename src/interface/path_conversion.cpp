#include "path_conversion.h"

#include "crt.h"

namespace hx {

void WidenPath(const char* path, wchar_t (&wide)[kPathCapacity]) {
    wide[0] = L'\0';
    if (!path) return;
    // The result code needs no test: on error the buffer already holds "".
    mbstowcs_s(nullptr, wide, kPathCapacity, path, _TRUNCATE);
}

void NarrowPath(const wchar_t* path, char (&narrow)[kPathCapacity]) {
    narrow[0] = '\0';
    if (!path) return;
    wcstombs_s(nullptr, narrow, kPathCapacity, path, _TRUNCATE);
}

}  // namespace hx
