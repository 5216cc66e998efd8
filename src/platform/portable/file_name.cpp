#include "file_name.h"

#include <climits>
#include <cwchar>
#include <vector>

#include "crt.h"

namespace hx {

bool NarrowFileName(const wchar_t* path, std::string* name) {
    if (!path || !*path || !name) return false;
    // No locale needs more than MB_LEN_MAX bytes for one character.
    std::vector<char> buffer(std::wcslen(path) * MB_LEN_MAX + 1);
    if (wcstombs_s(nullptr, buffer.data(), buffer.size(), path, _TRUNCATE) != 0) return false;
    name->assign(buffer.data());
    return !name->empty();
}

}  // namespace hx
