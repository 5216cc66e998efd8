/*
 * Widening tries UTF-8 first and falls back to the locale; the encoding it returns must be passed
 * to the narrowing call for the path to come back unchanged.
 */
#include "path_conversion.h"

#include "crt.h"
#include "utf8_path.h"

namespace hx {

PathEncoding WidenPath(const char* path, wchar_t (&wide)[kPathCapacity]) {
    wide[0] = L'\0';
    if (!path) return PathEncoding::kLocale;
    if (WidenUtf8Path(path, wide, kPathCapacity)) return PathEncoding::kUtf8;
    // The result code needs no test: on error the buffer already holds "".
    mbstowcs_s(nullptr, wide, kPathCapacity, path, _TRUNCATE);
    return PathEncoding::kLocale;
}

void NarrowPath(const wchar_t* path, char (&narrow)[kPathCapacity], PathEncoding encoding) {
    narrow[0] = '\0';
    if (!path) return;
    if (encoding == PathEncoding::kUtf8) {
        NarrowUtf8Path(path, narrow, kPathCapacity);
        return;
    }
    // _TRUNCATE cuts a path that is too long instead of failing on it.
    wcstombs_s(nullptr, narrow, kPathCapacity, path, _TRUNCATE);
}

}  // namespace hx
