#include "utf8_path.h"

#include <windows.h>

namespace hx {

bool WidenUtf8Path(const char* path, wchar_t* wide, size_t capacity) {
    wide[0] = L'\0';
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0) == 0) return false;
    // Valid UTF-8: count whole characters by their lead bytes until the next
    // one would not fit, so a four-byte character's surrogate pair is never
    // split.
    size_t bytes = 0, units = 0;
    while (path[bytes] != '\0') {
        const unsigned char lead = static_cast<unsigned char>(path[bytes]);
        const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        const size_t needed = length == 4 ? 2 : 1;
        if (units + needed > capacity - 1) break;
        units += needed;
        bytes += length;
    }
    if (bytes == 0) return true;
    const int written = MultiByteToWideChar(CP_UTF8, 0, path, static_cast<int>(bytes), wide,
                                            static_cast<int>(capacity - 1));
    wide[written > 0 ? written : 0] = L'\0';
    return true;
}

void NarrowUtf8Path(const wchar_t* path, char* narrow, size_t capacity) {
    narrow[0] = '\0';
    size_t units = 0, bytes = 0;
    while (path[units] != L'\0') {
        const unsigned unit = static_cast<unsigned>(path[units]);
        const bool pair = unit >= 0xD800 && unit < 0xDC00 && path[units + 1] >= 0xDC00 && path[units + 1] < 0xE000;
        const size_t length = unit < 0x80 ? 1 : unit < 0x800 ? 2 : pair ? 4 : 3;
        if (bytes + length > capacity - 1) break;
        bytes += length;
        units += pair ? 2 : 1;
    }
    if (units == 0) return;
    // A lone surrogate fails the whole conversion, which leaves "".
    const int written = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, path, static_cast<int>(units), narrow,
                                            static_cast<int>(capacity - 1), nullptr, nullptr);
    narrow[written > 0 ? written : 0] = '\0';
}

}  // namespace hx
