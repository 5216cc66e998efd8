#include "completion_adaptor.h"

#include "reporting/failure_log.h"

namespace hx {

template <PathEncoding kEncoding>
void CompletionAdaptor<kEncoding>::operator()(const wchar_t* path, bool completed) const noexcept {
    if (!callback_) return;
    char narrow[kPathCapacity];
    if (completed) NarrowPath(path, narrow, kEncoding);
    // The host's exception stops here: past this point it would unwind a
    // thread of the library's, or a recorder that is already let go of.
    try {
        callback_(context_, completed ? narrow : nullptr);
    } catch (...) {
        log::Note(log::Level::kError, path, "the callback threw an exception; it was dropped");
    }
}

template class CompletionAdaptor<PathEncoding::kLocale>;
template class CompletionAdaptor<PathEncoding::kUtf8>;

}  // namespace hx
