// The two conversions a path goes through: the host's narrow path to the
// recorder's wide one at creation, and back at completion.
#pragma once

#include <cstddef>

namespace hx {

// Both buffers hold 1024 units: at most 1023 characters and a NUL.
constexpr size_t kPathCapacity = 1024;

// How a host's narrow path was read, so that it is narrowed back the same way
// and the host gets its own bytes back.
enum class PathEncoding {
    kLocale,  // the C runtime's current locale
    kUtf8,    // UTF-8, on platforms that read valid UTF-8 apart from the locale
};

// Converts path (null: empty) into wide, cut after 1023 wide characters.
// Where the platform reads UTF-8 paths apart from the locale (Windows), valid
// UTF-8 is read as such; anything else follows the locale. A sequence the
// locale cannot read leaves wide empty where the C runtime refuses it; on
// Linux, whose names are bytes, each such byte is carried as a wide
// character of its own (crt.h) and comes back as itself. Returns the
// encoding used.
PathEncoding WidenPath(const char* path, wchar_t (&wide)[kPathCapacity]);

// Converts path into narrow in the given encoding, cut before the first
// character whose bytes do not all fit in 1023 (a carried byte is one); a
// path the encoding cannot represent gives "".
void NarrowPath(const wchar_t* path, char (&narrow)[kPathCapacity],
                PathEncoding encoding = PathEncoding::kLocale);

}  // namespace hx
