/*
 * Gives the host's callback the path narrowed into a stack buffer, valid only until the callback
 * returns, or null when the path is null.
 */
#include "completion_handler.h"

namespace hx {

template <PathEncoding kEncoding>
void CompletionAdaptor<kEncoding>::operator()(const wchar_t* path) const {
    if (!callback_) return;
    if (!path) {
        callback_(context_, nullptr);
        return;
    }
    char narrow[kPathCapacity];
    NarrowPath(path, narrow, kEncoding);
    callback_(context_, narrow);
}

template class CompletionAdaptor<PathEncoding::kLocale>;
template class CompletionAdaptor<PathEncoding::kUtf8>;

}  // namespace hx
