// Text from outside the library (a host's path, a system's message) made fit
// for one line of a report on a terminal: nothing in it can end the line,
// move the cursor, retitle the window or reorder what follows.
#pragma once

#include <cstddef>

namespace hx {

// Copies text into out (capacity bytes, NUL included), showing valid
// printable UTF-8 as it is and escaping the rest:
//  - bytes that are not valid UTF-8, C0 controls (newline, CR, ESC, BEL...)
//    and DEL as \xNN;
//  - C1 controls (U+0080..U+009F), the bidirectional marks, embeddings,
//    overrides and isolates (U+061C, U+200E, U+200F, U+202A..U+202E,
//    U+2066..U+2069) and the line and paragraph separators (U+2028, U+2029)
//    as \uNNNN;
//  - a backslash that would read as the start of an escape (one followed by
//    x, u or another backslash in what is written) as \\, so a path's own
//    "\x41" never passes for an escape while Windows paths keep their
//    separators as they are.
// Hex digits are lowercase. The copy ends before the first character or
// escape that does not fit. Returns the length written.
size_t EscapeText(const char* text, char* out, size_t capacity) noexcept;

// The room EscapeText needs for any text of length bytes: an escape takes at
// most four characters per byte.
constexpr size_t EscapedCapacity(size_t length) { return 4 * length + 1; }

}  // namespace hx
