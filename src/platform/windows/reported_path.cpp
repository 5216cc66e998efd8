#include "reporting/reported_path.h"

#include "utf8_path.h"

namespace hx {

// UTF-8 apart from the locale, as the completion callback's path of a host
// that named it in UTF-8 is narrowed.
void NarrowReportedPath(const wchar_t* path, char* narrow, size_t capacity) noexcept {
    NarrowUtf8Path(path, narrow, capacity);
}

}  // namespace hx
