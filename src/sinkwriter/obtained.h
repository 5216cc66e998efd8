// What a platform call hands back, read the one way the recorders read it.
#pragma once

#include "com.h"

namespace hx {

// The object a call produced, or null when the call failed: a failed call
// hands back nothing to use or to release.
template <class T>
T* Obtained(HRESULT result, T* object) {
    return SUCCEEDED(result) ? object : nullptr;
}

template <class T>
void ReleaseHeld(T*& object) {
    if (object) {
        object->Release();
        object = nullptr;
    }
}

}  // namespace hx
