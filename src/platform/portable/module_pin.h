// Keeping the library loaded once a recording may call back from a thread
// of its own.
#pragma once

namespace hx {

// Nothing to do here: the shared library is linked never to be unloaded
// (-z nodelete), so dlclose leaves its code in place.
inline void KeepModuleLoaded() {}

}  // namespace hx
