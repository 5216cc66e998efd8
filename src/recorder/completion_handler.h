// How a recorder tells the host that its recording has ended.
#pragma once

#include <functional>

namespace hx {

// Called once with the recording's wide output path, and whether the file
// was completed.
using CompletionHandler = std::function<void(const wchar_t* path, bool completed)>;

}  // namespace hx
