#include "completion_handler.h"

#include "path_conversion.h"

namespace hx {

void CompletionAdaptor::operator()(const wchar_t* path) const {
    if (!callback_) return;
    if (!path) {
        callback_(context_, nullptr);
        return;
    }
    char narrow[kPathCapacity];
    NarrowPath(path, narrow);
    callback_(context_, narrow);
}

}  // namespace hx
