// How a recorder holds what a platform call hands back: the object a call
// produced is taken only when the call succeeded, and every held object is
// released once, whatever part of a sequence of calls was obtained.
#pragma once

#include "com.h"

namespace hx {

// The object a call produced, or null when the call failed: a failed call
// hands back nothing to use or to release.
template <class T>
T* Obtained(HRESULT result, T* object) {
    return SUCCEEDED(result) ? object : nullptr;
}

// Releases a held object, if any, and forgets it.
template <class T>
void ReleaseHeld(T*& object) {
    if (object) {
        object->Release();
        object = nullptr;
    }
}

}  // namespace hx
