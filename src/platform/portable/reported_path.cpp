#include "reporting/reported_path.h"

#include "crt.h"

namespace hx {

// The locale's conversion, which the completion callback's path goes
// through here too; on error the buffer already holds "".
void NarrowReportedPath(const wchar_t* path, char* narrow, size_t capacity) noexcept {
    wcstombs_s(nullptr, narrow, capacity, path, _TRUNCATE);
}

}  // namespace hx
