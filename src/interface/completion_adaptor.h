// The host's callback as a recorder's completion handler.
#pragma once

#include "halvix.h"
#include "interface/path_conversion.h"
#include "recorder/completion_handler.h"

namespace hx {

// For a completed file, narrows the path into a buffer of its own, in the
// encoding the host's path came in (at most 1023 bytes of whole characters,
// empty when the encoding cannot represent it), and calls the host's
// callback with it and the host's context; otherwise calls it with null. A
// null callback is never called. An exception the callback throws is caught
// here, reported at HALVIX_LOG=error, and goes no further. Holds only its
// two values (the encoding is its type), so it fits a handler without
// allocating.
template <PathEncoding kEncoding>
class CompletionAdaptor {
public:
    CompletionAdaptor(RecordingCallback callback, void* context) : callback_(callback), context_(context) {}
    void operator()(const wchar_t* path, bool completed) const noexcept;

private:
    RecordingCallback callback_;
    void* context_;
};

inline CompletionHandler MakeCompletionHandler(RecordingCallback callback, void* context,
                                               PathEncoding encoding = PathEncoding::kLocale) {
    if (encoding == PathEncoding::kUtf8)
        return CompletionHandler(CompletionAdaptor<PathEncoding::kUtf8>(callback, context));
    return CompletionHandler(CompletionAdaptor<PathEncoding::kLocale>(callback, context));
}

}  // namespace hx
